#include "platform/io/stream.h"

namespace platform::io {

const Error ErrEndOfStream = NewError("EOF");
const Error ErrNoProgress = NewError("multiple Read calls return no data or error");

}  // namespace platform::io
