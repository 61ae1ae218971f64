// Helpers of the print tests: Windows-1250 text from UTF-8 literals, temp
// folders, running the PDF checkers, and reading content streams back.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "print/printer.h"
#include "runtime/text.h"

namespace tornel::print::test {

inline std::string Cp(std::string_view utf8) {
  std::string out;
  EXPECT_TRUE(runtime::Utf8ToCp1250(utf8, &out)) << utf8;
  return out;
}

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "tornel-print-XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data()) ? tmpl : "";
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ec);
    std::filesystem::remove_all(path_, ec);
  }
  std::string File(const std::string& name) const { return path_ + "/" + name; }
  const std::string& path() const { return path_; }
  std::vector<std::string> Names() const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(path_)) out.push_back(e.path().filename().string());
    return out;
  }

 private:
  std::string path_;
};

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

struct CommandResult {
  int status = -1;
  std::string out;  // standard output and standard error
};

// Runs a shell command line; its output and status.
inline CommandResult RunCommand(const std::string& command) {
  CommandResult r;
  FILE* p = ::popen((command + " 2>&1").c_str(), "r");
  if (p == nullptr) return r;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  int st = ::pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

inline bool HaveTool(const std::string& name) { return RunCommand("command -v " + name).status == 0; }

#define REQUIRE_TOOL(name) \
  if (!::tornel::print::test::HaveTool(name)) GTEST_SKIP() << name << " is not installed (tools/install-deps installs it)"

// Options that make the output the same bytes on every run.
inline PdfOptions FixedOptions() {
  PdfOptions o;
  o.creation_date = "D:20240131120000";
  return o;
}

// The decompressed data of every stream of a PDF, in file order.
inline std::vector<std::string> Streams(const std::string& pdf) {
  std::vector<std::string> out;
  size_t at = 0;
  while ((at = pdf.find("stream\r\n", at)) != std::string::npos) {
    size_t dict = pdf.rfind("<<", at);
    size_t end = pdf.find("\r\nendstream", at);
    if (end == std::string::npos) break;
    std::string raw = pdf.substr(at + 8, end - at - 8);
    if (pdf.substr(dict, at - dict).find("/FlateDecode") != std::string::npos) {
      std::string plain(raw.size() * 20 + 1024, '\0');
      uLongf len = plain.size();
      if (uncompress(reinterpret_cast<Bytef*>(plain.data()), &len, reinterpret_cast<const Bytef*>(raw.data()),
                     raw.size()) == Z_OK) {
        plain.resize(len);
        raw = plain;
      }
    }
    out.push_back(raw);
    at = end + 11;  // past "\r\nendstream", whose tail would read as the next "stream\r\n"
  }
  return out;
}

}  // namespace tornel::print::test
