// The tornel executable.
//
//   tornel --version   prints "Tornel 18.07 (01.07.2018)"
//   tornel init        runs the start-up without a window in the working
//                      folder: messages are printed (UTF-8), questions are
//                      answered OK and Yes. Exit status 0 when the database
//                      is ready; 1 with the message on standard error when
//                      the start-up ended the program.
//   tornel template ID [--cells FILE] --pdf OUT.pdf
//                      draws one print template to a PDF without a window
//                      (reports/template_command.h).
//   tornel sign-update KEY FILE
//                      writes FILE.sig, the signature of a program update
//                      (maintenance/sign_command.h).
//   tornel archive --to DIR | reindex | unzip ARCHIVE.zip
//                      the administrators' commands (tornel_main_admin.h).
//   tornel             the main window (in a build with Qt; without it a
//                      note and exit status 2). Exit status 1 when the
//                      start-up ended the program after its message.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/program.h"
#include "app/startup.h"
#include "cli/tornel_main_admin.h"
#include "maintenance/sign_command.h"
#include "reports/template_command.h"
#include "runtime/text.h"
#include "ui/dialogs.h"

#ifdef TORNEL_GUI
#include "app/mainwindow.h"
#include "forms/company/ffirma.h"
#include "forms/maintenance/fodrzavanje.h"
#include "forms/services/fusluge.h"
#include "maintenance/update.h"
#include "reports/fpreview.h"
#include "ui/qt/application.h"
#include "ui/qt/qt_print.h"
#endif

namespace {

int Init() {
  tornel::ui::ConsoleDialogs console;
  tornel::ui::SetDialogs(&console);
  tornel::app::StartupResult r = tornel::app::RunStartup();
  tornel::app::EndRun();
  if (!r.ok) {
    std::string text = tornel::runtime::Cp1250ToUtf8(r.message);
    for (size_t at = text.find('\r'); at != std::string::npos; at = text.find('\r', at)) text.erase(at, 1);
    std::fprintf(stderr, "%s\n", text.empty() ? "tornel: the database is not ready" : text.c_str());
    return 1;
  }
  return 0;
}

#ifdef TORNEL_GUI
int Gui(int& argc, char** argv) {
  // Without a display the toolkit would abort; say what to do instead.
  if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY") && !std::getenv("QT_QPA_PLATFORM")) {
    std::fprintf(stderr,
                 "tornel: no display to show the main window on (set DISPLAY, or QT_QPA_PLATFORM=offscreen).\n"
                 "Use \"tornel init\" to prepare the database in the working folder.\n");
    return 2;
  }
  tornel::ui::qt::QtApplication app(argc, argv);
  tornel::ui::qt::ScreenRect s = app.screen();
  using tornel::app::TFTORNEL;
  tornel::app::RegisterChildWindow("FFIRMA", [](const TFTORNEL& main) -> std::unique_ptr<tornel::ui::Form> {
    auto w = std::make_unique<tornel::forms::TFFIRMA>();
    w->Place(main.Left(), main.Top());
    return w;
  });
  tornel::app::RegisterChildWindow("FUSLUGE", [](const TFTORNEL& main) -> std::unique_ptr<tornel::ui::Form> {
    auto w = std::make_unique<tornel::forms::TFUSLUGE>();
    w->Place(main.Left(), main.Top(), main.Width(), main.iTornelbg->Top(), main.screen().FullScreenHeight());
    return w;
  });
  tornel::app::RegisterChildWindow("FODRZAVANJE", [](const TFTORNEL& main) -> std::unique_ptr<tornel::ui::Form> {
    auto w = std::make_unique<tornel::forms::TFODRZAVANJE>();
    w->Place(main.Left(), main.Top());
    return w;
  });
  tornel::app::RegisterErrorUpload([] { tornel::maintenance::ERRORTOFTP(); });
  // The printer prints through the system's printers; the preview window
  // comes up whenever a document is ended.
  tornel::ui::qt::QtPrintService print_service;
  tornel::reports::PRINTER().SetService(&print_service);
  tornel::app::RegisterChildWindow("FPREVIEW", [](const TFTORNEL& main) -> std::unique_ptr<tornel::ui::Form> {
    auto w = std::make_unique<tornel::reports::TFPREVIEW>(tornel::reports::PRINTER(), &main);
    w->InstallOnPreview();
    return w;
  });
  int status = tornel::app::RunMainWindow({s.left, s.top, s.width, s.height},
                                          [&app](tornel::ui::Form& main) { app.Run(main); });
  tornel::reports::PRINTER().SetService(nullptr);
  return status;
}
#endif

}  // namespace

int main(int argc, char** argv) {
  using tornel::app::kProgramName;
  using tornel::app::kVersion;
  using tornel::app::kVersionDate;
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("%s %s (%s)\n", kProgramName, kVersion, kVersionDate);
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "init") == 0) return Init();
  if (argc >= 2 && std::strcmp(argv[1], "template") == 0)
    return tornel::reports::TemplateCommand(std::vector<std::string>(argv + 2, argv + argc));
  if (argc >= 2 && std::strcmp(argv[1], "sign-update") == 0)
    return tornel::maintenance::SignUpdateCommand(std::vector<std::string>(argv + 2, argv + argc));
  // The administrators' commands (cli/tornel_main_admin.h).
  if (argc >= 2 && std::strcmp(argv[1], "archive") == 0)
    return tornel::cli::ArchiveCommand(std::vector<std::string>(argv + 2, argv + argc));
  if (argc >= 2 && std::strcmp(argv[1], "reindex") == 0)
    return tornel::cli::ReindexCommand(std::vector<std::string>(argv + 2, argv + argc));
  if (argc >= 2 && std::strcmp(argv[1], "unzip") == 0)
    return tornel::cli::UnzipCommand(std::vector<std::string>(argv + 2, argv + argc));
  if (argc == 1) {
#ifdef TORNEL_GUI
    return Gui(argc, argv);
#endif
    std::fprintf(stderr,
                 "%s %s: the main window is not part of this build yet.\n"
                 "Use \"tornel init\" to prepare the database in the working folder.\n",
                 kProgramName, kVersion);
    return 2;
  }
  std::fprintf(stderr,
               "usage: tornel [--version | init | template ID [--cells FILE] --pdf OUT.pdf |\n"
               "               sign-update KEY FILE | archive --to DIR | reindex | unzip ARCHIVE.zip]\n");
  return 2;
}
