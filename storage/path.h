// File names of tables, memo files and order files.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tornel::storage {

// True when the last component of `path` has an extension.
bool HasExtension(std::string_view path);
// `path` with `ext` (".dbf") added when it has none.
std::string AddExtension(std::string_view path, std::string_view ext);
// `path` with its extension replaced by (or extended with) `ext`.
std::string ReplaceExtension(std::string_view path, std::string_view ext);
// File name without folder and extension.
std::string BaseName(std::string_view path);
bool HasDirectory(std::string_view path);

// The paths to try, in order, when opening `name`: the extension added when
// missing; a name without a folder goes into `default_dir` when set, and is
// then also looked for in each folder of `search_path` (separated by "," or
// ";").
std::vector<std::string> CandidatePaths(std::string_view name, std::string_view ext,
                                        std::string_view default_dir, std::string_view search_path);

}  // namespace tornel::storage
