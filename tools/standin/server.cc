#include "tools/standin/server.h"

#include "octo/little/little.h"

namespace standin {

platform::Result<std::unique_ptr<Server>> Start(const std::string& address, Handler& handler) {
  auto [listener, err] = platform::net::Listen(address);
  if (err) return {nullptr, err};
  std::unique_ptr<Server> s(new Server(std::move(listener), handler));
  s->acceptor_ = std::jthread([raw = s.get()] { raw->acceptLoop(); });
  return {std::move(s), {}};
}

Server::Server(std::unique_ptr<platform::net::Listener> listener, Handler& handler)
    : listener_(std::move(listener)),
      handler_(handler),
      address_(listener_->Address()),
      port_(listener_->Port()) {}

Server::~Server() { Stop(); }

void Server::Stop() {
  std::vector<std::jthread> workers;
  {
    std::lock_guard lock(mu_);
    if (stopped_) return;
    stopped_ = true;
    listener_->Shutdown();
    for (auto& c : conns_) c->Shutdown();
    workers.swap(workers_);
  }
  if (acceptor_.joinable()) acceptor_.join();
  workers.clear();  // joins
}

void Server::acceptLoop() {
  for (;;) {
    auto [conn, err] = listener_->Accept();
    std::lock_guard lock(mu_);
    if (err || stopped_) return;
    platform::net::TcpConn* raw = conn.get();
    conns_.push_back(std::move(conn));
    workers_.emplace_back([this, raw] { serve(*raw); });
  }
}

void Server::serve(platform::net::TcpConn& conn) {
  for (;;) {
    auto type = octo::little::ReadByte(conn);
    if (type.err) break;
    auto id = octo::little::ReadUint32(conn);
    if (id.err) break;
    if (!handler_.Answer(Request{type.value, id.value}, conn)) break;
  }
  conn.Shutdown();
}

}  // namespace standin
