// The window program's toolkit: the QApplication, the binding and the
// dialog service, installed together for the lifetime of one object.
//
//   QtApplication app(argc, argv);
//   Form& main = ...;          // a model form; app.screen() sizes it
//   main.Show();
//   app.Run(main);             // until the main window hides
//
// For end-to-end runs: TORNEL_SCRIPT holds an input script (input_script.h)
// that Run plays once the windows are painted. For screenshots: with
// TORNEL_GRAB=FILE.png, Run then clicks the controls named in
// TORNEL_GRAB_CLICK (comma-separated) and writes the screen to FILE. With
// either, the main window is closed at the end unless the script closed it.
#pragma once

#include <memory>

#include "ui/form.h"

namespace tornel::ui::qt {

struct ScreenRect {
  int left = 0, top = 0, width = 0, height = 0;
};

class QtApplication {
 public:
  // REQUIRES: `argc` and `argv` outlive the object (the toolkit keeps them).
  QtApplication(int& argc, char** argv);
  ~QtApplication();
  QtApplication(const QtApplication&) = delete;
  QtApplication& operator=(const QtApplication&) = delete;

  // The available area of the primary screen (without panels and docks).
  ScreenRect screen() const;
  // Runs the event loop until `main` is hidden.
  void Run(Form& main);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tornel::ui::qt
