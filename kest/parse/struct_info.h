#pragma once

// Internal to kest; the library's public face is kest/db/db.h.
//
// Record metadata read from the field tags of a described record type (by
// parseStruct, parse_struct.h): its table, primary key and sequence, the
// columns behind its own fields, the records it embeds or lists, and its key
// declarations.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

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
// give no column. Seq, Lists, ForeignKeys, Unique and CompositeUnique are
// read from the tags as declared, though no query of the library uses them
// yet.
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

}  // namespace kest::internal
