#include "platform/sync/wakeup.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace platform::sync {

namespace {

[[noreturn]] void fail(const char* what) {
  std::perror(what);
  std::abort();
}

}  // namespace

Wakeup::Wakeup() {
  if (sem_init(&sem_, 0, 0) != 0) fail("platform::sync::Wakeup: sem_init");
}

Wakeup::~Wakeup() { sem_destroy(&sem_); }

// The calls fail only for a semaphore that is not one, or on an overflow,
// which a single post cannot reach.
void Wakeup::Post() {
  if (sem_post(&sem_) != 0) fail("platform::sync::Wakeup: sem_post");
}

void Wakeup::Wait() {
  while (sem_wait(&sem_) != 0) {
    if (errno != EINTR) fail("platform::sync::Wakeup: sem_wait");
  }
}

}  // namespace platform::sync
