// The application object of the Qt tests, made offscreen by whichever test
// asks first.
#ifndef TORNEL_TESTS_UI_QT_QT_TEST_APP_H_
#define TORNEL_TESTS_UI_QT_QT_TEST_APP_H_

#include <QApplication>

namespace tornel::ui::qt::test {

// Never destroyed: a QApplication torn down among the static destructors at
// exit crashes in Qt's own input device registry.
inline QApplication& App() {
  static int argc = 1;
  static char arg0[] = "ui_qt_tests";
  static char* argv[] = {arg0, nullptr};
  qputenv("QT_QPA_PLATFORM", "offscreen");
  static QApplication* app = qobject_cast<QApplication*>(QCoreApplication::instance())
                                 ? qobject_cast<QApplication*>(QCoreApplication::instance())
                                 : new QApplication(argc, argv);
  return *app;
}

}  // namespace tornel::ui::qt::test

#endif  // TORNEL_TESTS_UI_QT_QT_TEST_APP_H_
