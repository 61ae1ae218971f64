/*
 * Runs sign-update. It reads the whole file, signs its bytes with the private key, and writes the
 * signature beside it through a temporary file. Only then does it check the signature against the
 * built-in update key, and a mismatch produces only a warning. Failures go to `err` with status 1,
 * and a wrong argument count gives 2.
 */
#include "maintenance/sign_command.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "maintenance/signature.h"

namespace tornel::maintenance {

namespace {

// An empty file yields an empty string and true. False comes only when the file cannot be opened
// or a read sets badbit.
bool ReadFile(const std::string& path, std::string* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

// Writes `bytes` beside `path` and renames it over `path`.
bool WriteReplacing(const std::string& path, const std::string& bytes) {
  // mkstemp fills in the XXXXXX, and the file sits in the same folder so that rename can replace
  // the target in one step.
  std::string tmp = path + ".XXXXXX";
  int fd = mkstemp(tmp.data());
  if (fd < 0) return false;
  bool ok = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) &&
            fchmod(fd, 0644) == 0 && fsync(fd) == 0;
  // close runs even after a failed write, and its own failure also counts.
  ok = ::close(fd) == 0 && ok;
  // On any failure the temporary file is removed and an existing signature file is left untouched.
  if (ok && ::rename(tmp.c_str(), path.c_str()) == 0) return true;
  ::unlink(tmp.c_str());
  return false;
}

}  // namespace

int SignUpdateCommand(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
  if (args.size() != 2) {
    std::fprintf(err, "usage: tornel sign-update KEY.pem FILE\n");
    return 2;
  }
  const std::string& key = args[0];
  const std::string& file = args[1];
  std::string data;
  if (!ReadFile(file, &data)) {
    std::fprintf(err, "tornel: cannot read %s: %s\n", file.c_str(), std::strerror(errno));
    return 1;
  }
  std::string signature, why;
  if (!SignEd25519(key, data, &signature, &why)) {
    std::fprintf(err, "tornel: %s\n", why.c_str());
    return 1;
  }
  const std::string sig_file = file + ".sig";
  if (!WriteReplacing(sig_file, signature)) {
    std::fprintf(err, "tornel: cannot write %s: %s\n", sig_file.c_str(), std::strerror(errno));
    return 1;
  }
  std::fprintf(out, "%s: signed\n", sig_file.c_str());
  // A key that does not match still exits 0, since settings may name another public key.
  if (!VerifyEd25519(kUpdatePublicKeyPem, data, signature))
    std::fprintf(err,
                 "tornel: note: KEY is not the update key built into the program; only programs whose "
                 "settings name its public key (FTP/JavniKljuc) will accept this update\n");
  return 0;
}

}  // namespace tornel::maintenance
