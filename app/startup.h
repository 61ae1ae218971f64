// What happens from the start of the program until its main window could
// be shown, and on exit - everything of it that is not drawing a window.
// The window program and the headless `tornel init` run the same steps:
//
//   1  InstallErrorHandler()   ERRORSYS: every run-time error goes to DEFERROR
//   4  BeginRun()              hide deleted records, dates dd.mm.yyyy,
//   5                          epoch 2000; the start globals; the database
//                              hooks (stored version, wait window)
//   11 PROVERAARHIVE()         archive reminder
//   12 PROVERAVERZIJE()        version check; may end the program
//   13 DBINIT(0)               folders, write access, missing tables; may
//                              end the program
//   on exit: EndRun()          close the tables, delete index files
//
// Steps 2, 3 and 6 to 10 belong to the window program. "Ending the
// program" is a result: the steps return a StartupResult that is not ok,
// after its message has been shown through the dialog service, and the
// caller ends the program. Messages are Windows-1250 texts.
#pragma once

#include <functional>
#include <string>

#include "data/database.h"

namespace tornel::app {

struct StartupResult {
  bool ok = true;
  // When not ok: the message shown to the user before the program ends.
  std::string message;
  data::DbInitStatus status = data::DbInitStatus::kReady;
};

// Run-time settings of every run.
constexpr char kDateFormat[] = "dd.mm.yyyy";
constexpr int kEpoch = 2000;

// Step 1: installs the program's error handler (ERRORSYS).
void InstallErrorHandler();

// Steps 4 and 5: hides deleted records in every table access, sets the
// globals of program.h, and installs the database hooks: the stored version
// from the settings file, the wait window as MESSAGEDLG kind 4.
void BeginRun();

// The archive reminder (INI section "Arhiva"): on the first start it only
// records today as "Datum"; once the reminder period has passed it counts
// the reminder in "BrojUpozorenja" and asks whether archives are made.
void PROVERAARHIVE();

// The version check: on the first start of this version the structure of
// every table is checked and migrated (DBINIT mode 9), then every index file
// no other copy holds is deleted and the version is recorded. Not ok when a
// table could not be migrated; the stored version then stays, so the next
// start checks again.
StartupResult PROVERAVERZIJE();

// DBINIT with its messages: mode 0 at every start, 9 from the version check.
// Not ok when the Data folder cannot be made or written (the message says
// so), or a table is not ready (mode 9: the caller shows its message).
StartupResult DBINIT(int mode = 0);

// Steps 11 to 13, stopping at the first that ends the program.
StartupResult StartupChecks();

// Every step above in order, for a start without windows.
StartupResult RunStartup();

// The exit steps: the index files to delete are every "*.ntx" of Data/NTX
// when a record was deleted during the run (LDELNTXONEXIT), else only the
// temporary "_tmp_*.ntx"; all tables are closed, then the files are deleted
// where no other running copy holds them.
data::RemovedFiles EndRun();

// Terminates the application from inside a window, as the operations do
// whose changes need a fresh start. The window program closes its main
// window (RunMainWindow installs that), after which the exit steps run as
// on every close; without a main window the exit steps run here and the
// process ends with status 0 through EndProcess (app/errorsys.h). The
// caller returns at once afterwards.
void QUIT();
// Replaces what QUIT does (an empty function restores the default);
// returns the old one.
using QuitFunction = std::function<void()>;
QuitFunction SetQuitFunction(QuitFunction f);

// The two messages of DBINIT that end the program: no Data folder, and no
// write access; both name the working folder.
std::string NoDataFolderMessage();
std::string NoWriteAccessMessage();

}  // namespace tornel::app
