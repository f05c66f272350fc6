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
// Writes a list of count measures, which next gives one by one in order, in
// chunks of chunk measures (at least 1), then the end of the list; false
// when a write fails. At most one chunk of measures is held at a time.
[[nodiscard]] bool SendList(platform::io::Writer& out, std::uint64_t count, std::uint64_t chunk,
                            const std::function<proto::CumulativeMeasure()>& next);

}  // namespace standin
