#include "tools/standin/server.h"

#include <algorithm>

#include "octo/little/little.h"
#include "platform/log/log.h"

namespace standin {
namespace {

// The pause after a failed accept: from firstPause, doubled while accepts
// keep failing, up to maxPause.
constexpr std::chrono::milliseconds firstPause{5};
constexpr std::chrono::milliseconds maxPause{1000};

std::chrono::milliseconds nextPause(std::chrono::milliseconds pause) {
  return pause.count() == 0 ? firstPause : std::min(2 * pause, maxPause);
}

}  // namespace

platform::Result<Request> ReadRequest(platform::io::Reader& in) {
  auto type = octo::little::ReadByte(in);
  if (type.err) return {{}, type.err};
  auto id = octo::little::ReadUint32(in);
  if (id.err) return {{}, id.err};
  return {Request{type.value, id.value}, {}};
}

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
  {
    std::lock_guard lock(mu_);
    if (stopped_) return;
    stopped_ = true;
    listener_->Shutdown();
    for (auto& [id, conn] : open_) conn->Shutdown();
  }
  changed_.notify_all();
  if (acceptor_.joinable()) acceptor_.join();
  std::map<std::uint64_t, std::jthread> workers;
  {
    std::lock_guard lock(mu_);
    workers.swap(workers_);
    finished_.clear();
  }
  workers.clear();  // joins
}

bool Server::WaitServed(std::size_t n, std::chrono::milliseconds limit) {
  std::unique_lock lock(mu_);
  return changed_.wait_for(lock, limit, [&] { return served_ >= n; });
}

void Server::acceptLoop() {
  std::chrono::milliseconds pause{0};
  for (;;) {
    auto [conn, err] = listener_->Accept();
    std::vector<std::jthread> finished;  // joined after the lock is released
    std::unique_lock lock(mu_);
    if (stopped_) return;
    finished = takeFinished();
    if (err) {
      pause = nextPause(pause);
      platform::log::Printf("vantor-standin: {}; trying again in {} ms", err, pause.count());
      changed_.wait_for(lock, pause, [this] { return stopped_; });
      continue;
    }
    pause = std::chrono::milliseconds{0};
    const std::uint64_t id = nextID_++;
    open_[id] = conn.get();
    workers_[id] =
        std::jthread([this, id, c = std::move(conn)]() mutable { serve(id, std::move(c)); });
  }
}

std::vector<std::jthread> Server::takeFinished() {
  std::vector<std::jthread> finished;
  for (std::uint64_t id : finished_) {
    auto it = workers_.find(id);
    finished.push_back(std::move(it->second));
    workers_.erase(it);
  }
  finished_.clear();
  return finished;
}

void Server::serve(std::uint64_t id, std::unique_ptr<platform::net::TcpConn> conn) {
  for (;;) {
    auto [req, err] = ReadRequest(*conn);
    if (err) break;
    if (!handler_.Answer(req, *conn)) break;
  }
  {
    std::lock_guard lock(mu_);
    open_.erase(id);
    conn.reset();  // closes it, out of Stop's reach
    finished_.push_back(id);
    ++served_;
  }
  changed_.notify_all();
}

}  // namespace standin
