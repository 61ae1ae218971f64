/*
 * Helpers for slash-separated path strings: they test for a directory or an extension, add or
 * replace an extension, take the base name, and list where a file may be found from a default
 * directory and a search path.
 */
#include "storage/path.h"

namespace tornel::storage {

namespace {
// Only '/' counts as a separator.
size_t LastSlash(std::string_view p) { return p.find_last_of('/'); }

std::string Join(std::string_view dir, std::string_view name) {
  std::string s(dir);
  // An empty directory yields the name alone, and no second slash is added.
  if (!s.empty() && s.back() != '/') s += '/';
  s += name;
  return s;
}
}  // namespace

bool HasDirectory(std::string_view p) { return LastSlash(p) != std::string_view::npos; }

// "a.b" has an extension; "a." and "dir.x/a" do not.
bool HasExtension(std::string_view p) {
  size_t slash = LastSlash(p);
  size_t dot = p.find_last_of('.');
  return dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash) &&
         dot + 1 < p.size();
}

std::string AddExtension(std::string_view p, std::string_view ext) {
  std::string s(p);
  if (!HasExtension(p)) {
    // A trailing dot is dropped first, so "a." with ext ".x" becomes "a.x".
    if (!s.empty() && s.back() == '.') s.pop_back();
    s += ext;
  }
  return s;
}

std::string ReplaceExtension(std::string_view p, std::string_view ext) {
  size_t slash = LastSlash(p);
  size_t dot = p.find_last_of('.');
  std::string s(p);
  // Strips from the last dot after the last slash, even an empty extension, so "a." gives "a" plus
  // ext.
  if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) s.resize(dot);
  return s + std::string(ext);
}

std::string BaseName(std::string_view p) {
  size_t slash = LastSlash(p);
  std::string_view b = slash == std::string_view::npos ? p : p.substr(slash + 1);
  size_t dot = b.find_last_of('.');
  // A leading dot is kept, so ".profile" stays whole.
  if (dot != std::string_view::npos && dot > 0) b = b.substr(0, dot);
  return std::string(b);
}

std::vector<std::string> CandidatePaths(std::string_view name, std::string_view ext,
                                        std::string_view default_dir, std::string_view search_path) {
  std::string file = AddExtension(name, ext);
  std::vector<std::string> out;
  // A name that carries a directory is the only candidate.
  if (HasDirectory(file)) {
    out.push_back(file);
    return out;
  }
  out.push_back(default_dir.empty() ? file : Join(default_dir, file));
  size_t start = 0;
  // "<=" also handles the text after the last separator. For example, "a; b" yields a/file and
  // then b/file after the default one, and empty entries are skipped.
  while (start <= search_path.size()) {
    size_t end = search_path.find_first_of(",;", start);
    if (end == std::string_view::npos) end = search_path.size();
    std::string_view dir = search_path.substr(start, end - start);
    while (!dir.empty() && dir.front() == ' ') dir.remove_prefix(1);
    while (!dir.empty() && dir.back() == ' ') dir.remove_suffix(1);
    if (!dir.empty()) out.push_back(Join(dir, file));
    start = end + 1;
  }
  return out;
}

}  // namespace tornel::storage
