// Helpers shared by database.cpp and migration.cpp; not for other folders.
#pragma once

#include <memory>
#include <string>

#include "storage/dbf.h"

namespace tornel::data::internal {

// Opens a table exclusively. A refusal because another open holds the file
// is an expected outcome: it sets *busy and returns nullptr without reaching
// the program's error handler. Every other fault goes to the handler as
// usual (nullptr when it defaults).
std::unique_ptr<storage::Table> OpenExclusive(const std::string& path, bool* busy);

// A temporary name beside `file` that no other running copy uses:
// "Data/Firma.dbf" -> "Data/Firma.dbf.<pid>.new".
std::string TempNameFor(const std::string& file);

// Shows the wait window through the hooks for its lifetime.
class WaitWindow {
 public:
  explicit WaitWindow(const std::string& text);
  ~WaitWindow();
  WaitWindow(const WaitWindow&) = delete;
  WaitWindow& operator=(const WaitWindow&) = delete;

 private:
  bool shown_ = false;
  int handle_ = 0;
};

}  // namespace tornel::data::internal
