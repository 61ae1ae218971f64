/*
 * Deletes the index files and then rebuilds them by opening every table of the schema in turn,
 * since opening a table is what builds its missing index files. After each open the key count of
 * every order is read back for the report. DeleteIndexFiles closes all work areas first, so this
 * program's own handles keep no file from being removed.
 */
#include "maintenance/reindex.h"

#include "data/database.h"
#include "data/files.h"
#include "data/schema.h"
#include "storage/file.h"
#include "storage/rdd.h"
#include "runtime/value.h"
#include "storage/workarea.h"

namespace tornel::maintenance {

int DeleteIndexFiles() {
  storage::DBCLOSEALL();
  data::RemoveIndexFiles(/*all=*/true);
  // Counts the index files still present after removal, so 0 means every one was deleted.
  return static_cast<int>(data::ListFiles(data::kNtxDir, "", ".ntx").size());
}

void BuildIndexFiles(const std::function<void(const BuiltTable& t, size_t i, size_t n)>& done) {
  // An index folder deleted by hand (to force a rebuild) is made again, as
  // a start would; opening a table cannot create it.
  data::MakeFolder(data::kNtxDir);
  const auto& tables = data::Tables();
  for (size_t i = 0; i < tables.size(); ++i) {
    const data::TableDef& def = tables[i];
    BuiltTable built;
    built.table = def.name;
    if (!storage::FileExists(def.file())) {
      built.missing = true;
    } else if (!def.indexes.empty()) {
      // The alias is one per table, such as "riStanovi" for "Stanovi".
      const std::string alias = "ri" + def.name;
      data::DBOPEN("ri", def.name, alias);
      // DBOPEN returns nothing, so a missing alias is the only sign that the table could not be
      // opened.
      if (storage::WS().FindAlias(alias)) {
        storage::DBSELECTAREA(alias);
        for (size_t o = 0; o < def.indexes.size(); ++o) {
          // Orders are numbered from 1, in the order of def.indexes.
          runtime::Value order = runtime::Value::Numeric(static_cast<double>(o + 1));
          built.orders.emplace_back(def.indexes[o].file, storage::ORDKEYCOUNT(order));
        }
        storage::DBCLOSEAREA();
      } else {
        built.not_opened = true;
      }
    }
    // Every table is reported, including missing tables and tables without indexes, whose orders
    // stay empty.
    if (done) done(built, i + 1, tables.size());
  }
}

}  // namespace tornel::maintenance
