// Opens arbitrary bytes as a table file, with more arbitrary bytes as its
// memo file, and reads everything the engine can read from them: every field
// of every record forwards, some backwards, memo lengths and the information
// codes. A crash, a hang or a read out of bounds is a fault of the engine.
//
// Input layout:
//   0   1   flags: bit 0 open shared, bit 1 the handler answers abort
//               (FatalError is caught) instead of default
//   1   2   length of the table file, little-endian (cut to what follows)
//   3   n   the table file
//   3+n     the memo file, when anything is left (otherwise there is none)
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "runtime/error.h"
#include "storage/dbf.h"

namespace {

namespace rt = tornel::runtime;
namespace st = tornel::storage;

const std::string& Dir() {
  static const std::string dir = [] {
    char tmpl[] = "/tmp/tornel-dbf-fuzz-XXXXXX";
    const char* d = mkdtemp(tmpl);
    return std::string(d ? d : "/tmp");
  }();
  return dir;
}

// Overwrites, then cuts: ext4 flushes a file that was emptied and rewritten
// when it is closed, which would make every run wait on the disk.
void WriteFile(const std::string& path, const uint8_t* data, size_t size) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return;
  if (size) (void)!pwrite(fd, data, size, 0);
  (void)!ftruncate(fd, static_cast<off_t>(size));
  close(fd);
}

// Reads every field of the current record.
void ReadRecord(st::Table& t) {
  t.Deleted();
  t.RecordBytes();
  for (int f = 0; f < t.FieldCount(); ++f) {
    t.GetValue(f);
    t.GetMemoLength(f);
    t.FieldBytes(f);
  }
}

void Walk(st::Table& t) {
  constexpr int kMaxRecords = 500;  // a damaged count may claim billions
  int n = 0;
  for (t.GoTop(); !t.Eof() && n < kMaxRecords; t.Skip(1), ++n) ReadRecord(t);
  t.GoBottom();
  for (n = 0; !t.Bof() && !t.Eof() && n < 20; t.Skip(-1), ++n) ReadRecord(t);
  t.GoTo(t.RecCount() + 1);
  ReadRecord(t);
  t.GoTo(0xFFFFFFFFu);
  ReadRecord(t);
  for (int code : {1, 2, 3, 4, 7, 8, 9, 20, 31, 32, 36, 101}) t.Info(code);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const uint8_t flags = data[0];
  size_t table_len = static_cast<size_t>(data[1]) | static_cast<size_t>(data[2]) << 8;
  data += 3;
  size -= 3;
  if (table_len > size) table_len = size;

  const std::string table = Dir() + "/t.dbf";
  const std::string memo = Dir() + "/t.dbt";
  WriteFile(table, data, table_len);
  if (size > table_len)
    WriteFile(memo, data + table_len, size - table_len);
  else
    unlink(memo.c_str());

  const rt::ErrorAction answer = flags & 2 ? rt::ErrorAction::kAbort : rt::ErrorAction::kDefault;
  rt::ScopedErrorHandler handler([answer](rt::Error&) { return answer; });
  st::TableOpenOptions opts;
  opts.shared = flags & 1;
  try {
    std::unique_ptr<st::Table> t = st::Table::Open(table, opts);
    if (!t) return 0;
    Walk(*t);
    t->Close();
  } catch (const rt::FatalError&) {
    // The handler ended the operation; the table was abandoned on the way out.
  }
  return 0;
}
