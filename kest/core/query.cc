#include "kest/core/query.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "kest/core/arguments.h"
#include "kest/core/core.h"
#include "kest/core/select.h"
#include "platform/reflect/format.h"
#include "platform/sql/target.h"
#include "platform/text/unicode.h"

namespace kest::internal {
namespace {

using platform::Error;
using platform::Errorf;
using platform::Result;
using platform::reflect::Any;
using platform::reflect::Kind;
using platform::reflect::Type;
using platform::sql::FieldTarget;
using platform::sql::Target;

Error cannotScan(std::string_view typeName, std::string_view why) {
  return Errorf("kest: cannot scan into a value of type {}: {}", typeName, why);
}

// The elements a list of n grows by when it is full: a quarter of what it
// holds, at least minGrowth, so that the zero elements beyond the last row
// stay few and the list's storage grows by doubling as it would row by row.
constexpr std::size_t minGrowth = 64;
std::size_t growthOf(std::size_t n) { return std::max(minGrowth, n / 4); }

// The list's length set to the rows read when the reading ends, whichever
// way it ends: the zero elements beyond them go again.
struct filledList {
  const Type* listType;
  void* list;
  std::size_t filled, length;
  ~filledList() {
    if (length != filled) listType->Resize(list, filled);
  }
};

// Reads every row into a new element at the end of the list; bind lists the
// scan targets of one element. An element whose row fails to scan is taken
// off again, so the list keeps exactly the rows read before the failure.
//
// The list grows by several zero elements at a time, which the rows then
// fill in place: elements lie one after another, so the next one is reached
// by its size, without a call through the list's type per row.
//
// The targets are listed for the first element only: every element is a
// value of the same type, and fields are reached through member pointers, so
// each target lies at the same offset in every element.
template <class Bind>
Error readRows(platform::sql::Rows& rows, const Type* listType, void* list, bool ofPointers,
               Bind bind) {
  const Type* slotType = listType->Elem();
  const std::size_t stride = slotType->Size();
  const std::size_t start = listType->Len(list);
  filledList guard{listType, list, start, start};
  auto* slots = static_cast<std::byte*>(nullptr);
  std::vector<FieldTarget> fields;
  while (rows.Next()) {
    if (guard.filled == guard.length) {
      guard.length = guard.filled + growthOf(guard.filled);
      slots = static_cast<std::byte*>(listType->Resize(list, guard.length));
    }
    void* slot = slots + guard.filled * stride;
    void* elem = ofPointers ? slotType->MakeNew(slot) : slot;
    if (fields.empty()) {
      std::vector<Target> targets;
      bind(targets, elem);
      const auto base = reinterpret_cast<std::uintptr_t>(elem);
      for (const Target& t : targets) {
        fields.push_back({t.type, reinterpret_cast<std::uintptr_t>(t.at) - base});
      }
    }
    if (Error err = rows.ScanRecord(elem, fields)) {
      rows.Close();
      return err;
    }
    ++guard.filled;
  }
  Error err = rows.Err();
  rows.Close();
  return err;
}

// The list's element type with one pointer level taken off.
struct elemInfo {
  const Type* type;
  bool ofPointers;
  bool ofRawPointers;
};

elemInfo elemOf(const Type* listType) {
  const Type* e = listType->Elem();
  if (e->kind() != Kind::Pointer) return {e, false, false};
  return {e->Elem(), true, !e->CanMakeNew()};
}

}  // namespace

Error NewQueryError(std::string_view query, std::span<const Any> params, Error err) {
  // The arguments passed CheckArguments, so each is a value kind Any copies.
  return Error(std::make_shared<const queryFailure>(
      std::string(query), std::vector<Any>(params.begin(), params.end()), std::move(err)));
}

Error Core::ListQuery(const queryFunc& f, resultArg list, std::string_view rawQuery,
                      std::vector<Any> args) {
  if (!isPointerArg(list.type)) {
    return Errorf("kest: non-pointer result arg {}", argTypeName(list.type));
  }
  void* target = list.pointee;
  const Type* listType = list.type->Elem();
  if (target == nullptr || listType->kind() != Kind::Slice) {
    return Errorf("kest: result arg must be *slice, not {}", argTypeName(list.type));
  }
  const elemInfo elem = elemOf(listType);

  if (Error err = CheckArguments(args)) return err;
  auto [adapted, err] = AdaptQuery(platform::text::TrimSpace(rawQuery), std::move(args));
  if (err) return err;

  if (elem.ofRawPointers) {
    return Errorf("kest: slice elem of result arg must be a value or a std::unique_ptr, not {}",
                  listType->Elem()->String());
  }
  if (elem.type->kind() == Kind::Struct) {
    auto [plan, perr] = getCachedSelectStruct(elem.type);
    if (perr) return perr;
    return findList(findListIn{target, listType, adapted.Query(), adapted.Args, f, plan->ScanStruct,
                               elem.type, elem.ofPointers});
  }
  if (!elem.type->IsScalar()) {
    return Errorf("kest: slice elem of result arg must be struct or *struct, not {}",
                  elem.type->String());
  }
  auto [rows, qerr] = f(adapted.Query(), adapted.Args);
  if (qerr == platform::sql::ErrNoRows) return Error();
  if (qerr) return NewQueryError(adapted.Query(), adapted.Args, qerr);
  return readRows(rows, listType, target, elem.ofPointers,
                  [&](std::vector<Target>& targets, void* at) {
                    targets.push_back(Target{elem.type, at});
                  });
}

Error Core::findList(const findListIn& in) {
  auto [rows, err] = in.QueryFunc(in.Query, in.Args);
  if (err == platform::sql::ErrNoRows) return Error();
  if (err) return NewQueryError(in.Query, in.Args, err);
  return readRows(rows, in.ListType, in.List, in.IsElemTypePtr,
                  [&](std::vector<Target>& targets, void* at) {
                    buildScan(targets, in.ScanStruct, in.ElemType, at);
                  });
}

Result<bool> Core::OneQuery(const queryRowFunc& f, resultArg one, std::string_view rawQuery,
                            std::vector<Any> args) {
  if (!isPointerArg(one.type)) {
    return {false, cannotScan(argTypeName(one.type), "pass a pointer to it")};
  }
  if (Error err = CheckArguments(args)) return {false, err};
  auto [adapted, err] = AdaptQuery(platform::text::TrimSpace(rawQuery), std::move(args));
  if (err) return {false, err};

  void* v = one.pointee;
  const Type* vType = one.type->Elem();
  if (v == nullptr) return {false, cannotScan(argTypeName(one.type), "the pointer is null")};
  if (vType->kind() == Kind::Struct) {
    auto [plan, perr] = getCachedSelectStruct(vType);
    if (perr) return {false, perr};
    return findOne(findOneIn{v, adapted.Query(), adapted.Args, f, plan->ScanStruct, vType});
  }
  if (!vType->IsScalar() && !platform::sql::IsByteList(vType)) {
    return {false, cannotScan(vType->String(), "it is neither a scalar, a byte list nor a record")};
  }
  const Target target{vType, v};
  Error serr = f(adapted.Query(), adapted.Args).Scan({&target, 1});
  if (serr == platform::sql::ErrNoRows) return {false, Error()};
  if (serr) return {false, NewQueryError(adapted.Query(), adapted.Args, serr)};
  return {true, Error()};
}

Result<bool> Core::findOne(const findOneIn& in) {
  Any fresh = Any::Zero(in.DstType);
  std::vector<Target> targets;
  buildScan(targets, in.ScanStruct, in.DstType, fresh.data());
  Error err = in.QueryRowFunc(in.Query, in.Args).Scan(targets);
  if (err == platform::sql::ErrNoRows) return {false, Error()};
  if (err) return {false, NewQueryError(in.Query, in.Args, err)};
  in.DstType->MoveAssign(in.Dst, fresh.data());
  return {true, Error()};
}

}  // namespace kest::internal
