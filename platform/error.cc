#include "platform/error.h"

#include <system_error>

namespace platform {
namespace {

class TextError final : public ErrorBase {
 public:
  explicit TextError(std::string text) : text_(std::move(text)) {}
  std::string Text() const override { return text_; }

 private:
  std::string text_;
};

}  // namespace

// std::system_category's text is strerror's, but made without its static
// buffer, which another thread may write meanwhile.
std::string SystemErrorText(int errnum) {
  return SystemErrorText(std::system_category().message(errnum));
}

std::string SystemErrorText(std::string_view description) {
  std::string s(description);
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z') s[0] = static_cast<char>(s[0] - 'A' + 'a');
  return s;
}

Error NewError(std::string text) { return Error(std::make_shared<TextError>(std::move(text))); }

}  // namespace platform
