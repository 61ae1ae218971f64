// The main window FTORNEL: borderless, filling the screen, a column of
// navigation labels on the left that opens one child window at a time.
// Built on the component model only; the window program (tornel without
// arguments) shows it through the Qt binding, tests through the headless one.
//
// Child windows: ten, created once by CreateChildWindows() in the order
// FFIRMA, FSKUPSTAN, FUSLUGE, FSTANOVI, FUGOVORI, FZADUZENJA, FUPLATE,
// FIZVESTAJI, FODRZAVANJE, FPREVIEW, and only shown and hidden afterwards.
// Until a window's own class exists it is an empty form with its caption,
// placed as the record windows place themselves (right of the label column,
// below the title line).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ui/controls.h"
#include "ui/form.h"

namespace tornel::app {

// The screen the main window fills: the available area (without panels).
// full_screen_height is the client height of a full-screen window (the
// available height less a caption bar), the "screen height" of placements.
struct ScreenArea {
  int left = 0, top = 0, width = 1366, height = 768;
  int FullScreenHeight() const { return height - kCaptionHeight; }
  static constexpr int kCaptionHeight = 23;
};

class TFTORNEL;

// Makes the child window `name` ("FFIRMA", "FUSLUGE", ...) for the main
// window, placed by the window itself. The window modules sit above this
// one, so the program registers them before the main window is made; a
// window without a factory is an empty form with its caption.
using ChildWindowFactory = std::function<std::unique_ptr<ui::Form>(const TFTORNEL& main)>;
void RegisterChildWindow(const std::string& name, ChildWindowFactory factory);

// Start-up step 10, once the main window is laid out: the pending error
// logs are offered for upload (ERRORTOFTP). The maintenance module sits
// above this one, so the program registers it; none: the step is skipped.
void RegisterErrorUpload(std::function<void()> upload);

class TFTORNEL : public ui::Form {
 public:
  // `lift`: how far lblOdrzavanje stands above the bottom of the screen
  // (INI "Posebni zahtevi" / "Podigni odrzavanje").
  TFTORNEL(const ScreenArea& screen, int lift);
  ~TFTORNEL() override;

  // Creates the ten child windows (once; later calls do nothing).
  void CreateChildWindows();

  // The click of every navigation label: hides `window` when it is
  // visible; otherwise closes the window shown last, shows `window` and
  // marks its label. One child window is open at a time.
  void REFRESHVIEW(ui::Label* label, ui::Form* window);
  // Brings the first visible child window to the front.
  void ACTIVFORMSHOW();
  // lblMinimize: the open child window goes down with the main window;
  // restoring the main window brings both back (OnRestore).
  void MinimizeApplication();

  const ScreenArea& screen() const { return screen_; }

  ui::Splitter* SplitterV;
  ui::Splitter* SplitterH;
  ui::Label* lProgram;
  ui::Label* lProgramOpis;
  ui::Label* lblFirma;
  ui::Label* lblUsluge;
  ui::Label* lblSkupStan;
  ui::Label* lblStan;
  ui::Label* lblUgovor;
  ui::Label* lblZaduz;
  ui::Label* lblUplate;
  ui::Label* lblIzvestaj;
  ui::Label* lblOdrzavanje;
  ui::Image* iTornelbg;
  ui::Label* lblClose;
  ui::Label* lblMinimize;

  // The child windows (null until CreateChildWindows).
  ui::Form* FFIRMA = nullptr;
  ui::Form* FSKUPSTAN = nullptr;
  ui::Form* FUSLUGE = nullptr;
  ui::Form* FSTANOVI = nullptr;
  ui::Form* FUGOVORI = nullptr;
  ui::Form* FZADUZENJA = nullptr;
  ui::Form* FUPLATE = nullptr;
  ui::Form* FIZVESTAJI = nullptr;
  ui::Form* FODRZAVANJE = nullptr;
  ui::Form* FPREVIEW = nullptr;

 private:
  ui::Label* NavLabel(const char* name, int top, const char* caption);
  ui::Form* ChildWindow(const char* name, const char* caption);

  ScreenArea screen_;
  std::vector<std::unique_ptr<ui::Form>> children_;
  ui::Label* last_label_ = nullptr;
  ui::Form* last_window_ = nullptr;
};

// The colours of the window.
constexpr ui::Color kMainColor = ui::Rgb(70, 130, 180);
constexpr ui::Color kTitleColor = ui::Rgb(200, 225, 250);
constexpr ui::Color kOpenLabelColor = ui::Rgb(178, 194, 211);
constexpr ui::Color kLabelHoverColor = ui::Rgb(109, 150, 178);

// The about box text: "Program: Tornel\r\nVerzija: 18.07 od 01.07.2018".
std::string AboutText();

// The window program from start to exit: the error handler, the run-time
// settings, the main window, the error upload, the start-up checks (when they end the program
// their message has been shown: returns 1), the child windows, then
// `event_loop` until the main window closes, and the exit steps. Returns
// the exit status.
int RunMainWindow(const ScreenArea& screen, const std::function<void(ui::Form&)>& event_loop);

}  // namespace tornel::app
