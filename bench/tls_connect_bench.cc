// What TLS adds to making a connection: connections through the MySQL
// driver, plain and with tls=true (verified against a CA file), made in
// turn in one run, each connected, logged in and closed again. Prints the
// median and the fastest of each and the ratio of the medians.
//
//   tls_connect_bench HOST:PORT CA_FILE [CONNECTIONS]   (default 20 of each)
//
// The server must offer TLS with a certificate the CA signed for HOST, and
// let root in without a password from this machine; bench/tls_connect_bench.sh
// starts one.

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "bench/connector.h"
#include "bench/stats.h"
#include "platform/sql/mariadb/connect.h"
#include "platform/sql/mariadb/dsn.h"
#include "platform/sql/mariadb/mariadb.h"

namespace {

using Clock = std::chrono::steady_clock;
using bench::Median;
using platform::sql::mariadb::Config;

Config settingFor(const std::string& dsn) {
  auto [config, err] = platform::sql::mariadb::ParseDSN(dsn);
  if (err) bench::Fail(err.Text());
  return config;
}

// Microseconds from the start of a connection to the end of its log-in.
double connectOnce(const Config& c) {
  const Clock::time_point start = Clock::now();
  auto [conn, err] = platform::sql::mariadb::Connect(c);
  const Clock::time_point end = Clock::now();
  if (err) bench::Fail(err.Text());
  return std::chrono::duration<double, std::micro>(end - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) bench::Fail("usage: tls_connect_bench HOST:PORT CA_FILE [CONNECTIONS]");
  const int n = argc == 4 ? std::atoi(argv[3]) : 20;
  if (n <= 0) bench::Fail("CONNECTIONS must be a positive number");
  platform::sql::mariadb::Register();  // sets the library up
  const Config plain = settingFor(fmt::format("root@tcp({})/", argv[1]));
  const Config tls = settingFor(fmt::format("root@tcp({})/?tls=true&tlsCA={}", argv[1], argv[2]));

  // One of each first, unmeasured: the library's and the server's first
  // connection sets up what later ones reuse.
  connectOnce(plain);
  connectOnce(tls);
  std::vector<double> plainTimes, tlsTimes;
  for (int i = 0; i < n; ++i) {
    // In turn, the order changing each round, so that the machine's noise
    // falls on both alike.
    if (i % 2 == 0) {
      plainTimes.push_back(connectOnce(plain));
      tlsTimes.push_back(connectOnce(tls));
    } else {
      tlsTimes.push_back(connectOnce(tls));
      plainTimes.push_back(connectOnce(plain));
    }
  }
  const double plainMedian = Median(plainTimes), tlsMedian = Median(tlsTimes);
  fmt::print("connections: {} of each\n", n);
  fmt::print("plain:    median {:8.0f} us, fastest {:8.0f} us\n", plainMedian,
             *std::min_element(plainTimes.begin(), plainTimes.end()));
  fmt::print("tls=true: median {:8.0f} us, fastest {:8.0f} us\n", tlsMedian,
             *std::min_element(tlsTimes.begin(), tlsTimes.end()));
  fmt::print("ratio tls=true / plain (medians): {:.2f}\n", tlsMedian / plainMedian);
  return 0;
}
