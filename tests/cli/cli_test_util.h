// Helpers of the tornel-db tests: a temporary folder, whole-file bytes, the
// tool run as a child process, and a small CSV reader to check its output.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace tornel::cli::test {

// A folder under the system's temporary folder, removed with its contents.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "tornel-cli-XXXXXX").string();
    path_ = mkdtemp(tmpl.data()) ? tmpl : std::string();
  }
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteBytes(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline uint32_t Le32(const std::string& b, size_t at) {
  auto u = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(b.at(at + i))); };
  return u(0) | u(1) << 8 | u(2) << 16 | u(3) << 24;
}
inline uint32_t Le16(const std::string& b, size_t at) {
  return static_cast<uint32_t>(static_cast<unsigned char>(b.at(at))) |
         static_cast<uint32_t>(static_cast<unsigned char>(b.at(at + 1))) << 8;
}

struct RunResult {
  int status = -1;  // exit status; 128 + signal number when killed
  std::string out, err;
  bool timed_out = false;  // killed after the time limit of Finish()
};

// tornel-db running as a child process, its standard input a pipe the test
// writes to, its output collected by Finish().
class Tool {
 public:
  explicit Tool(const std::vector<std::string>& args) {
    int in[2], out[2], err[2];
    if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) std::abort();
    std::vector<std::string> argv_s{TORNEL_DB_EXE};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& s : argv_s) argv.push_back(s.data());
    argv.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      signal(SIGPIPE, SIG_DFL);
      dup2(in[0], 0);
      dup2(out[1], 1);
      dup2(err[1], 2);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    close(err[1]);
    in_ = in[1], out_ = out[0], err_ = err[0];
    // A child that exits before reading its input must not kill the test.
    signal(SIGPIPE, SIG_IGN);
  }
  ~Tool() {
    if (pid_ > 0) Finish();
  }

  // Writes to the child's standard input (while collecting its output).
  void Write(std::string_view data) { Pump(data, /*until_exit=*/false); }
  void CloseInput() {
    if (in_ >= 0) close(in_);
    in_ = -1;
  }
  // Closes the input, reads all output and waits for the child; a child
  // still running after `limit` is killed (SIGKILL) and marked timed out.
  RunResult Finish(std::chrono::milliseconds limit = std::chrono::hours(1)) {
    CloseInput();
    deadline_ = std::chrono::steady_clock::now() + limit;
    Pump({}, /*until_exit=*/true);
    int st = 0;
    while (waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    result_.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return result_;
  }

 private:
  void Pump(std::string_view data, bool until_exit) {
    while (!data.empty() || (until_exit && (out_ >= 0 || err_ >= 0))) {
      pollfd fds[3] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}, {data.empty() ? -1 : in_, POLLOUT, 0}};
      int wait_ms = -1;
      if (until_exit && !result_.timed_out) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
          kill(pid_, SIGKILL);  // its pipes close as it dies
          result_.timed_out = true;
        } else {
          wait_ms = static_cast<int>(std::min<int64_t>(left.count(), 1000));
        }
      }
      if (poll(fds, 3, wait_ms) < 0) continue;
      Drain(fds[0], &out_, &result_.out);
      Drain(fds[1], &err_, &result_.err);
      if (fds[2].revents & (POLLOUT | POLLERR | POLLHUP)) {
        ssize_t n = write(in_, data.data(), data.size());
        if (n < 0 && errno != EINTR && errno != EAGAIN) data = {};  // the child stopped reading
        if (n > 0) data.remove_prefix(static_cast<size_t>(n));
      }
    }
  }
  static void Drain(const pollfd& p, int* fd, std::string* to) {
    if (!(p.revents & (POLLIN | POLLHUP | POLLERR))) return;
    char buf[65536];
    ssize_t n = read(*fd, buf, sizeof buf);
    if (n > 0) {
      to->append(buf, static_cast<size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      close(*fd);
      *fd = -1;
    }
  }

  pid_t pid_ = -1;
  int in_ = -1, out_ = -1, err_ = -1;
  std::chrono::steady_clock::time_point deadline_ = std::chrono::steady_clock::time_point::max();
  RunResult result_;
};

inline RunResult RunTool(const std::vector<std::string>& args, std::string_view input = {}) {
  Tool t(args);
  t.Write(input);
  return t.Finish();
}

// RunTool for input that may make the tool hang: killed after `limit`.
inline RunResult RunToolWithin(std::chrono::milliseconds limit, const std::vector<std::string>& args) {
  Tool t(args);
  return t.Finish(limit);
}

// The lines of `s` without their line breaks.
inline std::vector<std::string> Lines(std::string_view s) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < s.size()) {
    size_t end = s.find('\n', start);
    if (end == std::string_view::npos) end = s.size();
    out.emplace_back(s.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// Parses CSV as RFC 4180 has it (CR LF or LF row ends); for checking output.
inline std::vector<std::vector<std::string>> ParseCsv(std::string_view s) {
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> row;
  std::string field;
  bool quoted = false, any = false;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (quoted) {
      if (c == '"' && i + 1 < s.size() && s[i + 1] == '"') {
        field += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        field += c;
      }
    } else if (c == '"') {
      quoted = any = true;
    } else if (c == ',') {
      row.push_back(std::move(field));
      field.clear();
      any = true;
    } else if (c == '\n' || (c == '\r' && i + 1 < s.size() && s[i + 1] == '\n')) {
      if (c == '\r') ++i;
      row.push_back(std::move(field));
      rows.push_back(std::move(row));
      field.clear();
      row.clear();
      any = false;
    } else {
      field += c;
      any = true;
    }
  }
  if (any || !field.empty()) {
    row.push_back(std::move(field));
    rows.push_back(std::move(row));
  }
  return rows;
}

// A small table written byte by byte as another program would leave it:
// NAME C 12, IZNOS N 8 2, DATUM D, PLACENO L; last update 01.07.2018.
//   1  "Đorđe", 12.50, 01.07.2018, "t"
//   2  deleted: "Obrisan", -1.00, empty date, blank logical
//   3  "  lead" (leading blanks), IZNOS overflowed ("********"), a damaged
//      date "2018O701", "y"
inline std::string HandBuiltTable() {
  auto desc = [](std::string_view name11, char type, int len, int dec) {
    std::string d(name11);
    d += type;
    d += std::string(4, '\0');
    d += static_cast<char>(len);
    d += static_cast<char>(dec);
    return d + std::string(14, '\0');
  };
  std::string t;
  t += std::string("\x03\x76\x07\x01", 4);   // version, 2018-07-01
  t += std::string("\x03\0\0\0", 4);         // 3 records
  t += std::string("\xA2\0\x1E\0", 4);       // header 162, record 30
  t += std::string(20, '\0');
  t += desc(std::string("NAME\0\0\0\0\0\0\0", 11), 'C', 12, 0);
  t += desc(std::string("IZNOS\0\0\0\0\0\0", 11), 'N', 8, 2);
  t += desc(std::string("DATUM\0\0\0\0\0\0", 11), 'D', 8, 0);
  t += desc(std::string("PLACENO\0\0\0\0", 11), 'L', 1, 0);
  t += std::string("\x0D\0", 2);
  auto record = [](std::string_view flag, std::string_view name, std::string_view iznos,
                   std::string_view datum, std::string_view placeno) {
    std::string r = std::string(flag) + std::string(name) + std::string(12 - name.size(), ' ');
    return r + std::string(iznos) + std::string(datum) + std::string(placeno);
  };
  t += record(" ", "\xD0" "or" "\xF0" "e", "   12.50", "20180701", "t");
  t += record("*", "Obrisan", "   -1.00", "        ", " ");
  t += record(" ", "  lead", "********", "2018O701", "y");
  t += "\x1A";
  return t;
}

// Number of lines in `s` (a final line without a line break counts).
inline int LineCount(std::string_view s) {
  int n = 0;
  for (char c : s) n += c == '\n';
  return n + (!s.empty() && s.back() != '\n');
}

}  // namespace tornel::cli::test
