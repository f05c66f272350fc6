/*
 * Defines the stream errors the header declares, each built over a fixed text and initialized at
 * compile time, so start-up code can compare against them.
 */
#include "platform/io/stream.h"

namespace platform::io {

namespace {

constinit const platform::FixedError eofText("EOF");
constinit const platform::FixedError noProgressText("multiple Read calls return no data or error");
constinit const platform::FixedError shortWriteText("short write");

}  // namespace

constinit const Error ErrEndOfStream(eofText);
constinit const Error ErrNoProgress(noProgressText);
constinit const Error ErrShortWrite(shortWriteText);

}  // namespace platform::io
