/*
 * Hands text to a writer as bytes in a single Write call, turning an incomplete write into an
 * error.
 */
#include "tools/series/output.h"

#include <cstdint>

namespace series::internal {

platform::Error WriteText(platform::io::Writer& w, std::string_view text) {
  auto [n, err] = w.Write({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
  if (!err && static_cast<std::size_t>(n) != text.size()) return platform::io::ErrShortWrite;
  return err;
}

}  // namespace series::internal
