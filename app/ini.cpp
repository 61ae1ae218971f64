#include "app/ini.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <vector>

#include "app/locked_file.h"
#include "app/program.h"
#include "runtime/date.h"
#include "runtime/text.h"

namespace tornel::app {

namespace {

constexpr int kLockWaitMs = 10000;

// One line of the file as it was read: its bytes and its line end ("\r\n",
// "\n" or "" for a last line without one).
struct Line {
  std::string text;
  std::string eol;
};

enum class LineKind { kOther, kSection, kKey };

struct Parsed {
  LineKind kind = LineKind::kOther;
  std::string name;   // section name or key, trimmed
  std::string value;  // value of a key line, trimmed
};

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\0'; }

std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && IsBlank(s[b])) ++b;
  while (e > b && IsBlank(s[e - 1])) --e;
  return s.substr(b, e - b);
}

std::vector<Line> SplitLines(const std::string& bytes) {
  std::vector<Line> lines;
  size_t at = 0;
  while (at < bytes.size()) {
    size_t nl = bytes.find('\n', at);
    if (nl == std::string::npos) {
      lines.push_back({bytes.substr(at), ""});
      break;
    }
    size_t end = nl;
    std::string eol = "\n";
    if (end > at && bytes[end - 1] == '\r') {
      --end;
      eol = "\r\n";
    }
    lines.push_back({bytes.substr(at, end - at), eol});
    at = nl + 1;
  }
  return lines;
}

// "[name]" (a missing "]" takes the rest of the line), "key=value", or
// anything else (comments, blank lines, garbage), which is kept but ignored.
Parsed ParseLine(const std::string& text) {
  Parsed p;
  std::string t = Trim(text);
  if (t.empty() || t[0] == ';' || t[0] == '#') return p;
  if (t[0] == '[') {
    size_t close = t.find(']');
    p.kind = LineKind::kSection;
    p.name = Trim(t.substr(1, close == std::string::npos ? std::string::npos : close - 1));
    return p;
  }
  size_t eq = t.find('=');
  if (eq == std::string::npos) return p;
  p.kind = LineKind::kKey;
  p.name = Trim(t.substr(0, eq));
  p.value = Trim(t.substr(eq + 1));
  if (p.name.empty()) p.kind = LineKind::kOther;
  return p;
}

bool SameName(const std::string& a, const std::string& b) {
  return a.size() == b.size() && runtime::Upper(a) == runtime::Upper(b);
}

// Where a key lives: the index of its line, or of the last line of its
// section (to insert after), or neither.
struct Place {
  int key_line = -1;
  int section_end = -1;  // last non-blank line of the first matching section
};

Place Find(const std::vector<Line>& lines, const std::string& section, const std::string& key) {
  Place place;
  bool in_section = false;
  bool first_section_done = false;
  for (size_t i = 0; i < lines.size(); ++i) {
    Parsed p = ParseLine(lines[i].text);
    if (p.kind == LineKind::kSection) {
      if (in_section) first_section_done = true;
      in_section = SameName(p.name, section);
      if (in_section && !first_section_done) place.section_end = static_cast<int>(i);
      continue;
    }
    if (!in_section) continue;
    if (p.kind == LineKind::kKey && SameName(p.name, key)) {
      place.key_line = static_cast<int>(i);
      return place;
    }
    if (!first_section_done && !Trim(lines[i].text).empty()) place.section_end = static_cast<int>(i);
  }
  return place;
}

std::string IniPath(const std::string& file) {
  if (file.empty()) return IniFile();
  return ProgramDir() + "/" + file + ".ini";
}

// A file that cannot be read (a folder of that name, a read error) reads
// as missing; the stream library would throw from the middle of a read.
bool ReadFile(const std::string& path, std::string* out) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  out->clear();
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::close(fd);
      return n == 0;
    }
    out->append(buf, static_cast<size_t>(n));
  }
}

// A line break inside a value, key or section would split the line and
// could plant other keys; it is written as a blank.
std::string OneLine(std::string s) {
  for (char& c : s)
    if (c == '\r' || c == '\n') c = ' ';
  return s;
}

// The number of decimals the text of a number shows ("1.50" -> 2).
int DecimalsOf(const std::string& text) {
  size_t i = text.find_first_not_of(" \t");
  if (i == std::string::npos) return 0;
  if (text[i] == '-' || text[i] == '+') ++i;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
  if (i >= text.size() || text[i] != '.') return 0;
  int d = 0;
  for (++i; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) ++d;
  return d;
}

runtime::Value Convert(const std::string& text, const runtime::Value& def) {
  using runtime::Value;
  switch (def.type()) {
    case runtime::ValueType::kNumeric:
      return Value::Numeric(runtime::ParseNumber(text), -1, DecimalsOf(text));
    case runtime::ValueType::kDate: {
      bool ok = false;
      return Value::Date(runtime::ParseDate(text, &ok));
    }
    case runtime::ValueType::kLogical:
      return Value::Logical(text == ".T.");
    default:
      return Value::Character(text);
  }
}

}  // namespace

std::string IniText(const runtime::Value& v) {
  switch (v.type()) {
    case runtime::ValueType::kNumeric:
      return Trim(runtime::FormatNumber(v.AsNumber(), 40, v.decimals()));
    case runtime::ValueType::kDate:
      return runtime::FormatDate(v.AsDate());
    case runtime::ValueType::kLogical:
      return v.AsLogical() ? ".T." : ".F.";
    case runtime::ValueType::kCharacter:
    case runtime::ValueType::kMemo:
      return v.AsString();
    default:
      return "";
  }
}

runtime::Value READINI(const std::string& section, const std::string& key,
                       const runtime::Value& def, const std::string& file) {
  std::string bytes;
  if (!ReadFile(IniPath(file), &bytes)) return def;
  std::vector<Line> lines = SplitLines(bytes);
  Place place = Find(lines, section, key);
  if (place.key_line < 0) return def;
  std::string text = ParseLine(lines[static_cast<size_t>(place.key_line)].text).value;
  if (text.empty()) return def;
  return Convert(text, def);
}

bool WRITEINI(const std::string& section, const std::string& key, const runtime::Value& value,
              const std::string& file) {
  std::string path = IniPath(file);
  // The lock keeps two copies of the program from each rewriting the file
  // from the same old text and losing the other's change.
  LockedFile lock;
  if (!lock.Open(path, kLockWaitMs)) return false;
  std::string bytes;
  if (!lock.ReadAll(&bytes)) return false;

  std::vector<Line> lines = SplitLines(bytes);
  std::string eol = lines.empty() || lines[0].eol.empty() ? "\r\n" : lines[0].eol;
  std::string text = OneLine(IniText(value));
  std::string key_line = OneLine(key) + "=" + text;

  Place place = Find(lines, section, key);
  if (place.key_line >= 0) {
    Line& l = lines[static_cast<size_t>(place.key_line)];
    l.text = l.text.substr(0, l.text.find('=') + 1) + text;  // the key keeps its spelling
  } else {
    if (!lines.empty() && lines.back().eol.empty()) lines.back().eol = eol;
    if (place.section_end >= 0) {
      lines.insert(lines.begin() + place.section_end + 1, Line{key_line, eol});
    } else {
      lines.push_back({"[" + OneLine(section) + "]", eol});
      lines.push_back({key_line, eol});
    }
  }

  std::string out;
  for (const Line& l : lines) out += l.text + l.eol;
  return ReplaceFileAtomically(path, out);
}

int READINIINT(const std::string& section, const std::string& key, int def, int low, int high,
               const std::string& file) {
  double v = READINI(section, key, runtime::Value::Numeric(def), file).AsNumber();
  if (std::isnan(v)) return def;
  return static_cast<int>(std::clamp(std::trunc(v), static_cast<double>(low), static_cast<double>(high)));
}

}  // namespace tornel::app
