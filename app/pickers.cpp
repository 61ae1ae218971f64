/*
 * Serves the assembly and owner pickers of the record windows. The list routines walk the picker's
 * alias in its current controlling order, and OnAlias puts back the record and the selected area.
 * The search routines turn a key into new search text, build a filtered temporary index and make
 * it the controlling order, so the next list call shows only matching records. The key-down and
 * click routines turn a chosen list line back into an edit-box text or an apartment record.
 */
#include "app/pickers.h"

#include <cstdio>
#include <functional>

#include "app/callstack.h"
#include "app/program.h"
#include "data/database.h"
#include "runtime/text.h"
#include "runtime/value.h"
#include "storage/rdd.h"
#include "ui/controls.h"
#include "ui/form.h"

namespace tornel::app {

namespace st = storage;
using runtime::Value;

const char kOwnerListNotice[] = "[ prikazano je samo prvih 100 rezultata ]";

namespace {

// Selects the alias's area for its lifetime and puts back its record
// position and the previously selected area.
class OnAlias {
 public:
  // The previous area number is read before DBSELECTAREA changes it; the record number is saved
  // only when the alias exists, and the destructor restores it only then.
  explicit OnAlias(const std::string& alias) : previous_(st::WS().current_number()) {
    open_ = st::WS().FindAlias(alias) != nullptr;
    st::DBSELECTAREA(alias);
    if (open_) recno_ = st::RECNO();
  }
  ~OnAlias() {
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

// A field that is not a string reads as empty text, just as a non-numeric one reads as 0 in
// Number.
std::string Field(const char* name) {
  Value v = st::FIELDGET(st::FIELDPOS(name));
  return v.IsString() ? v.AsString() : std::string();
}

double Number(const char* name) {
  Value v = st::FIELDGET(st::FIELDPOS(name));
  return v.IsNumeric() ? v.AsNumber() : 0;
}

// Only blanks are stripped: "  A1 " gives "A1", and all blanks give "".
std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(' ');
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(' ') - b + 1);
}

// resize both pads and cuts: Pad("ABC", 5) is "ABC  ", and a 60-character owner is cut to 50.
std::string Pad(std::string s, size_t n) {
  s.resize(n, ' ');
  return s;
}

// Builds `file` on the current area with `key` over the records `keep`
// accepts, attaches it after the table's own index files as the
// controlling order and goes to the first record.
void BuildSearchIndex(const std::string& prefix, const std::string& table, const std::string& file,
                      const std::string& key, std::function<bool()> keep) {
  st::OrderCondition cond;
  // Deleted records are always left out, whatever `keep` says.
  cond.for_block = [keep = std::move(keep)] { return !st::DELETED() && keep(); };
  st::ORDCONDSET(std::move(cond));
  ROUTINE_LINE();
  st::ORDCREATE(file, "", key);
  int attached = data::DBORDADD(prefix, table);
  st::ORDLISTADD(file);
  // The new file is the one after those DBORDADD attached: with two table index files it becomes
  // order 3.
  st::ORDSETFOCUS(Value::Numeric(attached + 1));
  st::DBGOTOP();
}

std::string NtxFile(const std::string& name) {
  return std::string(data::kNtxDir) + "/_tmp_" + G().cuniqid + "_" + name + ".ntx";
}

void CopySelectedLine(ui::Form* form, const char* list_name, ui::Edit* edit, int key) {
  // Only Enter copies. A negative ItemIndex means the first line, and an index past the end copies
  // nothing.
  if (key != 13) return;
  auto* list = form->FindAs<ui::ListBox>(list_name);
  if (!list || list->Count() == 0 || list->ItemIndex() >= list->Count()) return;
  edit->Caption(list->Items()[list->ItemIndex() < 0 ? 0 : list->ItemIndex()]);
}

}  // namespace

bool SearchTextAfterKey(const std::string& text, int key, std::string* search) {
  // Example: "ab" with 8 gives "a", with 'c' gives "abc", with 13 gives false and leaves `search`
  // untouched. Backspace on empty text stays empty.
  if (key == 8) {
    *search = text.empty() ? text : text.substr(0, text.size() - 1);
    return true;
  }
  if (key >= 0 && key < 32) return false;
  *search = text + static_cast<char>(key);
  return true;
}

std::vector<std::string> SKUPSTANLISTBOX(const std::string& prefix) {
  ROUTINE("SKUPSTANLISTBOX");
  std::vector<std::string> lines;
  OnAlias on(prefix + "SkupStan");
  if (!on.open()) return lines;
  // Follows the controlling order, so after SKUPSTANTRAZILISTBOX only records passing the filter
  // are listed.
  for (st::DBGOTOP(); !st::EOF_(); st::DBSKIP()) lines.push_back(Field("Sifra") + " - " + Field("Adresa"));
  return lines;
}

void SKUPSTANTRAZILISTBOX(const std::string& prefix, const std::string& text, int key) {
  ROUTINE("SKUPSTANTRAZILISTBOX");
  std::string search;
  if (!SearchTextAfterKey(text, key, &search)) return;
  std::string wanted = runtime::Upper(search);
  int previous = st::WS().current_number();
  if (st::WS().FindAlias(prefix + "SkupStan")) {
    st::DBSELECTAREA(prefix + "SkupStan");
    // The filter upper-cases Sifra, Naziv and Adresa joined together, so a match may cross a field
    // boundary. Empty search text keeps every record that is not deleted.
    BuildSearchIndex(prefix, "SkupStan", NtxFile(prefix + "SkupStan"), "Sifra", [wanted] {
      return wanted.empty() ||
             runtime::Upper(Field("Sifra") + Field("Naziv") + Field("Adresa")).find(wanted) != std::string::npos;
    });
  }
  // The previous area is reselected whether or not the alias was found; with no alias, no index is
  // built.
  st::DBSELECTAREA(previous);
}

void SKUPSTANONKEYDOWN(ui::Form* form, ui::Edit* edit, int key) {
  ROUTINE("SKUPSTANONKEYDOWN");
  CopySelectedLine(form, "clbDropSS", edit, key);
}

std::vector<std::string> VLASNIKLISTBOX(const std::string& prefix, bool by_owner) {
  ROUTINE("VLASNIKLISTBOX");
  std::vector<std::string> lines;
  OnAlias on(prefix + "Stanovi");
  if (!on.open()) return lines;
  // OnAlias restores the record but not the order, hence the explicit switch back to order 1;
  // without by_owner the current order, possibly a search index, is kept.
  if (by_owner) st::ORDSETFOCUS(Value::Numeric(2));
  for (st::DBGOTOP(); !st::EOF_(); st::DBSKIP()) {
    std::string owner = Field("Vlasnik");
    if (Trim(owner).empty()) continue;
    // Checked before adding, so at most 100 owner lines are built, and the notice appears only
    // when a 101st owner exists.
    if (static_cast<int>(lines.size()) == kOwnerListLimit) {
      lines.push_back(kOwnerListNotice);
      break;
    }
    char broj[16];
    std::snprintf(broj, sizeof broj, "%d", static_cast<int>(Number("Broj")));
    // Example: SkupStan "A1 ", Broj 7, Slovo "b " give "A1 - 7b - " + owner padded to 50 + 50
    // blanks + "|12" for record 12. The blanks push the record number out of sight, and
    // CLBDROPVLONCLICK finds it after the last '|'.
    lines.push_back(Trim(Field("SkupStan")) + " - " + broj + Trim(Field("Slovo")) + " - " + Pad(owner, 50) +
                    std::string(50, ' ') + "|" + std::to_string(st::RECNO()));
  }
  if (by_owner) st::ORDSETFOCUS(Value::Numeric(1));
  return lines;
}

void VLASNIKTRAZILISTBOX(const std::string& prefix, const std::string& text, int key) {
  ROUTINE("VLASNIKTRAZILISTBOX");
  std::string search;
  if (!SearchTextAfterKey(text, key, &search)) return;
  std::string wanted = runtime::UpperYu(search);
  int previous = st::WS().current_number();
  if (st::WS().FindAlias(prefix + "Stanovi")) {
    st::DBSELECTAREA(prefix + "Stanovi");
    BuildSearchIndex(prefix, "Stanovi", NtxFile(prefix + "Stanovi"), "upperyu(Vlasnik)", [wanted] {
      if (wanted.empty()) return true;
      // Broj is formatted 3 wide here, unlike the list line, so the search text must match that
      // form.
      std::string broj = runtime::FormatNumber(Number("Broj"), 3, 0);
      return runtime::UpperYu(Field("SkupStan") + broj + Field("Slovo") + Field("Vlasnik")).find(wanted) !=
             std::string::npos;
    });
  }
  st::DBSELECTAREA(previous);
}

void VLASNIKONKEYDOWN(ui::Form* form, ui::Edit* edit, int key) {
  ROUTINE("VLASNIKONKEYDOWN");
  CopySelectedLine(form, "clbDrop", edit, key);
}

OwnerPick CLBDROPVLONCLICK(ui::ListBox* list, const std::string& prefix) {
  ROUTINE("CLBDROPVLONCLICK");
  OwnerPick pick;
  if (list->Count() == 0) return pick;
  const std::string& line = list->Items()[list->ItemIndex() < 0 ? 0 : list->ItemIndex()];
  size_t bar = line.rfind('|');
  // The notice line has no '|', so it yields an empty pick.
  if (bar == std::string::npos) return pick;
  uint32_t recno = static_cast<uint32_t>(runtime::ParseNumber(line.substr(bar + 1)));
  OnAlias on(prefix + "Stanovi");
  // A record number of 0 or past the last record yields an empty pick; OnAlias still restores the
  // alias's position.
  if (!on.open() || recno == 0 || recno > st::RECCOUNT()) return pick;
  st::DBGOTO(recno);
  pick.skupstan = Field("SkupStan");
  char broj[16];
  // Broj 7 becomes "007"; Slovo "b" becomes "B  ".
  std::snprintf(broj, sizeof broj, "%03d", static_cast<int>(Number("Broj")));
  pick.broj = broj;
  pick.slovo = runtime::Upper(Pad(Field("Slovo"), 3));
  pick.pvid = Field("PVID");
  pick.vlasnik = Field("Vlasnik");
  return pick;
}

}  // namespace tornel::app
