#pragma once

// Internal to kest; the library's public face is kest/db/db.h.
//
// Select plans: for each record type that rows are read into, the text that
// begins a SELECT of its columns (joining the tables of its embedded
// records), a query by primary key, and the scan plan that says which field
// receives each column of a row. Rows bind by position: column n goes to the
// n-th field of the scan plan, whatever the query calls its columns.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "kest/parse/struct_info.h"
#include "platform/error.h"
#include "platform/reflect/type.h"
#include "platform/sql/target.h"

namespace kest::internal {

// One record of the scan tree: the root or an embedded record at any depth.
struct scanStruct {
  std::int64_t ParentFieldIdx = -1;   // the field of the parent that holds it; -1 for the root
  std::vector<std::int64_t> Indexes;  // the fields of the record's own columns
  std::vector<scanStruct> Embed;      // its embedded records, in field order
};

// Made once per record type and Core, never changed afterwards.
// ByPrimaryKeyQuery is made with the plan, though no query of the library
// runs it yet.
struct selectStruct {
  std::string QueryPrefix;
  std::string ByPrimaryKeyQuery;
  internal::scanStruct ScanStruct;
  std::vector<std::int64_t> PrimaryKeyIndexes;
};

// The working state of one build of a SELECT prefix; used once.
struct selectQueryPrefixBuilder {
  std::vector<std::string> columns;  // qualified column names
  std::vector<std::string> joins;    // join lines

  // "SELECT columns FROM table", then the joins of the embedded records on
  // their own lines. Called on an empty builder.
  [[nodiscard]] platform::Result<std::string> Build(const structInfo& x);
  // Adds the qualified columns of x and of its embedded records, depth
  // first, and the join of x to parentTable unless that is empty.
  [[nodiscard]] platform::Error processTable(const structInfo& x, std::string_view parentTable);
};

scanStruct buildScanStruct(const structInfo& info, std::int64_t parentFieldIdx);

// Appends to scan the storage of every field of item (a record of type
// itemType) that the plan info reads into: the record's own columns, then
// those of each embedded record, depth first, which is the column order of
// the plan's prefix.
void buildScan(std::vector<platform::sql::Target>& scan, const scanStruct& info,
               const platform::reflect::Type* itemType, void* item);

}  // namespace kest::internal
