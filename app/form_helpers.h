// What the record windows share: their colours, the underlined edit boxes
// that light up while they hold the focus, the grid styling, the reset of
// the edit colours when a window hides, the next free code of a table and
// the short descriptions of an assembly and of an apartment's owner.
//
// The look: background kFormColor, highlight kHighlightColor; text white,
// black on the highlight. The table routines act on a work area named by
// its alias; each restores that area's record position and selects the
// area that was selected before.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "ui/component.h"

namespace tornel::ui {
class Edit;
class Form;
class Label;
class StringGrid;
}  // namespace tornel::ui

namespace tornel::app {

constexpr ui::Color kFormColor = ui::Rgb(70, 130, 180);
constexpr ui::Color kHighlightColor = ui::Rgb(178, 194, 211);
constexpr ui::Color kHoverColor = ui::Rgb(109, 150, 178);

// Captions of a label drawn as a check box in a symbol font: a checked box
// (the Windows-1250 byte 0xFE) and an empty one.
constexpr char kBoxSet[] = "\xFE";
constexpr char kBoxClear[] = "o";

// Whole-row selection; cells white Arial 12 on kFormColor; header and the
// selected row black Arial 12; the selected row on kHighlightColor whether
// or not the grid has the focus.
void GRIDSETUP(ui::StringGrid* grid);

// The edit box with the focus: kHighlightColor, black text.
void EDITONENTER(ui::Edit* edit);
// The edit box without it: kFormColor, white text.
void EDITONEXIT(ui::Edit* edit);
// Underlines the edit box: a solid 2-pixel kHighlightColor line from
// (0, height - 2) to (width - 2, height - 2); the canvas gets its pen back.
void EDITONPAINT(ui::Edit* edit, ui::Canvas& canvas);
// Gives `edit` the three handlers above.
void WireEdit(ui::Edit* edit);

// Hover colours of a label used as a button.
void LABELONMOUSEENTER(ui::Label* label);
void LABELONMOUSELEAVE(ui::Label* label);
// Gives `label` the two hover handlers.
void WireLabelButton(ui::Label* label);

// Every edit box (class "TEDIT") of `form` back to kFormColor, white text.
void FORMONHIDE(ui::Form* form);

// The value of `field` in the last record of the alias's controlling order
// (the number a text holds) plus 1; 1 on an empty table.
int NOVASIFRA(const std::string& alias, const std::string& field);

// The assembly `code` of prefix + "SkupStan": (with_code: Sifra + " -") +
// (with_name: " " + trimmed Naziv) + (with_address: " " + Adresa). An
// unknown code gives the same text of blank fields.
std::string SKUPSTANOPIS(const std::string& prefix, const std::string& code, bool with_code = true,
                         bool with_name = true, bool with_address = true);

// The owner (Vlasnik) of the apartment whose Stanovi1 key is `key`, from
// prefix + "Stanovi"; "" when there is none.
std::string VLASNIKSTANA(const std::string& prefix, const std::string& key);

// Locks record `rec` of the current work area (the current record when
// none), waiting a moment (about two seconds at most) for a station that
// holds it briefly, as one that has just appended it and writes its save.
bool LockRecordWaiting(std::optional<uint32_t> rec = std::nullopt);

// The time of day as the audit columns store it: "hh:mm:ss".
std::string TimeOfDay();

}  // namespace tornel::app
