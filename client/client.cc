/*
 * Sends requests over one stream and decodes the answers, whose first byte, a response code,
 * decides how the rest is read. Requests are written to conn_ and answers are read through src_, a
 * buffer over the same stream, so a read that went around src_ would miss bytes already buffered.
 * Each answer has to be consumed to its end before the next request is written.
 */
#include "client/client.h"

#include <array>

#include "octo/little/little.h"
#include "platform/net/tcp.h"

namespace client {

namespace little = octo::little;
using platform::Errorf;

namespace {

constexpr std::int64_t readerBufSize = 1500;

}  // namespace

Error::Error(std::uint16_t code) : Code(code), Message(proto::ErrorCodeToText(code)) {}

std::string Error::Text() const { return fmt::format("{}: {}", Code, Message); }

// src_ borrows *conn_, so conn_ must stay declared before src_: members are built in that order
// and destroyed in reverse.
Connection::Connection(std::unique_ptr<platform::io::Stream> conn)
    : conn_(std::move(conn)), src_(bufreader::New(*conn_, readerBufSize)) {}

Result<std::unique_ptr<Connection>> Connect(std::string_view address) {
  auto [conn, err] = platform::net::Dial(address);
  if (err) return {nullptr, err};
  return {std::make_unique<Connection>(std::move(conn)), {}};
}

void Connection::Close() { conn_->Close(); }

std::string Connection::String() const { return "vantor client, " + conn_->String(); }

platform::Error Connection::writeRequest(std::uint8_t type, std::uint32_t metricID) {
  // Every answer is read whole, so bytes still buffered belong to no request
  // of ours; the next answer would be read from them.
  if (std::int64_t left = src_.Buffered(); left > 0) {
    return Errorf("client: {} unread {} before the request: answers out of step", left,
                  left == 1 ? "byte" : "bytes");
  }
  // The type goes into byte 0; the other four start as zero and are filled by PutUint32.
  std::array<std::uint8_t, 1 + metricKeySize> frame{type};
  little::PutUint32(std::span(frame).subspan(1), metricID);
  return conn_->Write(frame).err;
}

Result<std::optional<proto::Metric>> Connection::GetMetric(std::uint32_t metricID) {
  if (auto err = writeRequest(proto::TypeGetMetric, metricID)) return {std::nullopt, err};
  auto [code, err] = src_.ReadByte();
  if (err) return {std::nullopt, err};
  // With the code ErrNoMetric this returns an empty optional and no error, so callers must check
  // both.
  if (code == proto::RespError) return {std::nullopt, onMaybeError()};
  if (code != proto::RespValue) {
    return {std::nullopt, Errorf("unknown reponse code {}", code)};
  }
  proto::Metric m;
  // The reads follow the order of the answer: 4 bytes, then 1 and 1. Swapping them would decode
  // the wrong bytes.
  auto id = little::ReadUint32(src_);
  if (id.err) return {std::nullopt, id.err};
  auto type = little::ReadByte(src_);
  if (type.err) return {std::nullopt, type.err};
  auto digits = little::ReadByteAsInt(src_);
  if (digits.err) return {std::nullopt, digits.err};
  m.MetricID = id.value;
  m.MetricType = type.value;
  m.FracDigits = digits.value;
  return {m, {}};
}

Result<std::vector<proto::CumulativeMeasure>> Connection::ListAllCumulativeMeasures(
    std::uint32_t metricID) {
  if (auto err = writeRequest(proto::TypeListAllCumulativeMeasures, metricID)) return {{}, err};
  return readCumulativeMeasures();
}

// Reads chunks of a code, a count and that many records until RespEndOfValue. Chunks of 2 and 1
// records give a list of 3; a count of 0 adds nothing and leads to the next code.
Result<std::vector<proto::CumulativeMeasure>> Connection::readCumulativeMeasures() {
  // The list grows by appending: a count in a chunk header is never trusted
  // for an allocation, so a lying server cannot make the client reserve memory.
  std::vector<proto::CumulativeMeasure> list;
  for (;;) {
    auto [code, err] = little::ReadByte(src_);
    if (err) return {{}, Errorf("read response code: {}", err)};
    switch (code) {
      case proto::RespError:
        return {{}, onError()};
      case proto::RespEndOfValue:
        return {std::move(list), {}};
      case proto::RespPartOfValue:
        break;
      default:
        return {{}, Errorf("unknown reponse code {}", code)};
    }
    auto [n, qtyErr] = little::ReadUint32AsInt(src_);
    if (qtyErr) return {{}, Errorf("read records qty: {}", qtyErr)};
    for (std::int64_t i = 0; i < n; ++i) {
      auto [m, mErr] = readMeasure();
      // Passed on unchanged, whereas errors in reading the code or the count get a text prefix.
      if (mErr) return {{}, mErr};
      list.push_back(m);
    }
  }
}

// One record is 4 + 8 + 8 = 20 bytes.
Result<proto::CumulativeMeasure> Connection::readMeasure() {
  auto ts = little::ReadUint32(src_);
  if (ts.err) return {{}, ts.err};
  auto value = little::ReadFloat64(src_);
  if (value.err) return {{}, value.err};
  auto total = little::ReadFloat64(src_);
  if (total.err) return {{}, total.err};
  return {{ts.value, value.value, total.value}, {}};
}

// The response code must already be consumed; the next two bytes are the error code.
platform::Error Connection::onError() {
  auto [code, err] = little::ReadUint16(src_);
  if (err) return Errorf("read error code: {}", err);
  return platform::Error(std::make_shared<Error>(code));
}

platform::Error Connection::onMaybeError() {
  platform::Error err = onError();
  // As gives null for an error that is not from the server, so a failed read of the code is still
  // reported.
  if (auto* e = err.As<Error>(); e && e->Code == proto::ErrNoMetric) return {};
  return err;
}

}  // namespace client
