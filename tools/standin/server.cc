#include "tools/standin/server.h"

#include <algorithm>
#include <new>
#include <system_error>

#include "octo/little/little.h"
#include "platform/log/log.h"

namespace standin {
namespace {

// The pause after a failed accept: from firstPause, doubled while accepts
// keep failing, up to maxPause.
constexpr std::chrono::milliseconds firstPause{5};
constexpr std::chrono::milliseconds maxPause{1000};

// Repeated failures wait 5, 10, 20 ms and so on up to 640, then 1000 each time.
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

platform::Result<std::unique_ptr<Server>> Start(const std::string& address, Handler& handler,
                                                Limits limits) {
  auto [listener, err] = platform::net::Listen(address);
  if (err) return {nullptr, err};
  std::unique_ptr<Server> s(new Server(std::move(listener), handler, limits));
  s->acceptor_ = std::jthread([raw = s.get()] { raw->acceptLoop(); });
  return {std::move(s), {}};
}

Server::Server(std::unique_ptr<platform::net::Listener> listener, Handler& handler,
               Limits limits)
    : listener_(std::move(listener)),
      handler_(handler),
      limits_(limits),
      address_(listener_->Address()),
      port_(listener_->Port()) {}

Server::~Server() { Stop(); }

void Server::Stop() {
  {
    std::lock_guard lock(mu_);
    if (stopped_) return;
    stopped_ = true;
    listener_->Shutdown();
    // Wakes workers blocked in a read, which then fails and ends their loop.
    for (auto& [id, conn] : open_) conn->Shutdown();
  }
  changed_.notify_all();
  // Joined before workers_ is taken, so no new worker can appear afterwards.
  if (acceptor_.joinable()) acceptor_.join();
  std::map<std::uint64_t, std::jthread> workers;
  {
    std::lock_guard lock(mu_);
    workers.swap(workers_);
    finished_.clear();
  }
  // Done without the lock, which each worker needs in order to finish.
  workers.clear();  // joins
}

bool Server::WaitServed(std::size_t n, std::chrono::milliseconds limit) {
  std::unique_lock lock(mu_);
  // Counts connections ended since the start, not requests.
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
    admit(std::move(conn));
  }
}

void Server::admit(std::unique_ptr<platform::net::TcpConn> conn) {
  if (open_.size() >= limits_.maxConnections) {
    platform::log::Printf("vantor-standin: connection from {} refused: {} connections open",
                          conn->RemoteAddress(), open_.size());
    return;
  }
  if (auto err = conn->SetTimeout(limits_.idle)) {
    platform::log::Printf("vantor-standin: connection from {} closed: {}", conn->RemoteAddress(),
                          err);
    return;
  }
  // The thread takes the connection over once it runs; until then it is ours
  // to log and close, should the thread not start.
  platform::net::TcpConn* const raw = conn.release();
  const std::uint64_t id = nextID_++;
  std::string failure;
  try {
    open_[id] = raw;
    std::jthread& worker = workers_[id];
    worker = std::jthread(
        [this, id, raw] { serve(id, std::unique_ptr<platform::net::TcpConn>(raw)); });
    return;
  } catch (const std::system_error& e) {
    failure = platform::SystemErrorText(e.code().value());
  } catch (const std::bad_alloc&) {
    failure = "out of memory";
  }
  open_.erase(id);
  workers_.erase(id);
  conn.reset(raw);
  platform::log::Printf("vantor-standin: connection from {} closed: cannot start a thread: {}",
                        conn->RemoteAddress(), failure);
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
    if (err == platform::net::ErrTimeout) {
      platform::log::Printf("vantor-standin: connection from {} closed: no request for {} ms",
                            conn->RemoteAddress(), limits_.idle.count());
    }
    if (err || !handler_.Answer(req, *conn)) break;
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
