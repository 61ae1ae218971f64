/*
 * Formats a number through a picture in three steps. SplitPicture strips the optional "@" function
 * part and notes "E". Transform counts the digit positions so FormatNumber can write a plain
 * fixed-width number. It then walks the template, handing those characters to the digit positions
 * one by one. WriteComma picks each separator from what has already been written, so the template
 * must be walked left to right.
 */
#include "runtime/picture.h"

#include "runtime/value.h"

namespace tornel::runtime {

namespace {

bool IsDigitPosition(char c) { return c == '9' || c == '#' || c == '*' || c == ' '; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

struct Picture {
  bool european = false;
  std::string_view tmpl;
};

Picture SplitPicture(std::string_view picture) {
  Picture p;
  p.tmpl = picture;
  if (picture.empty() || picture[0] != '@') return p;
  size_t blank = picture.find(' ');
  // Without a blank the function part runs to the end and the template is empty.
  std::string_view functions = picture.substr(1, blank == std::string_view::npos ? blank : blank - 1);
  for (char f : functions)
    if (f == 'E' || f == 'e') p.european = true;
  p.tmpl = blank == std::string_view::npos ? std::string_view() : picture.substr(blank + 1);
  return p;
}

// Writes the thousands separator at a ',' of the template. `out` holds what
// the template wrote so far.
void WriteComma(std::string* out, bool overflow, char separator) {
  // A comma that comes before any output has no digit to follow.
  if (out->empty()) {
    out->push_back(overflow ? '*' : ' ');
    return;
  }
  char prev = out->back();
  if (IsDigit(prev)) {
    out->push_back(separator);
  } else if (prev == '-') {
    // The sign never stands before a separator: it moves onto the comma's
    // place and the fill before it takes its old one.
    size_t sign = out->size() - 1;
    (*out)[sign] = sign > 0 ? (*out)[sign - 1] : ' ';
    out->push_back('-');
  } else {
    out->push_back(prev == '*' ? '*' : ' ');
  }
}

}  // namespace

std::string Transform(double value, std::string_view picture) {
  const Picture pic = SplitPicture(picture);
  const std::string_view tmpl = pic.tmpl;
  const size_t point = tmpl.find('.');

  int before = 0, after = 0;
  for (size_t k = 0; k < tmpl.size(); ++k)
    if (IsDigitPosition(tmpl[k])) ++(point == std::string_view::npos || k < point ? before : after);

  // The +1 leaves room for FormatNumber's own decimal point, so that example needs 9 characters.
  const int width = after > 0 ? before + after + 1 : before;
  std::string text(width, ' ');
  const bool overflow = width > 0 && !FormatNumber(value, width, after, text.data());

  std::string out;
  out.reserve(tmpl.size());
  size_t pos = 0;
  // Digit positions beyond the formatted text read as blanks.
  auto next = [&]() { return pos < text.size() ? text[pos++] : ' '; };
  for (size_t k = 0; k < tmpl.size(); ++k) {
    char t = tmpl[k];
    if (IsDigitPosition(t)) {
      char c = next();
      out.push_back(c == ' ' && t == '*' ? '*' : c);
    } else if (k == point) {
      // Skips the point in `text` so the next digit position gets the first decimal.
      if (after > 0) next();
      out.push_back(pic.european ? ',' : '.');
    } else if (t == ',') {
      WriteComma(&out, overflow, pic.european ? '.' : ',');
    } else {
      out.push_back(t);
    }
  }
  return out;
}

}  // namespace tornel::runtime
