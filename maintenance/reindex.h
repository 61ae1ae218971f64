// Rebuilding the index files of Data/NTX. The maintenance window deletes
// them and the next start builds them again when each table is opened;
// `tornel reindex` deletes them and builds them at once.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tornel::maintenance {

// Closes every table of this program and deletes every "*.ntx" of Data/NTX
// that no running copy holds open. Returns how many index files are left
// there afterwards (0: all of them were deleted).
int DeleteIndexFiles();

// One table whose index files were built.
struct BuiltTable {
  std::string table;                                   // "Stanovi"
  std::vector<std::pair<std::string, uint32_t>> orders;  // file, keys
  bool missing = false;                                // no table file: nothing built
  bool not_opened = false;  // another copy holds the table alone: nothing built
};

// Builds the index files that are missing in Data/NTX (the folder made
// when it is missing), table by table in the schema's order, each table
// opened shared under the prefix "ri" and closed again; `done` hears of
// every table when its turn is over (i counts from 1 to n). REQUIRES: the
// run-time settings of a start (deleted records hidden), so that a build
// leaves deleted records out.
void BuildIndexFiles(const std::function<void(const BuiltTable& t, size_t i, size_t n)>& done);

}  // namespace tornel::maintenance
