// Engine errors and damaged table and order headers in plain words, for one
// message line "FILE: cause".
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "cli/tornel_db.h"
#include "storage/ntx.h"

namespace tornel::cli {

namespace rt = runtime;

namespace {

// The corruption sub-code of an order whose keys no longer match the table.
constexpr int kOrderOutOfStep = 1210;

// Little-endian 16-bit value, as the table and order headers store it.
uint32_t Get16(const uint8_t* p) { return static_cast<uint32_t>(p[0] | p[1] << 8); }

std::string Hex(unsigned v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "0x%02X", v);
  return buf;
}

// A type letter or name byte as shown: the letter, or its code.
std::string ShowByte(uint8_t b) {
  // Printable ASCII other than the space shows as the letter; anything else, the space included,
  // shows as its hex code, e.g. 0x00.
  if (b >= 0x21 && b < 0x7F) return "'" + std::string(1, static_cast<char>(b)) + "'";
  return Hex(b);
}

bool IsFolder(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Reads up to n bytes at offset; returns how many were read.
size_t ReadSome(int fd, uint64_t offset, uint8_t* buf, size_t n) {
  // Stops at the end of the file or at the first error and returns the short count; callers zero
  // the buffer first, so unread bytes stay zero.
  size_t done = 0;
  while (done < n) {
    ssize_t r = ::pread(fd, buf + done, n - done, static_cast<off_t>(offset + done));
    if (r <= 0) break;
    done += static_cast<size_t>(r);
  }
  return done;
}

std::string OpenCause(const rt::Error& e, const ErrorContext& ctx) {
  // Sub-code 1002 is taken to mean that the memo file, not the table, failed to open, and the
  // message says so.
  bool memo = e.sub_code == 1002;
  std::string what = memo ? "cannot open the memo file of " + ctx.table + ": " : "";
  switch (e.os_code) {
    case rt::kOsFileNotFound:
      return memo ? "the memo file of " + ctx.table + " is missing" : "no such file";
    case rt::kOsSharingViolation:
      // ctx.exclusive marks commands that open the table alone, so the message names the command
      // that needs it.
      if (ctx.exclusive)
        return what + "the table is in use by another program (sharing violation); " + ctx.command +
               " needs it alone";
      return what + "another program has the table open alone (sharing violation)";
    case rt::kOsAccessDenied:
      // Access denied is checked against stat first, so that a folder named as the table is
      // reported as a folder.
      if (IsFolder(e.file_name)) return "is a folder, not a table";
      return what + "permission denied";
    default:
      // The "cannot open: " prefix is added only when there is no memo prefix already.
      return what + (what.empty() ? "cannot open: " : "") + DescribeOsCode(e.os_code);
  }
}

// Empty when the command has set no position; otherwise e.g. " at record 12", placed after the
// kind of error.
std::string Where(const ErrorContext& ctx) { return ctx.where.empty() ? "" : " at " + ctx.where; }

// What is wrong with the field descriptors `desc` (up to the 0x0D that
// ends them) given the record length; empty when nothing is.
std::string DiagnoseDescriptors(const std::vector<uint8_t>& desc, uint32_t rec_len) {
  // Each descriptor takes 32 bytes; a partial one at the end is ignored.
  const size_t n = desc.size() / 32;
  // The sum starts at 1 for the deletion flag that leads every record.
  uint32_t sum = 1;
  size_t fields = 0;
  for (size_t i = 0; i < n; ++i) {
    const uint8_t* d = desc.data() + 32 * i;
    // 0x0D ends the descriptors before n is reached.
    if (d[0] == 0x0D) break;
    size_t name_len = 0;
    while (name_len < 10 && d[name_len]) ++name_len;
    std::string name = ToUtf8(std::string_view(reinterpret_cast<const char*>(d), name_len));
    std::string which = "field " + std::to_string(i + 1) + (name.empty() ? "" : " (" + name + ")");
    if (name.empty()) return "damaged header: field " + std::to_string(i + 1) + " has no name";
    // Byte 16 is the length; a C field also uses byte 17 as the high byte, so a character field
    // can be up to 65535 bytes long.
    uint32_t len = d[16];
    switch (d[11]) {
      case 'C': len = Get16(d + 16); break;
      case 'N': break;
      case 'D':
      case 'L':
      case 'M': {
        uint32_t want = d[11] == 'D' ? 8 : d[11] == 'L' ? 1 : 10;
        if (len != want)
          return "damaged header: " + which + " of type " + std::string(1, static_cast<char>(d[11])) +
                 " has length " + std::to_string(len) + ", not " + std::to_string(want);
        break;
      }
      default:
        return "unknown field type " + ShowByte(d[11]) + " of " + which;
    }
    if (len == 0) return "damaged header: " + which + " has length 0";
    sum += len;
    ++fields;
  }
  if (fields == 0) return "damaged header: no fields";
  // Example: a C field of 10 and an N field of 5 sum to 16 with the flag, so the header must give
  // a record length of 16.
  if (sum != rec_len)
    return "damaged header: the fields take " + std::to_string(sum) +
           " bytes per record (deletion flag included) but the header gives a record length of " +
           std::to_string(rec_len);
  return "";
}

// What makes the first bytes `h` of a file of `size` bytes (`got` of them
// read) no order header, as the engine judges it; empty when they are one.
std::string OrderHeaderFault(const uint8_t* h, size_t got, uint64_t size) {
  // The empty file is told apart first, since its zero-filled buffer would fail every later test
  // as well.
  if (size == 0) return "the file is empty";
  if (got < storage::kNtxHeaderRead)
    return "the file ends after " + std::to_string(got) + " bytes, inside the header";
  // Little-endian 16-bit header values: flags at 0, item size at 12, key length at 14, keys per
  // page at 18 and its half at 20.
  uint32_t flags = Get16(h), item = Get16(h + 12), key_len = Get16(h + 14), max = Get16(h + 18),
           half = Get16(h + 20);
  char hex[8];
  std::snprintf(hex, sizeof hex, "0x%04X", flags);
  // At least one of the two bits in the mask must be set.
  if (!(flags & 0x0006)) return std::string("its flags (") + hex + ") are not those of an index";
  if (key_len < 1 || key_len > 256)
    return "key length " + std::to_string(key_len) + " (an index key has 1 to 256 bytes)";
  // Each item is the key plus 8 bytes; e.g. a key of 10 bytes needs an item size of 18.
  if (item != key_len + 8)
    return "item size " + std::to_string(item) + " does not match the key length " + std::to_string(key_len) +
           " (it is the key length + 8)";
  // A page needs 2 bytes per key, plus 4, plus max + 1 items. Example: key 10, item 18, half 20,
  // max 40 takes 80 + 4 + 41 × 18 = 822 bytes, which must not exceed kNtxPage.
  if (half < 1 || max != 2 * half || 2 * max + 4 + (max + 1) * item > storage::kNtxPage)
    return std::to_string(max) + " keys per page (half: " + std::to_string(half) + ") of " +
           std::to_string(key_len) + " bytes do not fit a page of " + std::to_string(storage::kNtxPage) +
           " bytes";
  return "";
}

// Reads the order header of `path`; false with *why when the file cannot be read.
bool ReadOrderHeader(const std::string& path, uint8_t* h, size_t* got, uint64_t* size, std::string* why) {
  // Only a failed open returns false; a short or failing read still returns true, and *got tells
  // how much arrived.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *why = std::strerror(errno);
    return false;
  }
  struct stat st;
  *size = ::fstat(fd, &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
  std::memset(h, 0, storage::kNtxHeaderRead);
  *got = ReadSome(fd, 0, h, storage::kNtxHeaderRead);
  ::close(fd);
  return true;
}

// A text of the header: `max` bytes at `at`, up to the first 0x00.
std::string HeaderText(const uint8_t* h, size_t at, size_t max) {
  // strnlen keeps a text that has no 0x00 within its max bytes.
  const char* p = reinterpret_cast<const char*>(h + at);
  return std::string(p, strnlen(p, max));
}

}  // namespace

std::string DescribeOsCode(int os) {
  switch (os) {
    case 0: return "unknown cause";
    case rt::kOsFileNotFound: return "no such file";
    case rt::kOsPathNotFound: return "no such folder";
    case rt::kOsTooManyOpen: return "too many open files";
    case rt::kOsAccessDenied: return "permission denied";
    case rt::kOsInvalidHandle: return "the file is not open for that";
    case rt::kOsSharingViolation: return "in use by another program (sharing violation)";
    case rt::kOsLockViolation: return "locked by another program";
    case rt::kOsHandleEof: return "the file ends early (truncated)";
    case rt::kOsFileExists: return "the file already exists";
    case rt::kOsInvalidParameter: return "invalid argument";
    case rt::kOsDiskFull: return "the disk is full";
    case rt::kOsNameTooLong: return "the name is too long";
    default:
      // Codes without a counterpart carry 1000 + errno.
      if (os > 1000) return std::strerror(os - 1000);
      // Codes of 1000 and below that have no case here are shown as numbers.
      return "operating-system error " + std::to_string(os);
  }
}

std::string DiagnoseHeader(const std::string& path) {
  // All reads are done, and the descriptor closed, before any check, so every return below works
  // from h, desc and size.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "cannot read the header: " + std::string(std::strerror(errno));
  struct stat st;
  uint64_t size = ::fstat(fd, &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
  uint8_t h[32] = {};
  size_t got = ReadSome(fd, 0, h, sizeof h);
  std::vector<uint8_t> desc;
  uint32_t hdr_len = Get16(h + 8), rec_len = Get16(h + 10);
  // Descriptors fill the header after its first 32 bytes, so a header under 64 bytes has room for
  // none. Example: hdr_len 97 gives (97 - 32) / 32 = 2 descriptors.
  uint32_t n = hdr_len >= 64 ? (hdr_len - 32) / 32 : 0;
  // Descriptors are read only after a full first 32 bytes; desc shrinks to what the file held,
  // which the check on its size below catches.
  if (got == 32 && n > 0) {
    desc.resize(32 * static_cast<size_t>(n));
    desc.resize(ReadSome(fd, 32, desc.data(), desc.size()));
  }
  ::close(fd);

  // The size is tested before the first byte, since the zeroed buffer of an empty file would
  // otherwise be called a non-table starting with 0x00.
  if (size == 0) return "empty file, not a table";
  if (h[0] != 0x03 && h[0] != 0x83)
    return "not a table (it starts with byte " + Hex(h[0]) + "; a table starts with 0x03 or 0x83)";
  // A short file that starts with a table's first byte is reported as truncated, not as a
  // non-table.
  if (got < 32)
    return "truncated header: the file ends after " + std::to_string(got) + " bytes, inside the first 32";
  if (n == 0) return "damaged header: header length " + std::to_string(hdr_len) + " leaves no room for a field";
  if (rec_len < 2) return "damaged header: record length " + std::to_string(rec_len);
  if (desc.size() < 32 * static_cast<size_t>(n))
    return "truncated header: the file ends at byte " + std::to_string(size) +
           ", inside the field descriptors (the header is " + std::to_string(hdr_len) + " bytes long)";
  if (size < hdr_len)
    return "truncated header: the file ends at byte " + std::to_string(size) + ", before the end of the " +
           std::to_string(hdr_len) + "-byte header";
  if (std::string why = DiagnoseDescriptors(desc, rec_len); !why.empty()) return why;
  // Reached when every check here passes.
  return "not a table or its header is damaged";
}

std::string ExplainError(const rt::Error& e, const ErrorContext& ctx) {
  std::string file = e.file_name.empty() ? ctx.table : e.file_name;
  std::string cause;
  switch (e.gen_code) {
    case rt::kEgOpen: cause = OpenCause(e, ctx); break;
    case rt::kEgCorruption:
      // A corruption error is put on an order only when the file's header passes OrderHeaderFault;
      // any other file, the table included, gets the table-header diagnosis.
      if (!LooksLikeOrderFile(file)) {
        cause = DiagnoseHeader(file);
      } else if (e.sub_code == kOrderOutOfStep) {
        cause = "damaged index: the old key of a changed record is not in it (reindex rebuilds it)";
      } else {
        cause = "damaged index: its pages cannot be followed (check lists the faults; reindex rebuilds it)";
      }
      break;
    case rt::kEgCreate:
      cause = "cannot create the file: " +
              (e.os_code == rt::kOsFileNotFound ? "its folder does not exist" : DescribeOsCode(e.os_code));
      break;
    case rt::kEgRead:
      // Without an operating-system code the read worked but found the
      // data cut short: a memo text without its end.
      cause = "read error" + Where(ctx) + ": " +
              (e.os_code == 0 ? "the data runs past the end of the file (damaged)" : DescribeOsCode(e.os_code));
      break;
    case rt::kEgWrite: cause = "write error" + Where(ctx) + ": " + DescribeOsCode(e.os_code); break;
    case rt::kEgAppendLock:
      // A lock violation is told as another program holding the lock; other codes get their
      // description.
      cause = "cannot lock a new record for appending" +
              std::string(e.os_code == rt::kOsLockViolation ? " (another program holds its lock)"
                                                            : ": " + DescribeOsCode(e.os_code));
      break;
    // For these two, e.operation holds the field name, converted for display.
    case rt::kEgDataType: cause = "field " + ToUtf8(e.operation) + " cannot take that value"; break;
    case rt::kEgDataWidth: cause = "the value does not fit field " + ToUtf8(e.operation); break;
    case rt::kEgReadonly: cause = "the table is open read-only"; break;
    case rt::kEgShared: cause = ctx.command + " needs the table opened alone"; break;
    case rt::kEgUnlocked: cause = "a record was changed without its lock"; break;
    case rt::kEgArg: cause = "bad field list"; break;
    case rt::kEgLock:
      // Sub-code 1035 is reported as the index lock being held by another program; any other
      // sub-code by its operating-system cause.
      cause = e.sub_code == 1035 ? "cannot lock the index: another program holds its lock"
                                 : "cannot lock the index: " + DescribeOsCode(e.os_code);
      break;
    default: cause = rt::DescribeError(e); break;
  }
  return file + ": " + cause;
}

bool LooksLikeOrderFile(const std::string& path) {
  uint8_t h[storage::kNtxHeaderRead];
  size_t got = 0;
  uint64_t size = 0;
  std::string why;
  // A file that cannot be opened counts as no order file.
  return ReadOrderHeader(path, h, &got, &size, &why) && OrderHeaderFault(h, got, size).empty();
}

std::string DiagnoseOrderHeader(const std::string& path, storage::Table& t) {
  uint8_t h[storage::kNtxHeaderRead];
  size_t got = 0;
  uint64_t size = 0;
  std::string why;
  if (!ReadOrderHeader(path, h, &got, &size, &why)) return "cannot read the header: " + why;
  why = OrderHeaderFault(h, got, size);
  if (!why.empty()) return "not an index file: " + why;
  // The expressions are compiled against the table's fields, so a key naming a field the table
  // lacks is reported with the compiler's message.
  TableScope scope(t);
  // The key text is read from offset 22 and the FOR condition from 282, each up to 256 bytes.
  std::string error, key = HeaderText(h, 22, 256), cond = HeaderText(h, 282, 256);
  auto misfit = [&](const char* what, const std::string& text) {
    return std::string("the ") + what + " '" + ToUtf8(text) + "' does not fit " + t.path() + ": " + ToUtf8(error);
  };
  if (!runtime::Expr::Compile(key, scope, &error)) return misfit("key expression", key);
  // An empty condition means the order has no FOR clause, and it is not compiled.
  if (!cond.empty() && !runtime::Expr::Compile(cond, scope, &error)) return misfit("FOR condition", cond);
  return "not an index file, or its header is damaged";
}

std::string ExplainOrderError(const rt::Error& e, const std::string& order, storage::Table& t) {
  std::string file = e.file_name.empty() ? order : e.file_name;
  std::string cause;
  switch (e.gen_code) {
    case rt::kEgOpen:
      switch (e.os_code) {
        case rt::kOsSharingViolation:
          cause = "another program has the index open alone (sharing violation)";
          break;
        case rt::kOsAccessDenied:
          cause = IsFolder(file) ? "is a folder, not an index file" : "permission denied";
          break;
        default: cause = DescribeOsCode(e.os_code); break;
      }
      break;
    case rt::kEgCorruption: cause = DiagnoseOrderHeader(file, t); break;
    case rt::kEgLimit: cause = "a table takes at most " + std::to_string(storage::kMaxOrders) + " orders"; break;
    // Other errors go to ExplainError with no command given; it names e.file_name or, when that is
    // empty, the table's path rather than the order.
    default: return ExplainError(e, ErrorContext{t.path(), "", false, ""});
  }
  return file + ": " + cause;
}

}  // namespace tornel::cli
