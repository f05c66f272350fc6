#pragma once

#include <semaphore.h>

namespace platform::sync {

// One wake-up of one thread by another: Wait blocks until Post has been
// called, at once when it was called already. For one Post and one Wait.
//
// The thread that waits may destroy the Wakeup as soon as Wait returns, even
// while Post is still returning in the other thread: a POSIX semaphore allows
// that, so a Wakeup can live on the stack of the thread it wakes. Post costs
// a system call only when the other thread sleeps already.
class Wakeup {
 public:
  Wakeup();
  Wakeup(const Wakeup&) = delete;
  Wakeup& operator=(const Wakeup&) = delete;
  ~Wakeup();

  void Post();
  void Wait();

 private:
  sem_t sem_;
};

}  // namespace platform::sync
