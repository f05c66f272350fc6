#include "platform/error.h"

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

Error NewError(std::string text) { return Error(std::make_shared<TextError>(std::move(text))); }

}  // namespace platform
