// Helpers of the storage tests: a temporary folder, an error handler that
// records what it is given, whole-file bytes, and a second station running
// in a forked process.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "runtime/error.h"

namespace tornel::storage::test {

using runtime::Error;
using runtime::ErrorAction;

// A folder under the system's temporary folder, removed with its contents.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "tornel-st-XXXXXX").string();
    path_ = mkdtemp(tmpl.data()) ? tmpl : std::string();
  }
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Installs itself as the error handler for its lifetime; keeps every error
// raised and answers `answer` (kDefault unless told otherwise).
class ErrorRecorder {
 public:
  explicit ErrorRecorder(ErrorAction answer = ErrorAction::kDefault)
      : answer_(answer), scope_([this](Error& e) {
          errors.push_back(e);
          return answer_;
        }) {}

  void set_answer(ErrorAction a) { answer_ = a; }
  bool empty() const { return errors.empty(); }
  void clear() { errors.clear(); }
  const Error& last() const { return errors.back(); }
  // True when an error with this general and sub code was raised.
  bool Saw(int gen, int sub) const {
    for (const Error& e : errors)
      if (e.gen_code == gen && e.sub_code == sub) return true;
    return false;
  }

  std::vector<Error> errors;

 private:
  ErrorAction answer_;
  runtime::ScopedErrorHandler scope_;
};

inline std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Overwrites and then cuts the file rather than emptying it first: ext4
// flushes a file emptied and rewritten when it is closed, which makes tests
// that rewrite a file thousands of times wait on the disk.
inline void WriteBytes(const std::string& path, const std::string& bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  ASSERT_GE(fd, 0) << path;
  EXPECT_EQ(::pwrite(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
  EXPECT_EQ(::ftruncate(fd, static_cast<off_t>(bytes.size())), 0);
  ::close(fd);
}

inline uint32_t Le32(const std::string& b, size_t at) {
  return static_cast<uint32_t>(static_cast<uint8_t>(b[at])) |
         static_cast<uint32_t>(static_cast<uint8_t>(b[at + 1])) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(b[at + 2])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(b[at + 3])) << 24;
}

// Another station in a child process. The body runs in the child with the
// channel to the parent and its return value becomes the exit code; the two
// sides sequence their steps by sending single bytes.
//
// Fork before the parent opens the files the child uses: a child inherits
// the parent's open files, and an open-file-description lock lives until the
// last descriptor of it is closed.
class ChildStation {
 public:
  class Channel {
   public:
    Channel(int in, int out) : in_(in), out_(out) {}
    void Send(char c) const { (void)!::write(out_, &c, 1); }
    // The next byte from the other side; 0 when it has gone.
    char Receive() const {
      char c = 0;
      return ::read(in_, &c, 1) == 1 ? c : 0;
    }

   private:
    int in_, out_;
  };

  explicit ChildStation(std::function<int(const Channel&)> body) {
    int to_child[2], to_parent[2];
    if (::pipe(to_child) != 0 || ::pipe(to_parent) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(to_child[1]);
      ::close(to_parent[0]);
      int rc = 99;
      try {
        runtime::SetErrorHandler([](Error&) { return ErrorAction::kDefault; });
        rc = body(Channel(to_child[0], to_parent[1]));
      } catch (...) {
        rc = 98;
      }
      ::_exit(rc);  // no destructors, no test framework shutdown in the child
    }
    ::close(to_child[0]);
    ::close(to_parent[1]);
    channel_ = Channel(to_parent[0], to_child[1]);
    in_ = to_parent[0];
    out_ = to_child[1];
  }
  ~ChildStation() {
    if (pid_ > 0 && !waited_) Wait();
  }

  bool started() const { return pid_ > 0; }
  void Send(char c) const { channel_.Send(c); }
  char Receive() const { return channel_.Receive(); }
  // Closes the channel and returns the child's exit code.
  int Wait() {
    ::close(out_);
    ::close(in_);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    waited_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

 private:
  pid_t pid_ = -1;
  bool waited_ = false;
  int in_ = -1, out_ = -1;
  Channel channel_{-1, -1};
};

}  // namespace tornel::storage::test
