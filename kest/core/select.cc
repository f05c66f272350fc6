/*
 * Builds the plan for reading one record type and keeps it in the Core's cache. A lookup that
 * misses parses the type, walks the structInfo tree for the SELECT text and its joins, and walks
 * it again for the tree of field indexes. Both walks take a record's own columns first, then its
 * embedded records depth first; since rows bind by position, changing the order in one alone would
 * put values into the wrong fields.
 */
#include "kest/core/select.h"

#include <fmt/format.h>

#include <mutex>
#include <shared_mutex>
#include <utility>

#include "kest/core/core.h"
#include "kest/parse/parse_struct.h"

namespace kest::internal {

using platform::Error;
using platform::Result;
using platform::reflect::Type;

Result<std::string> selectQueryPrefixBuilder::Build(const structInfo& x) {
  if (x.Embed.empty()) {
    return {fmt::format("SELECT {} FROM {}", fmt::join(x.Columns, ", "), x.Table), {}};
  }
  if (Error err = processTable(x, "")) return {{}, err};
  return {fmt::format("SELECT {} FROM {}\n{}", fmt::join(columns, ", "), x.Table,
                      fmt::join(joins, "\n")),
          {}};
}

Error selectQueryPrefixBuilder::processTable(const structInfo& x, std::string_view parentTable) {
  for (const std::string& column : x.Columns)
    columns.push_back(fmt::format("{}.{}", x.Table, column));
  // Build passes an empty parentTable for the root, so a root may have a composite key or none;
  // the key rules below apply to joined records.
  if (!parentTable.empty()) {
    if (x.PrimaryKey.size() >= 2) {
      return platform::NewError(
          "Select embeded objects with composite Primary Key not implemented");
    }
    if (x.PrimaryKey.empty()) {
      return platform::Errorf(
          "kest: embedded record {} has no primary key: it cannot be joined to table {}",
          x.StructName, parentTable);
    }
    // The join uses the embedded record's key name on both sides, so the parent's table needs a
    // column of that name, as in orders.CustomerID=customers.CustomerID.
    const std::string& key = x.PrimaryKey.front();
    joins.push_back(
        fmt::format("\tINNER JOIN {} ON {}.{}={}.{}", x.Table, parentTable, key, x.Table, key));
  }
  // x's own join goes in before those of its embedded records, because their ON clauses name x's
  // table.
  for (const Embed& e : x.Embed) {
    if (Error err = processTable(*e.StructInfo, x.Table)) return err;
  }
  return {};
}

scanStruct buildScanStruct(const structInfo& info, std::int64_t parentFieldIdx) {
  scanStruct r;
  r.ParentFieldIdx = parentFieldIdx;
  r.Indexes = info.Indexes;
  r.Embed.reserve(info.Embed.size());
  for (const Embed& e : info.Embed) r.Embed.push_back(buildScanStruct(*e.StructInfo, e.Idx));
  return r;
}

void buildScan(std::vector<platform::sql::Target>& scan, const scanStruct& info,
               const Type* itemType, void* item) {
  std::span<const platform::reflect::Field> fields = itemType->Fields();
  for (std::int64_t i : info.Indexes) {
    const platform::reflect::Field& f = fields[static_cast<std::size_t>(i)];
    scan.push_back({f.type(), f.storage(item)});
  }
  for (const scanStruct& node : info.Embed) {
    const platform::reflect::Field& f = fields[static_cast<std::size_t>(node.ParentFieldIdx)];
    // The node's indexes count within the embedded record, so type and storage have to move down
    // together.
    buildScan(scan, node, f.type(), f.storage(item));
  }
}

Result<selectStruct> Core::buildSelectStruct(const structInfo& info) const {
  selectStruct plan;
  plan.PrimaryKeyIndexes = info.PrimaryKeyIndexes;
  auto [prefix, err] = selectQueryPrefixBuilder{}.Build(info);
  if (err) return {{}, err};
  plan.QueryPrefix = std::move(prefix);

  std::vector<std::string> keyColumns = info.PrimaryKey;
  if (!info.Embed.empty()) {
    for (std::string& column : keyColumns) column = fmt::format("{}.{}", info.Table, column);
  }
  // The rewrite gives the placeholders the dialect's form, such as :1 for Oracle. Without a key
  // the text ends after WHERE.
  plan.ByPrimaryKeyQuery =
      RewriteQueryNoCacheNoIN(plan.QueryPrefix + " WHERE " + joinWhereClause(keyColumns));
  plan.ScanStruct = buildScanStruct(info, -1);
  return {std::move(plan), {}};
}

Result<const selectStruct*> Core::getCachedSelectStruct(const Type* elemType) {
  {
    std::shared_lock read(mutex_);
    if (auto it = selectCache_.find(elemType); it != selectCache_.end()) {
      return {it->second.get(), {}};
    }
  }
  // Held from the second lookup until the plan is stored or the build has
  // failed, so that threads missing the same type store one plan. Nothing on
  // the build's path takes the lock again.
  std::unique_lock write(mutex_);
  // Another thread may have stored the plan after the shared lock was released.
  if (auto it = selectCache_.find(elemType); it != selectCache_.end()) {
    return {it->second.get(), {}};
  }
  auto [info, parseErr] = parseStruct(elemType);
  if (parseErr) return {nullptr, parseErr};
  auto [plan, buildErr] = buildSelectStruct(info);
  if (buildErr) return {nullptr, buildErr};
  // The plan has its own heap object, so the returned pointer stays valid however the map moves
  // its entries as it grows.
  auto stored = std::make_unique<const selectStruct>(std::move(plan));
  const selectStruct* result = stored.get();
  selectCache_.emplace(elemType, std::move(stored));
  return {result, {}};
}

std::size_t Core::CachedSelectCount() const {
  std::shared_lock read(mutex_);
  return selectCache_.size();
}

}  // namespace kest::internal
