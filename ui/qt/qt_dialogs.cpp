#include "ui/qt/qt_dialogs.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFontMetrics>
#include <QInputDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>

#include "runtime/text.h"
#include "ui/controls.h"
#include "ui/qt/qt_binding.h"

namespace tornel::ui::qt {

namespace {

QString Lines(const std::string& cp1250) {
  QString s = ToQt(cp1250);
  s.remove('\r');
  return s;
}

// Typed text in Windows-1250, "?" for each character the code page lacks:
// cut short there instead, "5ж" would pass for "5".
std::string FromQt(const QString& s) {
  std::string out;
  for (char32_t cp : s.toStdU32String()) {
    int b = runtime::Cp1250OfCodePoint(cp);
    out.push_back(b < 0 ? '?' : static_cast<char>(b));
  }
  return out;
}

// A path chosen in a file dialog, in Windows-1250; nullopt when it holds a
// character the code page lacks (Cyrillic letters, say). The program could
// not name that file, and the path cut short there would name another.
std::optional<std::string> PathFromQt(const QString& s) {
  std::string out;
  if (!runtime::Utf8ToCp1250(s.toStdString(), &out)) return std::nullopt;
  return out;
}

void TellPathUnusable(const QString& path) {
  QMessageBox box(QMessageBox::Warning, "Tornel",
                  QString::fromUtf8("Program ne može da koristi odabranu lokaciju:\n") + path +
                      QString::fromUtf8("\njer njeno ime sadrži slova koja program ne podržava (na primer ćirilicu)."
                                        "\nOdaberite drugu lokaciju."));
  box.addButton("Uredu", QMessageBox::AcceptRole);
  box.exec();
}

// "Text (*.txt)|*.txt|All|*.*" -> "Text (*.txt) (*.txt);;All (*.*)".
QString QtFilter(const std::string& filter) {
  QStringList parts = ToQt(filter).split('|');
  if (parts.size() < 2) return ToQt(filter);
  QStringList out;
  for (int i = 0; i + 1 < parts.size(); i += 2) out << parts[i] + " (" + QString(parts[i + 1]).replace(';', ' ') + ")";
  return out.join(";;");
}

QRect ScreenArea() {
  QScreen* s = QGuiApplication::primaryScreen();
  return s ? s->availableGeometry() : QRect(0, 0, 1366, 768);
}

constexpr Color kMsgPanel = Rgb(55, 115, 165);
constexpr Color kMsgHover = Rgb(109, 150, 178);
constexpr int kButtonWidth = 89;
constexpr int kButtonHeight = 33;
constexpr int kGap = 16;

Label* MsgButton(Form* f, const std::string& name, const std::string& caption, int result) {
  auto* b = f->Add<Label>(name);
  b->Caption(caption);
  b->AutoSize(false);
  b->SetAlignment(Alignment::kCenter);
  b->SetFont(Font{"Arial", 12, false, false, false, kWhite});
  b->Transparent(false);
  b->SetColor(kMsgPanel);
  b->Border(BorderStyle::kSingle);
  b->OnMouseEnter = [b] { b->SetColor(kMsgHover); };
  b->OnMouseLeave = [b] { b->SetColor(kMsgPanel); };
  b->OnClick = [f, result] {
    f->ModalResult(result);
    f->Hide();
  };
  return b;
}

}  // namespace

std::unique_ptr<Form> MakeMsgDlgForm(const std::string& text, int buttons, int screen_width, int screen_height) {
  auto f = std::make_unique<Form>("MSGDLG");
  Form* form = f.get();
  form->Border(FormBorder::kNone);
  form->SetColor(kWhite);
  form->KeyPreview(true);
  auto* panel = form->Add<Panel>("pnlMsg");
  panel->SetColor(kMsgPanel);
  auto* label = form->Add<Label>("lblMsg");
  const Font text_font{"Arial", 14, false, false, false, kWhite};
  label->SetFont(text_font);
  label->AutoSize(false);
  label->Caption(text);
  QFontMetrics fm(ToQFont(text_font));
  QStringList lines = Lines(text).split('\n');
  int text_w = 0;
  for (const QString& s : lines) text_w = std::max(text_w, fm.horizontalAdvance(s));
  // Lines are drawn a line spacing apart, which counts the leading too.
  int text_h = fm.height() + fm.lineSpacing() * (static_cast<int>(lines.size()) - 1);
  label->SetBounds(20, 20, text_w, text_h);

  Label* first = MsgButton(form, "btnDa", buttons == 1 ? "Uredu" : "Da", kMrYes);
  Label* second = MsgButton(form, "btnNe", "Ne", kMrNo);
  first->Visible(buttons != 0);
  second->Visible(buttons >= 2);
  // A hidden button counts as -16 across and down.
  auto across = [](Label* b) { return b->Visible() ? kButtonWidth : -kGap; };
  int buttons_w = across(first) + across(second) + kGap;
  int button_h = buttons != 0 ? kButtonHeight : -kGap;
  int w = 20 + std::max(text_w, buttons_w) + 20;
  int h = 20 + text_h + kGap + button_h + 20;
  int pair = buttons >= 2 ? 2 * kButtonWidth + kGap : kButtonWidth;
  int left = (w - pair) / 2;
  first->SetBounds(left, 20 + text_h + kGap, kButtonWidth, kButtonHeight);
  second->SetBounds(left + kButtonWidth + kGap, 20 + text_h + kGap, kButtonWidth, kButtonHeight);
  panel->SetBounds(2, 2, w - 4, h - 4);
  form->SetBounds((screen_width - w) / 2, (screen_height - h) / 2, w, h);

  form->OnKeyDown = [form](Key& key, unsigned) {
    if (key != Key::kEnter && key != Key::kEscape) return;
    form->ModalResult(key == Key::kEnter ? kMrYes : kMrNo);
    key = Key::kNone;
    form->Hide();
  };
  return f;
}

QtDialogs::QtDialogs() : previous_(SetDialogs(this)) {}

QtDialogs::~QtDialogs() {
  SetDialogs(previous_);
  for (auto& [h, w] : waits_) delete w;
  for (QPointer<QWidget>& w : disabled_)
    if (w) w->setEnabled(true);
}

int QtDialogs::MessageDlg(const std::string& text, MsgKind kind, int buttons) {
  static const char* const kTitles[] = {"Information", "Warning", "Error", "Confirmation", "Tornel"};
  static const QMessageBox::Icon kIcons[] = {QMessageBox::Information, QMessageBox::Warning,
                                             QMessageBox::Critical, QMessageBox::Question,
                                             QMessageBox::NoIcon};
  int k = std::clamp(static_cast<int>(kind), 0, 4);
  QMessageBox box(kIcons[k], kTitles[k], Lines(text));
  QAbstractButton* yes = nullptr;
  QAbstractButton* no = nullptr;
  QAbstractButton* ok = nullptr;
  if (buttons == kButtonsYesNo) {
    yes = box.addButton("&Yes", QMessageBox::YesRole);
    no = box.addButton("&No", QMessageBox::NoRole);
    box.setEscapeButton(no);
  } else {
    ok = box.addButton("&Ok", QMessageBox::AcceptRole);
    box.setEscapeButton(ok);
  }
  box.exec();
  if (box.clickedButton() == yes) return kResultYes;
  if (yes && box.clickedButton() == no) return kResultNo;
  return ok ? kResultOk : kResultNo;
}

int QtDialogs::ShowWait(const std::string& text) {
  auto* w = new QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint);
  auto* layout = new QVBoxLayout(w);
  layout->addWidget(new QLabel(Lines(text), w));
  w->adjustSize();
  QRect area = ScreenArea();
  w->move(area.center() - w->rect().center());
  w->show();
  QApplication::processEvents();
  int handle = next_wait_++;
  waits_[handle] = w;
  return handle;
}

void QtDialogs::CloseWait(int handle) {
  auto it = waits_.find(handle);
  if (it == waits_.end()) return;
  delete it->second;
  waits_.erase(it);
}

void QtDialogs::CloseMsg() {
  for (QPointer<QWidget>& w : disabled_)
    if (w) w->setEnabled(true);
  disabled_.clear();
  if (!msg_) return;
  msg_->Hide();
  msg_.reset();
}

std::optional<bool> QtDialogs::MsgDlg(const std::string& text, int buttons, int seconds, bool modeless) {
  CloseMsg();
  if (text.empty()) return std::nullopt;
  QRect area = ScreenArea();
  msg_ = MakeMsgDlgForm(text, buttons, area.width(), area.height());
  Form* form = msg_.get();
  form->Left(area.left() + form->Left());
  form->Top(area.top() + form->Top());
  if (buttons == 0 && seconds > 0) {
    auto* timer = form->Add<Timer>("tmrClose");
    timer->Interval(seconds * 1000);
    timer->OnTimer = [form, timer] {
      timer->Enabled(false);
      form->Hide();
    };
  }
  if (modeless) {
    // Destroyed by the next call; a window closed by its own button or
    // timer stays hidden until then, and the other windows stay disabled.
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (!w->isVisible() || !w->isEnabled()) continue;
      w->setEnabled(false);
      disabled_.emplace_back(w);
    }
    form->Show();
    QApplication::processEvents();
    return std::nullopt;
  }
  int r = form->ShowModal();
  msg_.reset();
  if (r == kMrYes) return true;
  if (r == kMrNo) return false;
  return std::nullopt;
}

std::optional<std::string> QtDialogs::InputBox(const std::string& title, const std::string& prompt,
                                               const std::string& value) {
  bool ok = false;
  QString s = QInputDialog::getText(nullptr, Lines(title), Lines(prompt), QLineEdit::Normal, ToQt(value), &ok);
  if (!ok) return std::nullopt;
  return FromQt(s);
}

std::optional<std::string> QtDialogs::SaveDialog(const std::string& title, const std::string& folder,
                                                 const std::string& file_name, const std::string& filter) {
  QString start = ToQt(folder);
  if (!file_name.empty()) start = start.isEmpty() ? ToQt(file_name) : start + "/" + ToQt(file_name);
  // The caller asks about a file that exists (in Serbian, and it may
  // propose another place); the dialog must not ask first.
  for (;;) {
    QString s = QFileDialog::getSaveFileName(nullptr, Lines(title), start, QtFilter(filter), nullptr,
                                             QFileDialog::DontConfirmOverwrite);
    if (s.isEmpty()) return std::nullopt;
    if (std::optional<std::string> path = PathFromQt(s)) return path;
    TellPathUnusable(s);
  }
}

std::optional<std::string> QtDialogs::FolderDialog(const std::string& title) {
  // A folder the program cannot name (".../Документи") is refused, as the
  // save dialog's paths are: cut short at its first such letter it would
  // be the folder above, where the caller would put its file unseen.
  for (;;) {
    QString s = QFileDialog::getExistingDirectory(nullptr, Lines(title));
    if (s.isEmpty()) return std::nullopt;
    if (std::optional<std::string> path = PathFromQt(s)) return path;
    TellPathUnusable(s);
  }
}

void QtDialogs::ErrorBox(const std::string& text) {
  QMessageBox box(QMessageBox::Critical, "Error", Lines(text));
  box.addButton("&Ok", QMessageBox::AcceptRole);
  box.exec();
}

// The desktop's opener (xdg-open on Linux desktops) is started detached:
// the viewer outlives nothing of ours and nobody waits for it.
bool QtDialogs::OpenDocument(const std::string& path) {
  return QDesktopServices::openUrl(QUrl::fromLocalFile(ToQt(path)));
}

}  // namespace tornel::ui::qt
