#pragma once

// Internal to kest; the library's public face is kest/db/db.h.
//
// Record metadata read from the field tags of a described record type: its
// table, primary key and sequence, the columns behind its own fields, the
// records it embeds or lists, and its key declarations.
//
// A field's "kest" tag value is "-" (the field is skipped) or options
// separated by ";": table=NAME, pk, pk=A,B, seq=NAME (field 0 only),
// fk=TABLE, unique, unique=A,B. A field's column name is its "c" value, else
// the part of its "json" value before the first comma, else its name.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/reflect/type.h"

namespace kest::internal {

struct structInfo;

// A record-typed field and the metadata of the record it holds.
struct Embed {
  std::int64_t Idx = 0;
  std::unique_ptr<const structInfo> StructInfo;
};

// A list-of-records field and the metadata of its element record.
struct List {
  std::int64_t Idx = 0;
  std::string Field;
  std::unique_ptr<const structInfo> StructInfo;
};

struct ForeignKey {
  std::string Table;
  std::string Column;
  std::int64_t FieldIdx = 0;
};

struct Unique {
  std::string Column;
  std::int64_t FieldIdx = 0;
};

struct CompositeUnique {
  std::vector<std::string> Columns;
  std::string Field;
  std::vector<std::int64_t> Indexes;
};

// Complete once parseStruct returns it and never changed afterwards. Field
// indexes count every field of the record from 0, including fields that
// give no column.
struct structInfo {
  std::string StructName;
  std::string Table;
  std::vector<std::string> PrimaryKey;
  std::vector<std::int64_t> PrimaryKeyIndexes;
  std::string Seq;
  std::vector<std::string> Columns;
  std::vector<std::int64_t> Indexes;
  std::vector<internal::Embed> Embed;
  std::vector<internal::List> Lists;
  std::map<std::string, std::int64_t, std::less<>> ColumnMapping;
  std::vector<internal::ForeignKey> ForeignKeys;
  std::vector<internal::Unique> Unique;
  std::vector<internal::CompositeUnique> CompositeUnique;
};

// The metadata of the record type t. On error there is no metadata. A record
// type that holds itself again through embedded records or lists of
// records is an error.
[[nodiscard]] platform::Result<structInfo> parseStruct(const platform::reflect::Type* t);

// The column name of a field; see above.
std::string getColumnName(const platform::reflect::Field& f);

}  // namespace kest::internal
