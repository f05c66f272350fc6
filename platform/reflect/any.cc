/*
 * Manages storage for a value whose type is known only at run time: type_ decides whether the
 * value lies in inline_ or in a heap block, and supplies the operations that build and destroy it.
 * A null type_ means no value, so a path that leaves the storage without one must clear it. Copies
 * build a new value, while moves leave the source absent.
 */
#include "platform/reflect/any.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace platform::reflect {
namespace {

[[noreturn]] void notCopied(const Type* t) {
  std::fprintf(stderr, "platform::reflect::Any: values of type %s are not copied\n",
               t->String().c_str());
  std::abort();
}

}  // namespace

void* Any::allocate() {
  if (storedInline(type_)) return inline_;
  heap_ = ::operator new(type_->Size(), std::align_val_t(type_->Align()));
  return heap_;
}

void Any::freeStorage() noexcept {
  // Both the test and the alignment come from type_, so it has to be cleared last.
  if (!storedInline(type_)) ::operator delete(heap_, std::align_val_t(type_->Align()));
  type_ = nullptr;
}

void Any::reset() noexcept {
  if (!type_) return;
  if (!type_->TriviallyCopyable()) type_->Destroy(storage());  // trivially destructible else
  freeStorage();
}

void Any::copyValue(const Type* t, const void* v) {
  if (!t->Copyable()) notCopied(t);
  type_ = t;
  if (storedInline(t) && t->TriviallyCopyable()) {
    std::memcpy(inline_, v, t->Size());
    return;
  }
  void* at = allocate();
  try {
    t->CopyConstruct(at, v);
  } catch (...) {
    // Clears type_ as well, so that no destructor later runs on a value that was never built.
    freeStorage();
    throw;
  }
}

void Any::moveFrom(Any& other) noexcept {
  if (!other.type_) return;
  type_ = other.type_;
  if (storedInline(type_) && type_->TriviallyCopyable()) {
    std::memcpy(inline_, other.inline_, type_->Size());
  } else if (storedInline(type_)) {
    type_->MoveConstruct(inline_, other.inline_);
    // Once other.type_ is null, nothing else would destroy the moved-from value.
    type_->Destroy(other.inline_);
  } else {
    heap_ = other.heap_;
  }
  other.type_ = nullptr;
}

Any::Any(const Any& other) {
  if (other.type_) copyValue(other.type_, other.storage());
}

Any::Any(Any&& other) noexcept { moveFrom(other); }

Any& Any::operator=(const Any& other) {
  if (this != &other) {
    // The copy comes before reset, so a copy that throws leaves the old value in place.
    Any copy(other);
    reset();
    moveFrom(copy);
  }
  return *this;
}

Any& Any::operator=(Any&& other) noexcept {
  if (this != &other) {
    reset();
    moveFrom(other);
  }
  return *this;
}

Any Any::Zero(const Type* t) {
  if (t == TypeOf<Any>()) return Any();  // the zero Any is the absent value
  Any a;
  a.type_ = t;
  void* at = a.allocate();
  try {
    t->Construct(at);
  } catch (...) {
    a.freeStorage();
    throw;
  }
  return a;
}

Any Any::CopyOf(const Type* t, const void* v) {
  if (t == TypeOf<Any>()) return *static_cast<const Any*>(v);
  Any a;
  a.copyValue(t, v);
  return a;
}

}  // namespace platform::reflect
