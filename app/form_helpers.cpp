/*
 * Styles the record windows' grids, edit boxes and label buttons by installing UI handlers, and
 * reads tables through OnAlias. OnAlias selects the alias's area for the scope and, on leaving it,
 * puts back that area's record and the previously selected area, so NOVASIFRA, SKUPSTANOPIS and
 * VLASNIKSTANA leave the caller's area selection as it was. LockRecordWaiting retries a record
 * lock with pauses between attempts.
 */
#include "app/form_helpers.h"

#include <ctime>
#include <cstdio>

#include "app/callstack.h"
#include "runtime/value.h"
#include "storage/lock_wait.h"
#include "storage/rdd.h"
#include "ui/controls.h"
#include "ui/form.h"
#include "ui/grid.h"

namespace tornel::app {

namespace st = storage;
using runtime::Value;

namespace {

// Selects the alias's area for its lifetime, remembering the record
// position there; puts both back at the end.
class OnAlias {
 public:
  explicit OnAlias(const std::string& alias) : previous_(st::WS().current_number()) {
    st::DBSELECTAREA(alias);
    // Open only when the alias exists and its area holds a table; otherwise no record is
    // remembered or restored.
    open_ = st::WS().FindAlias(alias) != nullptr && st::USED();
    if (open_) recno_ = st::RECNO();
  }
  ~OnAlias() {
    // The record is restored while the alias's area is still selected, because DBGOTO acts on the
    // current area; only then is the earlier area reselected.
    if (open_) st::DBGOTO(recno_);
    st::DBSELECTAREA(previous_);
  }
  OnAlias(const OnAlias&) = delete;
  OnAlias& operator=(const OnAlias&) = delete;
  bool open() const { return open_; }

 private:
  int previous_;
  bool open_ = false;
  uint32_t recno_ = 0;
};

std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(' ');
  if (b == std::string::npos) return "";
  // For example, " ab " gives b = 1 and last = 2, so substr(1, 2) is "ab".
  return s.substr(b, s.find_last_not_of(' ') - b + 1);
}

std::string FieldText(const char* name) {
  Value v = st::FIELDGET(st::FIELDPOS(name));
  // A field that does not hold a string reads as the empty text.
  return v.IsString() ? v.AsString() : std::string();
}

}  // namespace

void GRIDSETUP(ui::StringGrid* grid) {
  ROUTINE("GRIDSETUP");
  grid->RowSelect(true);
  grid->SetColor(kFormColor);
  grid->NormalColor(kFormColor);
  ui::Font cell{"Arial", 12};
  cell.color = ui::kWhite;
  grid->SetFont(cell);
  ui::Font black{"Arial", 12};
  black.color = ui::kBlack;
  grid->HeaderFont(black);
  grid->SelectedFont(black);
  grid->SelectedFocusColor(kHighlightColor);
  grid->SelectedUnfocusColor(kHighlightColor);
}

void EDITONENTER(ui::Edit* edit) {
  edit->SetColor(kHighlightColor);
  edit->FontColor(ui::kBlack);
}

void EDITONEXIT(ui::Edit* edit) {
  edit->SetColor(kFormColor);
  edit->FontColor(ui::kWhite);
}

void EDITONPAINT(ui::Edit* edit, ui::Canvas& canvas) {
  // SetPen returns the previous pen, which is put back after the line is drawn.
  ui::Pen old = canvas.SetPen(ui::Pen{kHighlightColor, 2});
  canvas.MoveTo(0, edit->Height() - 2);
  canvas.LineTo(edit->Width() - 2, edit->Height() - 2);
  canvas.SetPen(old);
}

void WireEdit(ui::Edit* edit) {
  // The handlers capture the raw pointer, so the edit box must outlive them.
  edit->OnEnter = [edit] { EDITONENTER(edit); };
  edit->OnExit = [edit] { EDITONEXIT(edit); };
  edit->OnPaint = [edit](ui::Canvas& c) { EDITONPAINT(edit, c); };
}

void LABELONMOUSEENTER(ui::Label* label) { label->SetColor(kHoverColor); }

void LABELONMOUSELEAVE(ui::Label* label) { label->SetColor(kFormColor); }

void WireLabelButton(ui::Label* label) {
  label->OnMouseEnter = [label] { LABELONMOUSEENTER(label); };
  label->OnMouseLeave = [label] { LABELONMOUSELEAVE(label); };
}

void FORMONHIDE(ui::Form* form) {
  ROUTINE("FORMONHIDE");
  for (const auto& c : form->Components()) {
    // The static_cast below relies on this class-name check.
    if (std::string(c->ClassName()) != "TEDIT") continue;
    auto* edit = static_cast<ui::Edit*>(c.get());
    EDITONEXIT(edit);
  }
}

bool LockRecordWaiting(std::optional<uint32_t> rec) {
  // Up to 8000 attempts, with PauseBeforeRetry choosing the wait after each failed one; false once
  // all of them fail.
  for (int attempt = 0; attempt < 8000; ++attempt) {
    if (storage::DBRLOCK(rec)) return true;
    storage::PauseBeforeRetry(attempt);
  }
  return false;
}

int NOVASIFRA(const std::string& alias, const std::string& field) {
  ROUTINE("NOVASIFRA");
  OnAlias on(alias);
  if (!on.open()) return 1;
  st::DBGOBOTTOM();
  Value v = st::FIELDGET(st::FIELDPOS(field));
  // Numeric fields are used directly, texts are parsed, and anything else counts as 0. The cast
  // truncates, so 41.7 gives 42.
  double n = v.IsNumeric() ? v.AsNumber() : v.IsString() ? runtime::ParseNumber(v.AsString()) : 0;
  return static_cast<int>(n) + 1;
}

std::string SKUPSTANOPIS(const std::string& prefix, const std::string& code, bool with_code,
                         bool with_name, bool with_address) {
  ROUTINE("SKUPSTANOPIS");
  OnAlias on(prefix + "SkupStan");
  if (!on.open()) return "";
  // The found flag is not tested; the text is built from whatever record the seek leaves current.
  st::DBSEEK(Value::Character(code));
  std::string out;
  if (with_code) out += FieldText("Sifra") + " -";
  if (with_name) out += " " + Trim(FieldText("Naziv"));
  if (with_address) out += " " + FieldText("Adresa");
  return out;
}

std::string VLASNIKSTANA(const std::string& prefix, const std::string& key) {
  ROUTINE("VLASNIKSTANA");
  OnAlias on(prefix + "Stanovi");
  if (!on.open()) return "";
  // A key that is not found gives "" instead of the Vlasnik of the record the seek lands on.
  if (!st::DBSEEK(Value::Character(key))) return "";
  return FieldText("Vlasnik");
}

std::string TimeOfDay() {
  std::time_t now = std::time(nullptr);
  std::tm t{};
  // localtime_r fills a local struct instead of a shared static one.
  localtime_r(&now, &t);
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", t.tm_hour, t.tm_min, t.tm_sec);
  return buf;
}

}  // namespace tornel::app
