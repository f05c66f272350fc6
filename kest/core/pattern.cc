#include "kest/core/pattern.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/text/quote.h"

namespace kest::internal {

const re2::RE2& CompiledPattern(std::string_view pattern) {
  const auto* re = new re2::RE2(re2::StringPiece(pattern.data(), pattern.size()), re2::RE2::Quiet);
  if (!re->ok()) {
    const std::string line = "kest: the pattern " + platform::text::Quote(pattern) +
                             " does not compile: " + re->error() + "\n";
    std::fputs(line.c_str(), stderr);
    std::abort();
  }
  return *re;
}

}  // namespace kest::internal
