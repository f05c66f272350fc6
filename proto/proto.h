#pragma once

// The records and constants of the vantor server's request/response protocol.
// Every multi-byte number on the wire is little-endian.
//
// Request, 5 bytes:       type (1), metric identifier (4)
// Metric description:     RespValue, MetricID (4), MetricType (1), FracDigits (1)
// Error frame:            RespError, code (2); in place of any answer or list chunk
// List chunk:             RespPartOfValue, N (4), N x [Timestamp (4), Value (8), Total (8)]
// End of list:            RespEndOfValue

#include <cstdint>
#include <string_view>

#include "metric_type.h"

namespace proto {

// Request types, the first byte of every request.
inline constexpr std::uint8_t TypeDeleteMeasures = 1;
inline constexpr std::uint8_t TypeListCurrentValues = 2;
inline constexpr std::uint8_t TypeListInstantMeasures = 3;
inline constexpr std::uint8_t TypeListInstantPeriods = 4;
inline constexpr std::uint8_t TypeGetMetric = 5;
inline constexpr std::uint8_t TypeAddMetric = 6;
inline constexpr std::uint8_t TypeListAllInstantMeasures = 8;
inline constexpr std::uint8_t TypeAppendMeasure = 10;
inline constexpr std::uint8_t TypeAppendMeasures = 11;
inline constexpr std::uint8_t TypeDeleteMetric = 12;
inline constexpr std::uint8_t TypeListCumulativeMeasures = 33;
inline constexpr std::uint8_t TypeListCumulativePeriods = 44;
inline constexpr std::uint8_t TypeListAllCumulativeMeasures = 88;

// Response codes, the first byte of every response and of every list chunk.
inline constexpr std::uint8_t RespValue = 251;
inline constexpr std::uint8_t RespSuccess = 252;
inline constexpr std::uint8_t RespError = 253;
inline constexpr std::uint8_t RespEndOfValue = 254;
inline constexpr std::uint8_t RespPartOfValue = 255;

// Error codes carried by an error frame.
inline constexpr std::uint16_t ErrNoMetric = 1;
inline constexpr std::uint16_t ErrDuplicate = 2;
inline constexpr std::uint16_t ErrWrongMetricType = 3;
inline constexpr std::uint16_t ErrWrongFracDigits = 4;
inline constexpr std::uint16_t ErrExpiredMeasure = 5;
inline constexpr std::uint16_t ErrNonMonotonicValue = 6;
inline constexpr std::uint16_t ErrEmptyMetricID = 7;
inline constexpr std::uint16_t ErrInvalidRange = 8;
inline constexpr std::uint16_t ErrUnexpected = 9;

// The name of an error code ("NoMetric" for 1, ...); empty for an unknown code.
std::string_view ErrorCodeToText(std::uint16_t code);

// The description of a metric.
struct Metric {
  std::uint32_t MetricID = 0;
  ::MetricType MetricType = 0;
  std::int64_t FracDigits = 0;  // one byte (0 to 255) on the wire
};

// One measure of a cumulative metric.
struct CumulativeMeasure {
  std::uint32_t Timestamp = 0;  // seconds since 1970-01-01 00:00:00 UTC
  double Value = 0;
  double Total = 0;  // passed on as the server sends it
};

// Sizes on the wire.
inline constexpr std::size_t MetricFrameSize = 7;
inline constexpr std::size_t MeasureSize = 20;
inline constexpr std::size_t ChunkHeaderSize = 5;

}  // namespace proto
