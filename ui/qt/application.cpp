/*
 * Owns the Qt application, the binding and the dialog service in one Impl and runs the main form's
 * event loop. When the environment asks for it, Run first queues an input script that drives the
 * windows.
 */
#include "ui/qt/application.h"

#include <QApplication>
#include <QScreen>

#include "ui/qt/input_script.h"
#include "ui/qt/qt_binding.h"
#include "ui/qt/qt_dialogs.h"
#include "ui/qt/qt_resources.h"

namespace tornel::ui::qt {

struct QtApplication::Impl {
  Impl(int& argc, char** argv) : app(argc, argv) {}
  // Declared first, so the QApplication is built before the binding and dialogs and destroyed
  // after them.
  QApplication app;
  QtBinding binding;
  QtDialogs dialogs;
};

QtApplication::QtApplication(int& argc, char** argv) : impl_(std::make_unique<Impl>(argc, argv)) {
  QApplication::setApplicationName("Tornel");
  QApplication::setWindowIcon(ApplicationIcon());
  // The loop's end is tied to the main form hiding in Run, not to windows closing.
  QApplication::setQuitOnLastWindowClosed(false);
}

QtApplication::~QtApplication() = default;

ScreenRect QtApplication::screen() const {
  QScreen* s = QGuiApplication::primaryScreen();
  QRect r = s ? s->availableGeometry() : QRect(0, 0, 1366, 768);
  return {r.x(), r.y(), r.width(), r.height()};
}

void QtApplication::Run(Form& main) {
  QString script = qEnvironmentVariable("TORNEL_SCRIPT");
  QString grab = qEnvironmentVariable("TORNEL_GRAB");
  // With TORNEL_GRAB=a.png and TORNEL_GRAB_CLICK="OK, Cancel" the script gets "; click OK; click
  // Cancel; wait 500; grab a.png" appended.
  if (!grab.isEmpty()) {
    for (const QString& name : qEnvironmentVariable("TORNEL_GRAB_CLICK").split(',', Qt::SkipEmptyParts))
      script += "; click " + name.trimmed();
    script += "; wait 500; grab " + grab;
  }
  if (!script.isEmpty()) {
    Form* m = &main;
    // The first step runs 1500 ms after this call. At the end the main form is closed if still
    // shown, which ends the wait below.
    PlayInputScript(impl_->binding, script, 1500, [m] {
      if (m->Visible()) m->Close();
    });
  }
  QtBinding::WaitUntil([&main] { return !main.Visible(); });
}

}  // namespace tornel::ui::qt
