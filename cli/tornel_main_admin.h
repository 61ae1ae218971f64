// The administrators' commands of tornel, run without windows in the
// working folder. Output is UTF-8; messages are the program's (Serbian).
//
//   tornel archive --to DIR   the data archive of the maintenance window,
//                             written into DIR (which must lie outside the
//                             working folder and the program's folder);
//                             records the archive date. Exit 1 with the
//                             message when no sound archive was made or
//                             the working folder has no Data folder.
//   tornel reindex            deletes every index file of Data/NTX and
//                             builds them again, table by table. Exit 1
//                             when another running copy kept some, or
//                             held a table alone so that its index files
//                             could not be built.
//   tornel unzip ARCHIVE.zip  extracts every entry into the working folder,
//                             listing the entries left out as unsafe. Exit
//                             1 when the archive cannot be read, an entry
//                             fails, or entries were left out.
#pragma once

#include <string>
#include <vector>

namespace tornel::cli {

// `args` are the arguments after the command's name.
int ArchiveCommand(const std::vector<std::string>& args);
int ReindexCommand(const std::vector<std::string>& args);
int UnzipCommand(const std::vector<std::string>& args);

}  // namespace tornel::cli
