#pragma once

// Port numbers for tests that need one of their own: a port that nothing
// listens on, or the port of a server the test starts itself. Every such
// number comes from here, so that one variable moves them all.
//
// HALVIK_PORT_FROM, P (20000 when unset or empty), places them at random in
// [P+100, P+2000), clear of the ports the scripts take from P up (the test
// run's MariaDB at P, the demo's from P+20, the benchmarks' from P+40). Two
// runs side by side whose P values are 2000 or more apart never meet; with
// the default every number stays below Linux's ephemeral ports (32768 up),
// from which the local end of a client connection is taken.
//
// A test that can let the system choose (bind to port 0 and keep the socket)
// needs none of this: see LoopbackSocket.

#include <source_location>

#include "platform/error.h"

namespace platform::net::testkit {

// P, read from value (HALVIK_PORT_FROM's; null when unset) by the rule of
// "scripts/mariadb.sh port-from", which it asks once for each value: 20000
// when null or empty. Error: the script's refusal of a value that is not a
// whole number from 1024 to 63000.
[[nodiscard]] Result<int> PortFrom(const char* value);

// A loopback port in [P+100, P+2000) that nothing had bound when it was
// picked (checked by binding 127.0.0.1 to it), and that no other call gives
// while this process lives, in any test process on the machine. A program
// that does not use it may still take the port meanwhile. Safe from any
// thread. When HALVIK_PORT_FROM is malformed or no free port is left, the
// current test fails (fatally) at the line of the call and it gives 0.
int FreePort(std::source_location where = std::source_location::current());

}  // namespace platform::net::testkit
