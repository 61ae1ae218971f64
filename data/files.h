// The file operations the database set-up needs beyond the storage engine:
// folders, publishing a finished file under its final name without ever
// replacing what is there, backups as second names, listing, and removing
// files that no other running copy holds open.
//
// Every function reports failure by its result; the operating-system code
// (runtime/error.h numbering) goes to *os_error where asked for.
#pragma once

#include <string>
#include <vector>

namespace tornel::data {

// Creates the folder when nothing of that name exists. True when a folder
// of that name exists afterwards.
bool MakeFolder(const std::string& path);
bool IsFolder(const std::string& path);

// Gives the finished file `from` the name `to` only when nothing is called
// `to`, in one step, so that a file another copy created meanwhile is never
// replaced. `from` is gone afterwards in every case. *existed tells that
// `to` was already there (the result is then true: the name is taken).
bool PublishNoReplace(const std::string& from, const std::string& to, bool* existed,
                      int* os_error = nullptr);

// Renames `from` over `to` in one step and makes the rename durable.
bool ReplaceFile(const std::string& from, const std::string& to, int* os_error = nullptr);

// Makes `to` a copy of the file `from` as it is now, replacing `to` in one
// step: a second name for the same file where the file system allows it,
// else a copy of the bytes written under a temporary name and renamed.
bool BackUpFile(const std::string& from, const std::string& to, int* os_error = nullptr);

// Names of the regular files in `folder` whose names start with `prefix`
// and end with `suffix` (letters compared without regard to case), sorted.
std::vector<std::string> ListFiles(const std::string& folder, const std::string& prefix,
                                   const std::string& suffix);

enum class RemoveResult { kRemoved, kInUse, kFailed };
// Removes the file unless another open holds it: it is first opened
// exclusively (refused with a sharing violation while anyone, in this
// process or another, has it open) and removed while held.
RemoveResult RemoveUnusedFile(const std::string& path);

// The calling process's id, for temporary file names.
int ProcessId();

}  // namespace tornel::data
