#pragma once

// The server's side of the vantor frames, encoded with octo::little.

#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "platform/io/stream.h"
#include "proto/proto.h"

namespace standin {

std::string MetricFrame(const proto::Metric& m);  // RespValue, id, type, fraction digits
std::string ErrorFrame(std::uint16_t code);       // RespError, code
std::string EndFrame();                           // RespEndOfValue
// RespPartOfValue, the count, then each measure.
std::string ChunkFrame(std::span<const proto::CumulativeMeasure> measures);
// A chunk header that announces count measures; the measures are not included.
std::string ChunkHeader(std::uint32_t count);
std::string MeasureBytes(const proto::CumulativeMeasure& m);

// Writes frame whole; false when the write fails.
[[nodiscard]] bool SendFrame(platform::io::Writer& out, const std::string& frame);
// Gives the measures of a list one by one, in order; an error ends the list.
using MeasureSource = std::function<platform::Result<proto::CumulativeMeasure>()>;

// Writes a list of count measures, which next gives one by one in order, in
// chunks of chunk measures (at least 1; at most 2^32 - 1, what a chunk
// header can announce), then the end of the list. Returns false when a
// write fails, or when next fails: the list is then cut off, and the
// connection must be closed. Measures go out through a buffer of a fixed
// size, so memory does not grow with count or chunk.
[[nodiscard]] bool SendList(platform::io::Writer& out, std::uint64_t count, std::uint64_t chunk,
                            const MeasureSource& next);

}  // namespace standin
