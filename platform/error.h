#pragma once

// Errors are values returned beside results, never thrown.
//
// An empty Error means success. A set Error shares one immutable ErrorBase
// object; copies compare equal because they share it, so fixed errors are
// single objects that callers compare against:
//
//   if (err == platform::io::ErrEndOfStream) ...
//
// A caller that needs to recognise an error kind asks for it with As<T>():
//
//   if (auto* e = err.As<client::Error>()) use(e->Code);

#include <fmt/format.h>

#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace platform {

// The shared, immutable object behind a set Error. Subclass it for an error
// kind that carries more than text.
class ErrorBase {
 public:
  constexpr ErrorBase() = default;
  virtual ~ErrorBase() = default;
  virtual std::string Text() const = 0;
};

// The object behind a fixed error value: a text known at compile time, in
// an object of static storage duration.
class FixedError final : public ErrorBase {
 public:
  constexpr explicit FixedError(std::string_view text) : text_(text) {}
  std::string Text() const override { return std::string(text_); }

 private:
  std::string_view text_;
};

class Error {
 public:
  constexpr Error() = default;  // success
  explicit Error(std::shared_ptr<const ErrorBase> impl)
      : owner_(std::move(impl)), ptr_(owner_.get()) {}

  // A fixed error value over a FixedError of static storage duration.
  // Constant-initialised, so fixed errors are usable from any static
  // initialiser (test tables, say) whatever the order of initialisation:
  //
  //   constinit const platform::FixedError eofText("EOF");
  //   constinit const platform::Error ErrEndOfStream(eofText);
  constexpr explicit Error(const FixedError& fixed) : ptr_(&fixed) {}

  Error(const Error&) = default;
  Error& operator=(const Error&) = default;
  // A moved-from Error is success: it no longer owns the object it pointed at.
  Error(Error&& other) noexcept
      : owner_(std::move(other.owner_)), ptr_(std::exchange(other.ptr_, nullptr)) {}
  Error& operator=(Error&& other) noexcept {
    if (this != &other) {
      owner_ = std::move(other.owner_);
      ptr_ = std::exchange(other.ptr_, nullptr);
    }
    return *this;
  }

  // True when this is an error (not success).
  explicit operator bool() const { return ptr_ != nullptr; }

  // The error's message; empty for success.
  std::string Text() const { return ptr_ ? ptr_->Text() : std::string(); }

  // The error object as kind T, or nullptr when it is another kind or success.
  template <typename T>
  const T* As() const {
    return dynamic_cast<const T*>(ptr_);
  }

  // Identity: two Errors are equal when they share one object (or are both success).
  friend bool operator==(const Error& a, const Error& b) { return a.ptr_ == b.ptr_; }

 private:
  std::shared_ptr<const ErrorBase> owner_;
  const ErrorBase* ptr_ = nullptr;
};

// A new error with a fixed text. Each call makes a distinct error.
Error NewError(std::string text);

// A new error whose text is built with fmt; a composed error keeps only its text.
template <typename... Args>
Error Errorf(fmt::format_string<Args...> format, Args&&... args) {
  return NewError(fmt::format(format, std::forward<Args>(args)...));
}

// The system's description of errno value errnum, starting in lower case
// ("no such file or directory") so that it reads well after a colon. Every
// message that names a system error takes its text from here; safe from
// any thread.
std::string SystemErrorText(int errnum);

// A description the system gives in terms of its own (getaddrinfo's, say),
// in the form of SystemErrorText: "Name or service not known" becomes
// "name or service not known".
std::string SystemErrorText(std::string_view description);

// A value together with the error of the operation that produced it. On error
// the value is its type's zero value unless the operation says otherwise.
template <typename T>
struct [[nodiscard]] Result {
  T value{};
  Error err;
};

}  // namespace platform

// Errors format as their text, so they can stand in fmt messages: fmt::format("read: {}", err).
template <>
struct fmt::formatter<platform::Error> : fmt::formatter<std::string_view> {
  template <typename FormatContext>
  auto format(const platform::Error& err, FormatContext& ctx) const {
    return fmt::formatter<std::string_view>::format(err.Text(), ctx);
  }
};
