#pragma once

// The server's side of the vantor frames, encoded with octo::little.

#include <cstdint>
#include <span>
#include <string>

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

}  // namespace standin
