// Helpers of the window tests: a working folder with the program's tables
// (created as at start), the headless user, the deleted-records setting of
// the program, and plain reads of a table and of its index order.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/program.h"
#include "data/database.h"
#include "runtime/error.h"
#include "storage/dbf.h"
#include "storage/rdd.h"
#include "tests/data/db_test_util.h"
#include "ui/headless/headless.h"

namespace tornel::forms::test {

using data::test::ReadTable;
using data::test::TableContents;
using runtime::Value;
namespace st = storage;

class FormTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(data::DBINIT(0, "1234"), data::DbInitStatus::kReady);
    st::SET(st::kSetDeleted, Value::Logical(true));
    app::G().ldelntxonexit = false;
  }
  void TearDown() override {
    for (const auto& e : errors.errors) ADD_FAILURE() << "error " << e.subsystem << "/" << e.sub_code << " " << e.operation << " " << e.file_name;
    st::DBCLOSEALL();
    st::DBSELECTAREA(1);
    st::WS().settings() = st::Settings();
  }

  // The notices, boxes and questions shown so far, as "what/buttons: text".
  std::vector<std::string> Shown() {
    std::vector<std::string> out;
    for (const auto& d : ui.dialogs().shown()) out.push_back(d.what + "/" + std::to_string(d.kind) + ": " + d.text);
    return out;
  }

  // `field` of every record reachable through the index file `ntx`, in key
  // order, read through a work area of its own ("*" marks a deleted record).
  static std::vector<std::string> InIndexOrder(const std::string& table, const std::string& ntx,
                                               const std::string& field) {
    std::vector<std::string> out;
    int previous = st::WS().current_number();
    st::DBSELECTAREA(0);
    EXPECT_TRUE(st::DBUSEAREA(false, "", "Data/" + table + ".dbf", "chk", true, true));
    EXPECT_TRUE(st::ORDLISTADD("Data/NTX/" + ntx + ".ntx"));
    Value old_deleted = st::SET(st::kSetDeleted, Value::Logical(false));
    for (st::DBGOTOP(); !st::EOF_(); st::DBSKIP()) {
      Value v = st::FIELDGET(st::FIELDPOS(field));
      out.push_back((st::DELETED() ? "*" : "") + (v.IsString() ? v.AsString() : std::string()));
    }
    st::SET(st::kSetDeleted, old_deleted);
    st::DBCLOSEAREA();
    st::DBSELECTAREA(previous);
    return out;
  }

  data::test::WorkingFolder dir;
  data::test::DefaultingHandler errors;
  ui::HeadlessBinding ui;
};

inline std::string Trim(const std::string& s) {
  size_t e = s.find_last_not_of(' ');
  return e == std::string::npos ? std::string() : s.substr(0, e + 1);
}

}  // namespace tornel::forms::test
