#pragma once

#include <stop_token>

namespace platform::sync {

// A one-shot signal: once given it stays given, and everyone waiting for it,
// now or later, sees it. Waits for it (a queue's receive) go through Token.
class Signal {
 public:
  Signal() = default;
  Signal(const Signal&) = delete;
  Signal& operator=(const Signal&) = delete;

  // Gives the signal; giving it again does nothing.
  void Give() { source_.request_stop(); }
  [[nodiscard]] bool Given() const { return source_.stop_requested(); }

  // A token that is stopped once the signal is given, for a
  // std::stop_callback that wakes a wait; it shares the signal's state, so
  // it may outlive the signal.
  [[nodiscard]] std::stop_token Token() const { return source_.get_token(); }

 private:
  std::stop_source source_;
};

}  // namespace platform::sync
