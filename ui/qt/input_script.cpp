/*
 * Plays a semicolon-separated script of input steps against the visible forms by posting synthetic
 * Qt key, mouse and wheel events. PlayInputScript stores the steps in a shared Player, and
 * PlayNext runs them one at a time from single-shot timers. RunStep returns the delay before the
 * next step, or kNotReady to retry the same step after kStepMs. A step that names a control waits
 * up to kPatienceMs for it to be showing and not behind a modal window. GrabScreen saves a PNG of
 * the screen or of the forms' widgets.
 */
#include "ui/qt/input_script.h"

#include <QApplication>
#include <QEnterEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWheelEvent>
#include <cstdio>
#include <memory>

#include "ui/qt/qt_binding.h"

namespace tornel::ui::qt {

namespace {

constexpr int kStepMs = 100;
// A step whose control is not there yet (a window still opening, a notice
// still up) is tried again every kStepMs for this long.
constexpr int kPatienceMs = 10000;
// Returned by RunStep to mean the same step should run again.
constexpr int kNotReady = -1;

void Complain(const QString& what) { std::fprintf(stderr, "input script: %s\n", what.toLocal8Bit().constData()); }

// The widget of the control called `name` in a visible window.
ControlWidget* Find(QtBinding& binding, const QString& name) {
  QString form_name, control = name;
  // "Main.OK" gives form Main and control OK. Without a dot, or with one in the first position,
  // any visible form may match.
  if (int dot = name.indexOf('.'); dot > 0) {
    form_name = name.left(dot);
    control = name.mid(dot + 1);
  }
  const auto& forms = binding.visible_forms();
  // Forms are searched from the back of visible_forms. A name equal to the form's own name yields
  // the form's widget.
  for (auto it = forms.rbegin(); it != forms.rend(); ++it) {
    Form* f = *it;
    if (!form_name.isEmpty() && form_name.compare(QString::fromStdString(f->Name()), Qt::CaseInsensitive) != 0)
      continue;
    if (control.compare(QString::fromStdString(f->Name()), Qt::CaseInsensitive) == 0) return binding.WidgetOf(f);
    if (auto* c = f->FindAs<Control>(control.toStdString())) return binding.WidgetOf(c);
  }
  return nullptr;
}

QWidget* KeyTarget(QtBinding& binding) {
  if (QWidget* modal = QApplication::activeModalWidget()) {
    // A dialog of the toolkit (input box, file dialog) takes keys in its
    // focused field, as the window system hands them there.
    for (Form* f : binding.visible_forms())
      if (binding.WidgetOf(f) == modal) return modal;
    return modal->focusWidget() ? modal->focusWidget() : modal;
  }
  QWidget* active = QApplication::activeWindow();
  // Otherwise the active window, if it is a form; failing that the last visible form, or nullptr
  // when none shows.
  for (Form* f : binding.visible_forms())
    if (binding.WidgetOf(f) == active) return active;
  const auto& forms = binding.visible_forms();
  return forms.empty() ? nullptr : binding.WidgetOf(forms.back());
}

// Input is posted, as the window system's is: a step that opens a modal
// window returns at once, and the next steps act on that window.
void Key(QWidget* target, int key, const QString& text) {
  // Press and release are both posted; the event queue takes ownership of the events.
  QApplication::postEvent(target, new QKeyEvent(QEvent::KeyPress, key, Qt::NoModifier, text));
  QApplication::postEvent(target, new QKeyEvent(QEvent::KeyRelease, key, Qt::NoModifier, text));
}

int QtKeyOf(QChar c) {
  // 'b' gives Key_A + 1. Characters outside the cases below get Key_unknown but still carry their
  // text.
  if (c >= 'a' && c <= 'z') return Qt::Key_A + (c.unicode() - 'a');
  if (c >= 'A' && c <= 'Z') return Qt::Key_A + (c.unicode() - 'A');
  if (c >= '0' && c <= '9') return Qt::Key_0 + (c.unicode() - '0');
  if (c == ' ') return Qt::Key_Space;
  if (c == '.') return Qt::Key_Period;
  if (c == ',') return Qt::Key_Comma;
  return Qt::Key_unknown;
}

bool NamedKey(const QString& name, int* key, QString* text) {
  static const struct {
    const char* name;
    int key;
    const char* text;
  } kKeys[] = {
      {"Enter", Qt::Key_Return, "\r"}, {"Tab", Qt::Key_Tab, "\t"},       {"Escape", Qt::Key_Escape, "\x1b"},
      {"Backspace", Qt::Key_Backspace, "\b"}, {"Delete", Qt::Key_Delete, ""}, {"Up", Qt::Key_Up, ""},
      {"Down", Qt::Key_Down, ""},      {"Left", Qt::Key_Left, ""},       {"Right", Qt::Key_Right, ""},
      {"Home", Qt::Key_Home, ""},      {"End", Qt::Key_End, ""},         {"PageUp", Qt::Key_PageUp, ""},
      {"PageDown", Qt::Key_PageDown, ""},
  };
  for (const auto& k : kKeys) {
    // Names match without case, so "enter" and "ENTER" both work.
    if (name.compare(k.name, Qt::CaseInsensitive) == 0) {
      *key = k.key;
      *text = QString::fromLatin1(k.text);
      return true;
    }
  }
  return false;
}

struct Player {
  QtBinding* binding;
  QStringList steps;
  int next = 0;
  std::function<void()> done;
  // A QPointer becomes null if the widget is destroyed, so no Leave is posted to a deleted widget.
  QPointer<QWidget> under_mouse;
  int waited_ms = 0;  // for the current step
};

// The mouse moves onto `w` at `at`: the widget it leaves hears of it first.
void MoveMouse(Player& player, QWidget* w, QPoint at) {
  if (player.under_mouse == w) return;
  if (player.under_mouse) QApplication::postEvent(player.under_mouse, new QEvent(QEvent::Leave));
  player.under_mouse = w;
  QApplication::postEvent(w, new QEnterEvent(at, at, w->mapToGlobal(QPointF(at))));
}

void Click(Player& player, QWidget* w, QPoint at) {
  MoveMouse(player, w, at);
  QPointF global = w->mapToGlobal(QPointF(at));
  // The press holds the left button. The release reports no button held, as after a real click.
  QApplication::postEvent(
      w, new QMouseEvent(QEvent::MouseButtonPress, at, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier));
  QApplication::postEvent(
      w, new QMouseEvent(QEvent::MouseButtonRelease, at, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier));
}

// Runs one step; returns how long to wait before the next.
int RunStep(Player& player, const QString& step) {
  QtBinding& binding = *player.binding;
  // "click Main.OK 10 5" gives verb "click" and rest "Main.OK 10 5", so the name is "Main.OK" and
  // the point (10, 5).
  QString verb = step.section(' ', 0, 0);
  QString rest = step.section(' ', 1);
  if (verb == "wait") return rest.toInt();
  if (verb == "grab") {
    GrabScreen(binding, rest);
    return kStepMs;
  }
  // Key steps do not wait for a target. With no window they complain and go on after kStepMs.
  if (verb == "type" || verb == "key") {
    QWidget* target = KeyTarget(binding);
    if (!target) {
      Complain("no window for " + step);
      return kStepMs;
    }
    if (verb == "type") {
      for (QChar c : rest) Key(target, QtKeyOf(c), QString(c));
    } else {
      int key = 0;
      QString text;
      if (NamedKey(rest, &key, &text)) Key(target, key, text);
      else Complain("unknown key " + rest);
    }
    return kStepMs;
  }
  QString name = rest.section(' ', 0, 0);
  ControlWidget* w = Find(binding, name);
  // As on the screen, a modal window keeps the mouse from the others.
  QWidget* modal = QApplication::activeModalWidget();
  if (!w || (modal && w->window() != modal)) {
    // Retrying adds kStepMs each time, so after 100 tries the step complains and the script moves
    // on.
    if (player.waited_ms < kPatienceMs) return kNotReady;
    Complain(step + (w ? ": blocked by a modal window" : ": no such control showing"));
    return kStepMs;
  }
  // Only waits until the control shows and is reachable.
  if (verb == "await") return kStepMs;
  QPoint at = w->rect().center();
  // Only clicks take coordinates; a missing y reads as 0.
  if (verb == "click" && !rest.section(' ', 1, 1).isEmpty())
    at = QPoint(rest.section(' ', 1, 1).toInt(), rest.section(' ', 2, 2).toInt());
  if (verb == "click") {
    Click(player, w, at);
  } else if (verb == "hover") {
    MoveMouse(player, w, at);
  } else if (verb == "wheel") {
    // Each notch is -120 in angle delta, that is towards the user: "wheel Name 2" posts -240.
    int notches = rest.section(' ', 1, 1).toInt();
    QPointF at = QRectF(w->rect()).center();
    QApplication::postEvent(w, new QWheelEvent(at, w->mapToGlobal(at), QPoint(), QPoint(0, -120 * notches),
                                               Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false));
  } else {
    Complain("unknown step " + step);
  }
  return kStepMs;
}

void PlayNext(std::shared_ptr<Player> player, int after_ms) {
  QTimer::singleShot(after_ms, [player] {
    // Past the last step, done runs once and the chain of timers stops.
    if (player->next >= player->steps.size()) {
      if (player->done) player->done();
      return;
    }
    int wait = RunStep(*player, player->steps[player->next]);
    if (wait == kNotReady) {
      player->waited_ms += kStepMs;
      PlayNext(player, kStepMs);
      return;
    }
    // Each new step gets its own full patience.
    player->waited_ms = 0;
    ++player->next;
    PlayNext(player, wait);
  });
}

}  // namespace

void PlayInputScript(QtBinding& binding, const QString& script, int delay_ms, std::function<void()> done) {
  auto player = std::make_shared<Player>();
  player->binding = &binding;
  // "click A;; wait 5 " yields two steps: "click A" and "wait 5".
  for (const QString& s : script.split(';', Qt::SkipEmptyParts))
    if (!s.trimmed().isEmpty()) player->steps << s.trimmed();
  player->done = std::move(done);
  PlayNext(player, delay_ms);
}

bool GrabScreen(QtBinding& binding, const QString& file) {
  QScreen* s = QGuiApplication::primaryScreen();
  QPixmap shot;
  // On xcb the whole screen is grabbed. Elsewhere each form's own grab is painted at its place
  // relative to the screen origin, over black.
  if (QGuiApplication::platformName() == "xcb" && s) {
    shot = s->grabWindow(0);
  } else {
    QRect area = s ? s->geometry() : QRect(0, 0, 1366, 768);
    shot = QPixmap(area.size());
    shot.fill(Qt::black);
    QPainter p(&shot);
    for (Form* f : binding.visible_forms()) {
      ControlWidget* w = binding.WidgetOf(f);
      p.drawPixmap(w->geometry().topLeft() - area.topLeft(), w->grab());
    }
  }
  bool ok = shot.save(file, "PNG");
  // Reports the outcome on stderr either way and returns whether the save succeeded.
  std::fprintf(stderr, "%s %s\n", ok ? "wrote" : "could not write", file.toLocal8Bit().constData());
  return ok;
}

}  // namespace tornel::ui::qt
