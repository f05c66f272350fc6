/*
 * Turns a described record type into a structInfo by walking its fields in order. A field's tag
 * options are applied first, then the kind of its type decides whether it adds a column, an
 * embedded record or a list. Inner records go through the same parser recursively, and a shared
 * stack of open types stops a record that contains itself. Key columns become field indexes only
 * after the last field, since a key may name a later one. The first error ends the parse.
 */
#include "kest/parse/parse_struct.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kest/parse/tag.h"
#include "platform/reflect/format.h"
#include "platform/sql/null.h"
#include "platform/text/quote.h"
#include "platform/text/split.h"
#include "platform/text/unicode.h"

namespace kest::internal {
namespace {

using platform::Error;
using platform::Errorf;
using platform::NewError;
using platform::Result;
using platform::reflect::Field;
using platform::reflect::Kind;
using platform::reflect::Type;
using platform::text::Quote;

// What a field of some type gives in the metadata.
enum class fieldRole { column, listOfRecords, record, badList, unsupported };

// A list's element type with one pointer level removed.
const Type* listElement(const Type* list) {
  // One level only: a list of pointers to pointers still has a pointer here, and roleOf makes it a
  // badList.
  const Type* elem = list->Elem();
  return elem->kind() == Kind::Pointer ? elem->Elem() : elem;
}

// The scalar kinds are columns, whichever there are (Type::IsScalar); of
// the other kinds only records and lists have a mapping.
fieldRole roleOf(const Type* t) {
  if (t->IsScalar()) return fieldRole::column;
  if (t->kind() == Kind::Struct) {
    // Nullable wrappers have kind Struct as well. Without this test a NullInt64 would be embedded
    // as a record instead of giving one column.
    return platform::sql::IsNullable(t) ? fieldRole::column : fieldRole::record;
  }
  if (t->kind() != Kind::Slice) return fieldRole::unsupported;
  const Type* elem = listElement(t);
  // A list of unsigned bytes is a single value, also when its elements are pointers to bytes.
  // Signed bytes fall through to badList.
  if (elem->kind() == Kind::Uint8) return fieldRole::column;
  return elem->kind() == Kind::Struct ? fieldRole::listOfRecords : fieldRole::badList;
}

// The names of a "pk" or "unique" argument, each trimmed.
std::vector<std::string> columnList(std::string_view argument) {
  std::vector<std::string> names;
  // Names are not looked up here, because later fields may not have been read yet; checkKeys does
  // that. Both callers have already made sure there is a comma.
  for (std::string_view name : platform::text::Split(argument, ',')) {
    names.emplace_back(platform::text::TrimSpace(name));
  }
  return names;
}

std::string quoteList(const std::vector<std::string>& texts) {
  std::string out = "[";
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) out += ' ';
    platform::text::AppendQuoted(out, texts[i]);
  }
  return out + "]";
}

// One field's options, applied to the metadata of its record.
struct fieldOptions {
  // x and column refer to objects of the addField call that builds this, so it must not outlive
  // that call.
  structInfo& x;
  std::int64_t index;
  const std::string& column;

  Error apply(const std::string& name, const std::string& argument) {
    if (name == "table") return table(argument);
    if (name == "pk") return pk(argument);
    if (name == "seq") return seq(argument);
    if (name == "fk") return fk(argument);
    if (name == "unique") return unique(argument);
    return Errorf("Unknown option {} in 'kest' tag", Quote(name));
  }

  Error table(const std::string& argument) {
    if (index != 0) return NewError("kest: 'table' option in 'kest' tag allowed in 1st field only");
    if (argument.empty()) return NewError("kest: empty 'table' option in 'kest' tag");
    x.Table = argument;
    return {};
  }

  Error pk(const std::string& argument) {
    // The index counts skipped fields too, so when field 0 is skipped these options cannot move to
    // field 1.
    if (index != 0) return NewError("kest: 'pk' option in 'kest' tag allowed in 1st field only");
    if (argument.empty()) {
      // The name is stored even if field 0 turns out to be a record and gives no column; checkKeys
      // then reports it as unknown.
      x.PrimaryKey = {column};
      return {};
    }
    if (argument.find(',') == std::string::npos) {
      return Errorf("kest: composite 'pk' option in 'kest' tag must have 2 more columns: {}",
                    argument);
    }
    x.PrimaryKey = columnList(argument);
    return {};
  }

  Error seq(const std::string& argument) {
    if (index != 0) return NewError("kest: 'seq' option in 'kest' tag allowed in 1st field only");
    if (argument.empty()) return NewError("kest: empty 'seq' option in 'kest' tag");
    x.Seq = argument;
    return {};
  }

  Error fk(const std::string& argument) {
    if (argument.empty()) return NewError("kest: empty 'fk' option in 'kest' tag");
    // Whether the field gives a column is not checked, so an embedded record can carry a foreign
    // key, and so can a list.
    x.ForeignKeys.push_back({argument, column, index});
    return {};
  }

  Error unique(const std::string& argument) {
    if (argument.empty()) {
      x.Unique.push_back({column, index});
      return {};
    }
    if (argument.find(',') == std::string::npos) {
      return Errorf("kest: composite 'unique' option in 'kest' tag must have 2 more columns: {}",
                    argument);
    }
    // The indexes stay empty until checkKeys fills them.
    x.CompositeUnique.push_back({columnList(argument), column, {}});
    return {};
  }
};

class structParser {
 public:
  Result<structInfo> parse(const Type* t) {
    structInfo x;
    x.StructName = std::string(t->Name());
    std::span<const Field> fields = t->Fields();
    if (fields.empty()) return {{}, NewError("kest: empty struct not allowed")};
    // t stays on the stack while its fields are read, so that inner records can be compared with
    // it. An error return skips the pop, which has no later effect because parseStruct makes a new
    // parser for each call.
    open_.push_back(t);
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (Error err = addField(x, static_cast<std::int64_t>(i), fields[i])) return {{}, err};
    }
    open_.pop_back();
    if (Error err = checkKeys(x)) return {{}, err};
    return {std::move(x), {}};
  }

 private:
  Error addField(structInfo& x, std::int64_t i, const Field& f) {
    std::string col = getColumnName(f);
    std::string kestValue = LookupTag(f.tag, "kest");
    // The raw value must be exactly "-". This comes before the type is looked at, so a skipped
    // field may have a type that has no mapping.
    if (kestValue == "-") return {};
    if (!kestValue.empty()) {
      auto [options, err] = parseTag(kestValue);
      if (err) return err;
      fieldOptions field{x, i, col};
      for (const auto& [name, argument] : options) {
        if (Error err = field.apply(name, argument)) return err;
      }
    }

    const Type* t = f.type();
    switch (roleOf(t)) {
      case fieldRole::column:
        x.Columns.push_back(col);
        x.Indexes.push_back(i);
        // When two fields share a column name, both stay in Columns but the mapping keeps the
        // later one. Keys that name "x", given by fields 0 and 1, therefore resolve to 1.
        x.ColumnMapping.insert_or_assign(col, i);
        return {};
      case fieldRole::listOfRecords: {
        auto [nested, err] = parseNested(x, f, listElement(t));
        if (err) return err;
        x.Lists.push_back({i, col, std::move(nested)});
        return {};
      }
      case fieldRole::record: {
        auto [nested, err] = parseNested(x, f, t);
        if (err) return err;
        x.Embed.push_back({i, std::move(nested)});
        return {};
      }
      case fieldRole::badList:
        return Errorf("kest: embed list of type {}.{} must be []struct or []*struct, not '{}'",
                      x.StructName, f.name, listElement(t)->String());
      case fieldRole::unsupported:
        break;
    }
    return Errorf("kest: unsupported field type {}", platform::reflect::KindName(t->kind()));
  }

  // The metadata of record type t held by field f of x. A record that holds
  // itself again would be read forever.
  Result<std::unique_ptr<const structInfo>> parseNested(const structInfo& x, const Field& f,
                                                        const Type* t) {
    // Descriptors are compared by address, and only with the records that enclose this field. A
    // type used twice side by side passes, because parse has popped it before the second use.
    if (std::find(open_.begin(), open_.end(), t) != open_.end()) {
      return {nullptr, Errorf("kest: field {}.{} holds the record type {} again, inside itself; "
                              "recursive records cannot be mapped",
                              x.StructName, f.name, t->String())};
    }
    auto [nested, err] = parse(t);
    if (err) return {nullptr, err};
    return {std::make_unique<const structInfo>(std::move(nested)), {}};
  }

  static Error checkKeys(structInfo& x) {
    // This refuses a sequence both without a key and with a composite key.
    if (!x.Seq.empty() && x.PrimaryKey.size() != 1) {
      return NewError("kest: 'seq' option in 'kest' tag requires one column primary key");
    }
    for (CompositeUnique& u : x.CompositeUnique) {
      for (const std::string& column : u.Columns) {
        // The mapping holds this record's own columns, so a column of an embedded record is
        // unknown here.
        auto it = x.ColumnMapping.find(column);
        if (it == x.ColumnMapping.end()) {
          return Errorf("kest: unknown column {} in composite unique {}", Quote(column),
                        quoteList(u.Columns));
        }
        u.Indexes.push_back(it->second);
      }
    }
    for (const std::string& column : x.PrimaryKey) {
      auto it = x.ColumnMapping.find(column);
      if (it == x.ColumnMapping.end()) {
        if (x.PrimaryKey.size() > 1) {
          return Errorf("kest: unknown column {} in primary key {}", Quote(column),
                        quoteList(x.PrimaryKey));
        }
        return Errorf("kest: unknown column {} in primary key", Quote(column));
      }
      // Indexes follow the order of the key, not of the fields: pk=C,B with B at 0 and C at 3
      // gives 3, 0.
      x.PrimaryKeyIndexes.push_back(it->second);
    }
    return {};
  }

  std::vector<const Type*> open_;  // the records being read, outermost first
};

}  // namespace

Result<structInfo> parseStruct(const Type* t) { return structParser().parse(t); }

std::string getColumnName(const Field& f) {
  // A "c" value is taken whole, commas and spaces included; an empty one falls through to "json".
  if (std::string c = LookupTag(f.tag, "c"); !c.empty()) return c;
  std::string json = LookupTag(f.tag, "json");
  if (json.empty() || json == "-") return std::string(f.name);
  // Without a comma find gives npos, and erase would throw for a position past the end; min turns
  // it into the size, so nothing is erased.
  json.erase(std::min(json.find(','), json.size()));
  return json.empty() ? std::string(f.name) : json;
}

}  // namespace kest::internal
