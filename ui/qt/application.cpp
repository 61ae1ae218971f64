#include "ui/qt/application.h"

#include <QApplication>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <cstdio>
#include <cstdlib>

#include "ui/qt/qt_binding.h"
#include "ui/qt/qt_dialogs.h"

namespace tornel::ui::qt {

struct QtApplication::Impl {
  Impl(int& argc, char** argv) : app(argc, argv) {}
  QApplication app;
  QtBinding binding;
  QtDialogs dialogs;
};

QtApplication::QtApplication(int& argc, char** argv) : impl_(std::make_unique<Impl>(argc, argv)) {
  QApplication::setApplicationName("Tornel");
  QApplication::setQuitOnLastWindowClosed(false);
}

QtApplication::~QtApplication() = default;

ScreenRect QtApplication::screen() const {
  QScreen* s = QGuiApplication::primaryScreen();
  QRect r = s ? s->availableGeometry() : QRect(0, 0, 1366, 768);
  return {r.x(), r.y(), r.width(), r.height()};
}

namespace {

// The screen as the user sees it. On a window system the screen itself is
// read back; without one (offscreen) the visible forms are drawn in the
// order they were shown.
QPixmap GrabScreen(QtBinding& binding) {
  QScreen* s = QGuiApplication::primaryScreen();
  if (QGuiApplication::platformName() == "xcb" && s) return s->grabWindow(0);
  QRect area = s ? s->geometry() : QRect(0, 0, 1366, 768);
  QPixmap out(area.size());
  out.fill(Qt::black);
  QPainter p(&out);
  for (Form* f : binding.visible_forms()) {
    ControlWidget* w = binding.WidgetOf(f);
    p.drawPixmap(w->geometry().topLeft() - area.topLeft(), w->grab());
  }
  return out;
}

void ScheduleGrab(QtBinding& binding, Form& main, const QString& file) {
  QTimer::singleShot(1500, [&binding, &main, file] {
    for (const QString& name : qEnvironmentVariable("TORNEL_GRAB_CLICK").split(',', Qt::SkipEmptyParts)) {
      if (auto* c = main.FindAs<Control>(name.trimmed().toStdString())) c->Click();
    }
    QTimer::singleShot(500, [&binding, &main, file] {
      bool ok = GrabScreen(binding).save(file, "PNG");
      std::fprintf(stderr, "%s %s\n", ok ? "wrote" : "could not write", file.toLocal8Bit().constData());
      main.Close();
    });
  });
}

}  // namespace

void QtApplication::Run(Form& main) {
  QString grab = qEnvironmentVariable("TORNEL_GRAB");
  if (!grab.isEmpty()) ScheduleGrab(impl_->binding, main, grab);
  QtBinding::WaitUntil([&main] { return !main.Visible(); });
}

}  // namespace tornel::ui::qt
