// `tornel sign-update KEY FILE`: the maker signs a program update before
// publishing it beside the update on the FTP server.
//
// KEY is a PEM file with an Ed25519 private key
// (`openssl genpkey -algorithm ed25519 -out KEY`). Writes FILE + ".sig",
// the 64-byte signature over FILE's bytes (replacing an older one), and
// checks it against the update key the program carries; a key that does not
// match it is reported, since programs would refuse the update.
//
// Exit status: 0 written; 1 the key or the file cannot be read or the
// signature cannot be written (the reason on `err`); 2 wrong arguments.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace tornel::maintenance {

// REQUIRES: `args` are the arguments after "sign-update".
int SignUpdateCommand(const std::vector<std::string>& args, std::FILE* out = stdout, std::FILE* err = stderr);

}  // namespace tornel::maintenance
