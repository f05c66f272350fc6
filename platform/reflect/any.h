#pragma once

// Any: an owning value of any described type, or no value at all (the
// absent value). Query arguments are passed as Any; this is how a list
// argument is recognised and spread, and how it is printed.

#include <cstddef>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "platform/reflect/type_of.h"

namespace platform::reflect {

class Any {
 public:
  // The absent value.
  Any() noexcept = default;

  // A value of type T, copied or moved in. Texts (const char*,
  // std::string_view) are held as std::string.
  template <class T>
  requires(!std::is_same_v<std::remove_cvref_t<T>, Any> &&
           !std::is_convertible_v<T, std::string_view>) Any(T&& value)
      : type_(TypeOf<std::remove_cvref_t<T>>()) {  // NOLINT: implicit by design
    emplace<std::remove_cvref_t<T>>(std::forward<T>(value));
  }
  Any(std::string_view text) : Any(std::string(text)) {}  // NOLINT
  Any(const char* text) : Any(std::string(text)) {}       // NOLINT
  Any(std::string text) : type_(TypeOf<std::string>()) {  // NOLINT
    emplace<std::string>(std::move(text));
  }

  // The zero value of type t; for Any's own type, the absent value.
  static Any Zero(const Type* t);
  // A copy of the value of type t at v. When t is Any's own type, the copy
  // is of the value that Any holds, so an Any never holds an Any.
  static Any CopyOf(const Type* t, const void* v);

  // Copying a value of a type that Any does not copy (owning pointers, and
  // records but for those registered with REFLECT_COPYABLE, such as the
  // nullable wrappers of platform/sql/null.h) ends the process: see
  // Type::Copyable.
  Any(const Any& other);
  Any(Any&& other) noexcept;
  Any& operator=(const Any& other);
  Any& operator=(Any&& other) noexcept;
  ~Any() { reset(); }

  // The type of the value; null for the absent value.
  const Type* type() const noexcept { return type_; }
  bool HasValue() const noexcept { return type_ != nullptr; }
  void* data() noexcept { return type_ ? storage() : nullptr; }
  const void* data() const noexcept { return type_ ? storage() : nullptr; }

  // The value when it is exactly of type T, otherwise null.
  template <class T>
  const T* Get() const noexcept {
    return type_ == TypeOf<T>() ? static_cast<const T*>(storage()) : nullptr;
  }
  template <class T>
  T* Get() noexcept {
    return type_ == TypeOf<T>() ? static_cast<T*>(storage()) : nullptr;
  }

  // Whether the value is a list (a std::vector of any element type, byte
  // lists included). Texts, arrays, pointers and the absent value are not.
  bool IsList() const noexcept { return type_ && type_->kind() == Kind::Slice; }
  // For a list: its length, and a copy of element i.
  std::size_t ListLen() const { return type_->Len(storage()); }
  Any ListAt(std::size_t i) const { return CopyOf(type_->Elem(), type_->At(storage(), i)); }

 private:
  // Values up to this size (a std::string, a std::vector, any scalar) are
  // held without an allocation of their own.
  static constexpr std::size_t inlineSize = 32;
  static constexpr std::size_t inlineAlign = alignof(void*);

  static bool storedInline(const Type* t) {
    return t->Size() <= inlineSize && t->Align() <= inlineAlign;
  }
  void* storage() const noexcept {
    return storedInline(type_) ? const_cast<unsigned char*>(inline_) : heap_;
  }
  void* allocate();  // storage for a value of type_, not yet constructed
  template <class U, class... Args>
  void emplace(Args&&... args) {  // type_ is set, storage not yet allocated
    void* at = allocate();
    try {
      ::new (at) U(std::forward<Args>(args)...);
    } catch (...) {
      freeStorage();
      throw;
    }
  }
  void reset() noexcept;
  void freeStorage() noexcept;                   // storage of type_, whose value is gone
  void copyValue(const Type* t, const void* v);  // *this must be absent
  void moveFrom(Any& other) noexcept;            // *this must be absent

  const Type* type_ = nullptr;
  union {
    alignas(inlineAlign) unsigned char inline_[inlineSize];
    void* heap_;
  };
};

namespace internal {

template <>
struct Describer<Any> {
  static TypeDesc Describe() {
    TypeDesc d;
    d.kind = Kind::Interface;
    d.name = "platform::reflect::Any";
    d.size = sizeof(Any);
    d.align = alignof(Any);
    d.value = valueOps<Any>();
    return d;
  }
};

}  // namespace internal
}  // namespace platform::reflect
