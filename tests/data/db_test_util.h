// Helpers of the database tests: a temporary working folder, small tables
// written and read through the engine, snapshots of a folder's files, and
// another running copy of the program in a forked process.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "runtime/error.h"
#include "runtime/value.h"
#include "storage/dbf.h"
#include "storage/file.h"
#include "storage/workarea.h"

namespace tornel::data::test {

namespace fs = std::filesystem;
using runtime::Value;

// A temporary folder that is the working folder while the object lives.
class WorkingFolder {
 public:
  WorkingFolder() {
    std::string tmpl = (fs::temp_directory_path() / "tornel-db-XXXXXX").string();
    path_ = mkdtemp(tmpl.data()) ? tmpl : std::string();
    old_ = fs::current_path();
    fs::current_path(path_);
  }
  ~WorkingFolder() {
    std::error_code ec;
    fs::current_path(old_, ec);
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  fs::path old_;
};

// Installs an error handler that records every error and defaults it.
class DefaultingHandler {
 public:
  DefaultingHandler()
      : scope_([this](runtime::Error& e) {
          errors.push_back(e);
          return runtime::ErrorAction::kDefault;
        }) {}
  std::vector<runtime::Error> errors;

 private:
  runtime::ScopedErrorHandler scope_;
};

inline std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Every regular file under `root` (relative path -> bytes).
inline std::map<std::string, std::string> Snapshot(const std::string& root) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file()) out[fs::relative(e.path(), root).string()] = ReadBytes(e.path().string());
  return out;
}

// Every folder and file name under `root`, relative, sorted.
inline std::vector<std::string> Names(const std::string& root) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) out.push_back(fs::relative(e.path(), root).string());
  std::sort(out.begin(), out.end());
  return out;
}

// One record to write: values by field name, and the deleted mark.
struct Rec {
  std::map<std::string, Value> values;
  bool deleted = false;
};

// Creates the table `path` with `fields` and the records `recs`.
inline void MakeTable(const std::string& path, const std::vector<storage::FieldSpec>& fields,
                      const std::vector<Rec>& recs) {
  ASSERT_TRUE(storage::Table::Create(path, fields)) << path;
  storage::TableOpenOptions o;
  o.shared = false;
  std::unique_ptr<storage::Table> t = storage::Table::Open(path, o);
  ASSERT_TRUE(t) << path;
  for (const Rec& r : recs) {
    ASSERT_TRUE(t->Append());
    for (const auto& [name, v] : r.values) {
      int f = t->FieldIndex(name);
      ASSERT_GE(f, 0) << name;
      t->PutValue(f, v);
    }
    if (r.deleted) t->Delete();
  }
  t->Close();
}

// A table as read back: field descriptions and records.
struct TableContents {
  std::vector<storage::FieldInfo> fields;
  std::vector<Rec> recs;

  // The value of field `name` in record `n` (0-based); nil when absent.
  Value Get(size_t n, const std::string& name) const {
    auto it = recs.at(n).values.find(name);
    return it == recs.at(n).values.end() ? Value() : it->second;
  }
};

inline TableContents ReadTable(const std::string& path) {
  TableContents c;
  storage::TableOpenOptions o;
  o.shared = true;
  o.read_only = true;
  std::unique_ptr<storage::Table> t = storage::Table::Open(path, o);
  EXPECT_TRUE(t) << path;
  if (!t) return c;
  c.fields = t->fields();
  for (uint32_t n = 1; n <= t->RecCount(); ++n) {
    t->GoTo(n);
    Rec r;
    r.deleted = t->Deleted();
    for (int f = 0; f < t->FieldCount(); ++f) r.values[t->fields()[f].name] = t->GetValue(f);
    c.recs.push_back(std::move(r));
  }
  t->Close();
  return c;
}

// "NAME T len dec" per field, to compare structures in one line.
inline std::vector<std::string> Describe(const std::vector<storage::FieldInfo>& fields) {
  std::vector<std::string> out;
  for (const auto& f : fields)
    out.push_back(f.name + " " + f.type + " " + std::to_string(f.len) + " " + std::to_string(f.dec));
  return out;
}

inline std::vector<std::string> Describe(const std::vector<storage::FieldSpec>& specs) {
  std::vector<std::string> out;
  for (const auto& s : specs) {
    std::string name;
    for (char c : s.name) name += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    int len = s.type == "D" ? 8 : s.type == "L" ? 1 : s.len;
    out.push_back(name + " " + s.type + " " + std::to_string(len) + " " + std::to_string(s.type == "N" ? s.dec : 0));
  }
  return out;
}

// Another running copy in a child process. The body runs in the child; it
// talks to the parent through single bytes and its result is the exit
// code. The child ends with _exit: no destructors, no test shutdown.
class Child {
 public:
  explicit Child(std::function<int(Child&)> body) {
    int to_child[2], to_parent[2];
    if (::pipe(to_child) != 0 || ::pipe(to_parent) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(to_child[1]);
      ::close(to_parent[0]);
      in_ = to_child[0];
      out_ = to_parent[1];
      int rc = 99;
      try {
        runtime::SetErrorHandler([](runtime::Error&) { return runtime::ErrorAction::kDefault; });
        rc = body(*this);
      } catch (...) {
        rc = 98;
      }
      ::_exit(rc);
    }
    ::close(to_child[0]);
    ::close(to_parent[1]);
    in_ = to_parent[0];
    out_ = to_child[1];
  }
  ~Child() {
    if (pid_ > 0 && !waited_) {
      ::kill(pid_, SIGKILL);
      Wait();
    }
  }

  bool started() const { return pid_ > 0; }
  void Send(char c) const { (void)!::write(out_, &c, 1); }
  // The next byte from the other side; 0 when it has gone.
  char Receive() const {
    char c = 0;
    return ::read(in_, &c, 1) == 1 ? c : 0;
  }
  void Kill() const { ::kill(pid_, SIGKILL); }
  // Closes the channel; the child's exit code, or 128 + signal.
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
};

// A child that opens `table` shared through the engine and holds it until
// the parent sends a byte (or goes away). Returns once the table is open.
inline std::unique_ptr<Child> HoldShared(const std::string& table) {
  auto child = std::make_unique<Child>([table](Child& self) {
    storage::TableOpenOptions o;
    o.shared = true;
    std::unique_ptr<storage::Table> t = storage::Table::Open(table, o);
    self.Send(t ? 'o' : 'x');
    self.Receive();
    return 0;
  });
  EXPECT_EQ(child->Receive(), 'o') << table;
  return child;
}

// A child that holds the file `path` open (shared, as the engine opens an
// index file) until the parent sends a byte.
inline std::unique_ptr<Child> HoldFile(const std::string& path) {
  auto child = std::make_unique<Child>([path](Child& self) {
    storage::File f;
    self.Send(f.Open(path, storage::FileMode{true, false}) ? 'o' : 'x');
    self.Receive();
    return 0;
  });
  EXPECT_EQ(child->Receive(), 'o') << path;
  return child;
}

}  // namespace tornel::data::test
