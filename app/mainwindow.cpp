/*
 * Builds and runs the main window. The constructor lays out fixed controls: splitters, title
 * labels, the navigation column, the background picture and the close and minimize labels.
 * CreateChildWindows then makes the child windows, either from registered factories or as
 * placeholder forms, and wires each navigation label to REFRESHVIEW. REFRESHVIEW keeps one child
 * window open by remembering the last label and window. RunMainWindow orders the whole run: error
 * handler, settings, window, error upload, start-up checks, child windows, event loop and exit.
 */
#include "app/mainwindow.h"

#include <map>

#include "app/ini.h"
#include "app/program.h"
#include "app/startup.h"
#include "ui/dialogs.h"

namespace tornel::app {

namespace {

const ui::Font kLabelFont{"Arial", 18, false, false, false, ui::kWhite};
const ui::Font kTitleFont{"Arial", 20, false, false, false, kTitleColor};
const ui::Font kSubtitleFont{"Arial", 16, false, false, false, kTitleColor};
const ui::Font kCornerFont{"Arial", 16, false, false, false, ui::Rgb(192, 192, 192)};
// kColumnWidth is the x of the vertical splitter, the width of each navigation label and the left
// offset of child windows; kTitleLine likewise gives the horizontal splitter's y and the child
// windows' top.
constexpr int kColumnWidth = 256;
constexpr int kTitleLine = 56;
constexpr int kBackgroundSize = 323;

// A label used as a button: opaque so that its background can light up.
void HoverColours(ui::Label* l, ui::Color normal, ui::Color hover) {
  l->Transparent(false);
  l->SetColor(normal);
  // The colours are captured by value, so any other colour set on the label is replaced at the
  // next enter or leave.
  l->OnMouseEnter = [l, hover] { l->SetColor(hover); };
  l->OnMouseLeave = [l, normal] { l->SetColor(normal); };
}

}  // namespace

std::string AboutText() {
  return std::string("Program: ") + kProgramName + "\r\nVerzija: " + kVersion + " od " + kVersionDate;
}

TFTORNEL::TFTORNEL(const ScreenArea& screen, int lift) : ui::Form("FTORNEL"), screen_(screen) {
  Caption("Tornel");
  Border(ui::FormBorder::kNone);
  SetFont(ui::Font{"Arial", 12, false, false, false, ui::kWhite});
  SetColor(kMainColor);
  // The bounds are set from the screen area before maximizing, so the form has a sensible size
  // even when maximizing does not take.
  SetBounds(screen.left, screen.top, screen.width, screen.height);
  SetWindowState(ui::WindowState::kMaximized);

  SplitterV = Add<ui::Splitter>("SplitterV");
  SplitterV->SetBounds(kColumnWidth, 0, 1, screen.height);
  SplitterH = Add<ui::Splitter>("SplitterH");
  SplitterH->SetBounds(0, kTitleLine, screen.width, 1);
  for (ui::Splitter* s : {SplitterV, SplitterH}) {
    s->SetColor(ui::kWhite);
    s->Enabled(false);
  }

  lProgram = Add<ui::Label>("lProgram");
  lProgram->AutoSize(false);
  lProgram->SetBounds(16, 16, 233, 33);
  lProgram->SetAlignment(ui::Alignment::kCenter);
  lProgram->SetFont(kTitleFont);
  lProgram->Caption(kProgramName);
  lProgram->OnClick = [] { ui::Dialogs().MsgDlg(AboutText(), 1, 1, false); };

  lProgramOpis = Add<ui::Label>("lProgramOpis");
  lProgramOpis->SetBounds(272, 20, 0, 0);
  lProgramOpis->SetFont(kSubtitleFont);
  lProgramOpis->Caption(std::string(kProgramName) + " - verzija " + kVersion);

  // Labels are 40 high and start 40 apart from 64 (64, 104, ... 344), so they stack without gaps.
  // lblOdrzavanje sits `lift` above the full-screen height: 768 high, lift 16 gives 745 - 16 =
  // 729.
  lblFirma = NavLabel("lblFirma", 64, "   Pravno lice/Upravnik");
  lblUsluge = NavLabel("lblUsluge", 104, "   Usluge");
  lblSkupStan = NavLabel("lblSkupStan", 144, "   Stambena zajednica");
  lblStan = NavLabel("lblStan", 184, "   Stanovi");
  lblUgovor = NavLabel("lblUgovor", 224, "   Ugovori");
  lblZaduz = NavLabel("lblZaduz", 264, "   Zadu\x9e" "enja");
  lblUplate = NavLabel("lblUplate", 304, "   Uplate");
  lblIzvestaj = NavLabel("lblIzvestaj", 344, "   Izve\x9ataji...");
  lblOdrzavanje = NavLabel("lblOdrzavanje", screen.FullScreenHeight() - lift, "   Odr\x9e" "avanje...");

  iTornelbg = Add<ui::Image>("iTornelbg");
  iTornelbg->PictureResource("TORNELBG");
  // Anchored to the bottom-right corner. On 1366x768 it is at x = 1366 - 323 = 1043 and y = 745 -
  // 323 + 30 = 452, so its last 30 pixels fall below the client height.
  iTornelbg->SetBounds(screen.width - kBackgroundSize, screen.FullScreenHeight() - kBackgroundSize + 30,
                       kBackgroundSize, kBackgroundSize);

  lblClose = Add<ui::Label>("lblClose");
  lblClose->AutoSize(false);
  lblClose->SetAlignment(ui::Alignment::kCenter);
  lblClose->SetFont(kCornerFont);
  lblClose->Caption("X");
  // The x is width - 29, so 4 of the 33 pixels reach past the right edge.
  lblClose->SetBounds(screen.width - 33 + 4, 12, 33, 33);
  HoverColours(lblClose, kMainColor, ui::Rgb(255, 0, 0));
  lblClose->OnClick = [this] { Close(); };

  lblMinimize = Add<ui::Label>("lblMinimize");
  lblMinimize->AutoSize(false);
  lblMinimize->SetAlignment(ui::Alignment::kCenter);
  lblMinimize->SetFont(kCornerFont);
  lblMinimize->Caption("_");
  lblMinimize->SetBounds(lblClose->Left() - 32, 12, 32, 32);
  HoverColours(lblMinimize, kMainColor, kLabelHoverColor);
  lblMinimize->OnClick = [this] { MinimizeApplication(); };

  // A click on the background, or the program restored from the task bar,
  // brings the open child window back up.
  OnClick = [this] { ACTIVFORMSHOW(); };
  // Children are un-minimized before ACTIVFORMSHOW; otherwise the window it raises could still be
  // minimized.
  OnRestore = [this] {
    for (const auto& child : children_)
      if (child->Visible() && child->GetWindowState() == ui::WindowState::kMinimized)
        child->SetWindowState(ui::WindowState::kNormal);
    ACTIVFORMSHOW();
  };
}

TFTORNEL::~TFTORNEL() = default;

ui::Label* TFTORNEL::NavLabel(const char* name, int top, const char* caption) {
  auto* l = Add<ui::Label>(name);
  l->AutoSize(false);
  l->SetBounds(0, top, kColumnWidth, 40);
  l->SetFont(kLabelFont);
  l->Caption(caption);
  HoverColours(l, kMainColor, kLabelHoverColor);
  return l;
}

namespace {
// A function-local static is built on first use, so a registration made from any translation unit
// before the main window exists finds the map ready.
std::map<std::string, ChildWindowFactory>& Factories() {
  static std::map<std::string, ChildWindowFactory> factories;
  return factories;
}
}  // namespace

void RegisterChildWindow(const std::string& name, ChildWindowFactory factory) {
  // A second registration under the same name replaces the first.
  Factories()[name] = std::move(factory);
}

namespace {
std::function<void()>& ErrorUpload() {
  static std::function<void()> upload;
  return upload;
}
}  // namespace

void RegisterErrorUpload(std::function<void()> upload) { ErrorUpload() = std::move(upload); }

// A registered but empty factory counts as none and gets the placeholder. With the main window at
// 0,0 and 1366 wide, a placeholder is at 258,58, 1106 wide and 290 high.
ui::Form* TFTORNEL::ChildWindow(const char* name, const char* caption) {
  auto made = Factories().find(name);
  if (made != Factories().end() && made->second) {
    children_.push_back(made->second(*this));
    return children_.back().get();
  }
  auto f = std::make_unique<ui::Form>(name);
  f->Caption(caption);
  f->Border(ui::FormBorder::kNone);
  f->SetColor(kMainColor);
  // Right of the label column, below the title line, as high as the
  // services window, so the background picture stays in view.
  f->SetBounds(Left() + kColumnWidth + 2, Top() + kTitleLine + 2, Width() - kColumnWidth - 2, 290);
  // Without a title bar the caption is shown inside.
  auto* title = f->Add<ui::Label>("lblNaslov");
  title->SetFont(ui::Font{"Arial", 14, false, false, false, ui::kWhite});
  title->SetBounds(8, 8, 0, 0);
  title->Caption(caption);
  children_.push_back(std::move(f));
  return children_.back().get();
}

void TFTORNEL::CreateChildWindows() {
  // Guard for repeated calls; it also means CreateChildWindows does nothing if any ChildWindow
  // call happened before it.
  if (!children_.empty()) return;
  FFIRMA = ChildWindow("FFIRMA", "Tornel : Firma");
  FSKUPSTAN = ChildWindow("FSKUPSTAN", "Tornel : Sup\x9atina stanara");
  FUSLUGE = ChildWindow("FUSLUGE", "Tornel : Usluge");
  FSTANOVI = ChildWindow("FSTANOVI", "Tornel : Stanovi");
  FUGOVORI = ChildWindow("FUGOVORI", "Tornel : Ugovori");
  FZADUZENJA = ChildWindow("FZADUZENJA", "Tornel : Zaduzenja");
  FUPLATE = ChildWindow("FUPLATE", "Tornel : Uplate");
  FIZVESTAJI = ChildWindow("FIZVESTAJI", "Tornel : Izvestaji");
  FODRZAVANJE = ChildWindow("FODRZAVANJE", "Tornel : Odrzavanje");
  FPREVIEW = ChildWindow("FPREVIEW", "Preview");
  // FPREVIEW has no navigation label, so only other code can show it.
  const std::pair<ui::Label*, ui::Form*> nav[] = {
      {lblFirma, FFIRMA},       {lblUsluge, FUSLUGE},     {lblSkupStan, FSKUPSTAN},
      {lblStan, FSTANOVI},      {lblUgovor, FUGOVORI},    {lblZaduz, FZADUZENJA},
      {lblUplate, FUPLATE},     {lblIzvestaj, FIZVESTAJI}, {lblOdrzavanje, FODRZAVANJE},
  };
  for (const auto& entry : nav) {
    ui::Label* label = entry.first;
    ui::Form* window = entry.second;
    // The captured window pointers stay valid: children_ holds unique_ptrs, so the vector can grow
    // without moving the forms.
    label->OnClick = [this, label, window] { REFRESHVIEW(label, window); };
  }
}

// Trace: clicking Usluge shows FUSLUGE; clicking Stanovi then whitens the Usluge label, closes
// FUSLUGE and shows FSTANOVI; clicking Stanovi again hides it. The last label and window are
// recorded even on a hide, and Close runs before Show, so re-showing the same window still leaves
// it shown.
void TFTORNEL::REFRESHVIEW(ui::Label* label, ui::Form* window) {
  if (window->Visible()) {
    window->Hide();
    label->FontColor(ui::kWhite);
  } else {
    if (last_label_) last_label_->FontColor(ui::kWhite);
    if (last_window_) last_window_->Close();
    window->Show();
    label->FontColor(kOpenLabelColor);
  }
  last_label_ = label;
  last_window_ = window;
}

void TFTORNEL::MinimizeApplication() {
  // Visible children go down first, so OnRestore can find them minimized and bring them back.
  for (const auto& child : children_)
    if (child->Visible()) child->SetWindowState(ui::WindowState::kMinimized);
  SetWindowState(ui::WindowState::kMinimized);
}

void TFTORNEL::ACTIVFORMSHOW() {
  // Checks in this fixed order, not creation order, and skips FPREVIEW; only the first visible
  // window is raised.
  for (ui::Form* f : {FFIRMA, FUSLUGE, FSKUPSTAN, FSTANOVI, FUGOVORI, FZADUZENJA, FUPLATE, FIZVESTAJI, FODRZAVANJE}) {
    if (f && f->Visible()) {
      // Shown again: the binding raises it above the main window.
      ui::CurrentBinding().Shown(*f);
      return;
    }
  }
}

// How far the maintenance label may be lifted (or lowered) from the bottom.
constexpr int kMaxLift = 100000;

int RunMainWindow(const ScreenArea& screen, const std::function<void(ui::Form&)>& event_loop) {
  InstallErrorHandler();
  BeginRun();
  // Read before the window is built because the constructor places lblOdrzavanje with it; 16 is
  // the default and ±kMaxLift are the bounds passed along.
  int lift = READINIINT("Posebni zahtevi", "Podigni odrzavanje", 16, -kMaxLift, kMaxLift);
  TFTORNEL main(screen, lift);
  // Runs only when a module registered an upload, and after the window exists but before the
  // start-up checks.
  if (ErrorUpload()) ErrorUpload()();
  StartupResult r = StartupChecks();
  // A failed check still runs EndRun, and the child windows are never created.
  if (!r.ok) {
    EndRun();
    return 1;
  }
  main.CreateChildWindows();
  main.Show();
  // A window that terminates the program closes the main window: the loop
  // ends and the exit steps below run.
  QuitFunction old_quit = SetQuitFunction([&main] { main.Close(); });
  event_loop(main);
  // The previous quit function is put back before `main` goes out of scope, since the lambda holds
  // a reference to it.
  SetQuitFunction(std::move(old_quit));
  EndRun();
  return 0;
}

}  // namespace tornel::app
