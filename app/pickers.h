// The two pickers of the record windows: an edit box over a drop-down list
// with incremental search. Typing into the box rebuilds a temporary index
// on the picker's own alias (stlb, uglb, zalb, uplb, so that the alias the
// window edits keeps its position and order), and the window refills its
// list from that order.
//
//   assembly list line: Sifra + " - " + Adresa
//   owner list line:    trimmed SkupStan + " - " + Broj + trimmed Slovo +
//                       " - " + Vlasnik + 50 blanks + "|" + record number
//
// Temporary index files (Data/NTX, removed when the program ends):
//   "_tmp_" + CUNIQID + "_" + prefix + "SkupStan.ntx"  key Sifra
//   "_tmp_" + CUNIQID + "_" + prefix + "Stanovi.ntx"   key upperyu(Vlasnik)
// Both names carry the alias prefix: the windows search their owner lists
// at the same time, and one window's search must not rebuild a file that
// another window's alias has attached.
// Every routine restores the record position of the alias it reads and
// selects the area that was selected before.
#pragma once

#include <string>
#include <vector>

namespace tornel::ui {
class Edit;
class Form;
class ListBox;
}  // namespace tornel::ui

namespace tornel::app {

// More owner lines than this are not built; a notice line follows them.
constexpr int kOwnerListLimit = 100;
extern const char kOwnerListNotice[];

// The assembly lines of prefix + "SkupStan", top to bottom of its order.
std::vector<std::string> SKUPSTANLISTBOX(const std::string& prefix);

// The search text after key `key` of the key-character event: Backspace
// (8) drops the last character, a printable character is appended. False
// for the other control keys (Enter 13, ...): they leave the search as it
// is, so Enter that copies a line into the box does not search for it.
bool SearchTextAfterKey(const std::string& text, int key, std::string* search);

// Rebuilds the assembly search index on prefix + "SkupStan" for `text`
// and `key`, attaches it after the table's own index files as the
// controlling order and goes to the first record. The caller then refills
// its list with SKUPSTANLISTBOX.
void SKUPSTANTRAZILISTBOX(const std::string& prefix, const std::string& text, int key);

// Enter (13): the edit box takes the selected line of the window's list
// "clbDropSS" (the first when none is selected), if it has lines.
void SKUPSTANONKEYDOWN(ui::Form* form, ui::Edit* edit, int key);

// The owner lines of prefix + "Stanovi": with `by_owner` in the order of
// Stanovi2 (the first order is controlling again afterwards), else in the
// current order. Apartments without an owner are left out.
std::vector<std::string> VLASNIKLISTBOX(const std::string& prefix, bool by_owner);

// As SKUPSTANTRAZILISTBOX, with the owner index; refill with
// VLASNIKLISTBOX(prefix, false).
void VLASNIKTRAZILISTBOX(const std::string& prefix, const std::string& text, int key);

// Enter (13) on the window's list "clbDrop".
void VLASNIKONKEYDOWN(ui::Form* form, ui::Edit* edit, int key);

// The apartment of the selected owner line (the first when none is
// selected): SkupStan, Broj as 3 digits, Slovo padded to 3 in capitals,
// PVID and Vlasnik. All empty for the notice line or an empty list.
struct OwnerPick {
  std::string skupstan, broj, slovo, pvid, vlasnik;
};
OwnerPick CLBDROPVLONCLICK(ui::ListBox* list, const std::string& prefix);

}  // namespace tornel::app
