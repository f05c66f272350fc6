#include "kest/core/query.h"

#include <cstdint>

#include "kest/core/arguments.h"
#include "kest/core/core.h"
#include "kest/core/select.h"
#include "platform/reflect/format.h"
#include "platform/sql/target.h"
#include "platform/text/quote.h"
#include "platform/text/unicode.h"

namespace kest {

using platform::reflect::Kind;

bool ResultArg::IsPointer() const { return type_ != nullptr && type_->kind() == Kind::Pointer; }

void* ResultArg::Pointee() const {
  if (isRawPointer_) return pointee_;
  return IsPointer() ? type_->Deref(at_) : nullptr;
}

std::string ResultArg::TypeName() const {
  return std::string(platform::reflect::TypeString(type_));
}

std::string QueryError::Text() const {
  std::string out = err.Text();
  out += "\nQuery: ";
  platform::text::AppendQuoted(out, query);
  out += "\nParams: ";
  out += platform::reflect::FormatList(params);
  return out;
}

}  // namespace kest

namespace kest::internal {
namespace {

using platform::Error;
using platform::Errorf;
using platform::Result;
using platform::reflect::Any;
using platform::reflect::Kind;
using platform::reflect::Type;
using platform::sql::Target;

Error cannotScan(std::string_view typeName, std::string_view why) {
  return Errorf("kest: cannot scan into a value of type {}: {}", typeName, why);
}

// Reads every row into a new element at the end of the list; bind lists the
// scan targets of one element. An element whose row fails to scan is taken
// off again, so the list keeps exactly the rows read before the failure.
//
// The targets are listed for the first element only: every element is a
// value of the same type, and fields are reached through member pointers, so
// each target lies at the same offset in every element. The targets of a
// later element are those of the first moved by the distance between them.
template <class Bind>
Error readRows(platform::sql::Rows& rows, const Type* listType, void* list, bool ofPointers,
               Bind bind) {
  std::vector<Target> targets;
  std::vector<std::uintptr_t> offsets;
  while (rows.Next()) {
    void* slot = listType->AppendZero(list);
    void* elem = ofPointers ? listType->Elem()->MakeNew(slot) : slot;
    const auto base = reinterpret_cast<std::uintptr_t>(elem);
    if (offsets.empty()) {
      bind(targets, elem);
      for (const Target& t : targets)
        offsets.push_back(reinterpret_cast<std::uintptr_t>(t.at) - base);
    } else {
      for (std::size_t k = 0; k < targets.size(); ++k) {
        targets[k].at = reinterpret_cast<void*>(base + offsets[k]);
      }
    }
    if (Error err = rows.Scan(targets)) {
      listType->PopBack(list);
      rows.Close();
      return err;
    }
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
  // A value that Any does not copy (a record) keeps its plain form, which
  // is all the message shows of it.
  std::vector<Any> kept;
  kept.reserve(params.size());
  for (const Any& p : params) {
    bool copyable = !p.HasValue() || p.type()->Copyable();
    kept.push_back(copyable ? p : Any(platform::reflect::FormatValue(p)));
  }
  return Error(
      std::make_shared<const QueryError>(std::string(query), std::move(kept), std::move(err)));
}

Error Core::ListQuery(const queryFunc& f, ResultArg list, std::string_view rawQuery,
                      std::vector<Any> args) {
  if (!list.IsPointer()) return Errorf("kest: non-pointer result arg {}", list.TypeName());
  void* target = list.Pointee();
  const Type* listType = list.type()->Elem();
  if (target == nullptr || listType->kind() != Kind::Slice) {
    return Errorf("kest: result arg must be *slice, not {}", list.TypeName());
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

Result<bool> Core::OneQuery(const queryRowFunc& f, ResultArg one, std::string_view rawQuery,
                            std::vector<Any> args) {
  if (!one.IsPointer()) return {false, cannotScan(one.TypeName(), "pass a pointer to it")};
  if (Error err = CheckArguments(args)) return {false, err};
  auto [adapted, err] = AdaptQuery(platform::text::TrimSpace(rawQuery), std::move(args));
  if (err) return {false, err};

  void* v = one.Pointee();
  const Type* vType = one.type()->Elem();
  if (v == nullptr) return {false, cannotScan(one.TypeName(), "the pointer is null")};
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
