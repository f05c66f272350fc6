#pragma once

// The vantor client: one connection, strictly sequential requests. Each
// request is one 5-byte write; every answer byte is read through one
// BufferedReader of 1500 bytes and decoded with octo::little.
//
// A request that fails part way leaves the rest of its answer unread; make no
// further request on a connection after an error. A request made while bytes
// of the server are still buffered fails before it is written, with an error
// such as "client: 3 unread bytes before the request: answers out of step":
// those bytes answer nothing that was asked, and the next answer would be
// read from them. Bytes that the buffer has not taken in are not seen: those
// that arrive after an answer was read whole, and those after a list, whose
// values are read from the connection by reads of exactly their size.
//
// Not thread-safe. No time-outs: connecting and reading wait as long as the
// system lets them.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bufreader/bufreader.h"
#include "platform/error.h"
#include "platform/io/stream.h"
#include "proto/proto.h"

namespace client {

using platform::Result;

// An error reported by the server. Its text is "<Code>: <Message>".
class Error final : public platform::ErrorBase {
 public:
  explicit Error(std::uint16_t code);
  std::string Text() const override;

  std::uint16_t Code;
  std::string Message;  // proto::ErrorCodeToText(Code)
};

// Bytes of a metric identifier in a request.
inline constexpr int metricKeySize = 4;

class Connection {
 public:
  // Takes ownership of conn; the reader is put over it.
  explicit Connection(std::unique_ptr<platform::io::Stream> conn);
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // The description of a metric. A server without that metric gives neither
  // a metric nor an error. A server error is a client::Error; read and write
  // errors of the stream come back unchanged. The identifier in the answer is
  // not compared with the one asked for.
  [[nodiscard]] Result<std::optional<proto::Metric>> GetMetric(std::uint32_t metricID);

  // Every cumulative measure of a metric, in the order received. On error the
  // list is empty; a server error (ErrNoMetric included) is a client::Error.
  [[nodiscard]] Result<std::vector<proto::CumulativeMeasure>> ListAllCumulativeMeasures(
      std::uint32_t metricID);

  // Closes the connection to the server; later requests fail with the
  // stream's error. Safe to call twice.
  void Close();

  // For people: "vantor client, <the stream's description>", such as
  // "vantor client, tcp 127.0.0.1:40312 -> 127.0.0.1:12345".
  std::string String() const;

 private:
  [[nodiscard]] platform::Error writeRequest(std::uint8_t type, std::uint32_t metricID);
  [[nodiscard]] Result<std::vector<proto::CumulativeMeasure>> readCumulativeMeasures();
  [[nodiscard]] Result<proto::CumulativeMeasure> readMeasure();
  [[nodiscard]] platform::Error onError();
  [[nodiscard]] platform::Error onMaybeError();

  std::unique_ptr<platform::io::Stream> conn_;
  bufreader::BufferedReader src_;
};

// Dials address ("host:port"; an empty host means the local machine). A
// failure to connect is the platform's error, unchanged.
[[nodiscard]] Result<std::unique_ptr<Connection>> Connect(std::string_view address);

}  // namespace client
