// An end-to-end test of prepare under a limit on its address space
// (RLIMIT_AS, what `ulimit -v` sets) that one metric's measures do not fit
// in. For release builds only: a sanitizer's run-time reserves far more
// address space than any such limit leaves.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <optional>
#include <set>
#include <sstream>
#include <string>

#include "platform/error.h"
#include "tests/testkit/prepare_fault_fixture.h"

namespace {

using platform::testkit::Outcome;
using tests::testkit::CreateSchema;
using tests::testkit::Executing;
using tests::testkit::MeasuresLock;
using tests::testkit::Metrics;
using tests::testkit::PrepareRunTest;
using tests::testkit::TestDatabase;
using tests::testkit::WaitingForLock;
using tests::testkit::WorkerCount;

// The address space of a process in bytes (VmSize); none when it is gone.
std::optional<std::uint64_t> addressSpace(pid_t pid) {
  const std::optional<std::int64_t> kib = platform::testkit::StatusKiB(pid, "VmSize");
  if (!kib) return std::nullopt;
  return static_cast<std::uint64_t>(*kib) * 1024;
}

// The limit is set once every worker runs and holds a connection, at what
// the process takes then and 16 MiB more: room for small series, not for
// the big one's list of 16-byte measures, which doubles its storage as it
// grows. Holding 2^19 measures (8 MiB) it asks for 16 MiB more: 24 MiB in
// all, more than the room left. The threads share one malloc arena, so
// that the room is what the limit leaves: an arena of a thread's own
// reserves 64 MiB of address space at once, which it could later fill
// without asking for more.
constexpr std::uint64_t room = 16 << 20;
constexpr int bigMeasures = 600'000;

TEST_F(PrepareRunTest, AMetricBeyondTheAddressSpaceLimitFailsAlone) {
  TestDatabase db;
  ASSERT_TRUE(db.Ok());
  CreateSchema(db);
  Metrics m;
  m.AddBig(db, 1, bigMeasures);
  for (std::int64_t id = 2; id <= 2 * WorkerCount; ++id) m.AddSmall(db, id);
  MeasuresLock lock(db);
  ASSERT_FALSE(HasFailure());

  platform::testkit::Command command = PrepareCommand(db.DSN());
  command.env.push_back("MALLOC_ARENA_MAX=1");
  auto child = Start(command);
  ASSERT_TRUE(AllWaiting(*child, db));
  const std::optional<std::uint64_t> size = addressSpace(child->Pid());
  ASSERT_TRUE(size);
  const rlimit limit{*size + room, *size + room};
  ASSERT_EQ(::prlimit(child->Pid(), RLIMIT_AS, &limit, nullptr), 0)
      << platform::SystemErrorText(errno);
  lock.Release();
  const Outcome o = Finish(*child);

  const std::set<std::int64_t> failed = ExpectWrittenOrFailedWith(o, m, [](std::int64_t id) {
    return fmt::format("metric {}: out of memory reading its measures; not written", id);
  });
  EXPECT_EQ(failed, std::set<std::int64_t>{1});
}

}  // namespace
