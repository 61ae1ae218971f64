// File names of tables and the folders an open looks in.
#include "storage/path.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "storage/rdd.h"
#include "tests/storage/storage_test_util.h"

namespace tornel::storage {
namespace {

using test::ErrorRecorder;
using test::TempDir;

// Each case traces the three helpers: an existing extension of any case is kept by AddExtension
// ("a.b.c" stays), ReplaceExtension swaps only the part after the last dot ("a.b.dbt"), a dot in a
// folder name ("arh.2018") is no extension, and a trailing dot counts as an empty extension.
TEST(PathTest, ExtensionsAndBaseNames) {
  struct Case {
    const char* path;
    const char* added;     // AddExtension(path, ".dbf")
    const char* replaced;  // ReplaceExtension(path, ".dbt")
    const char* base;
  } cases[] = {
      {"kupci", "kupci.dbf", "kupci.dbt", "kupci"},
      {"kupci.dbf", "kupci.dbf", "kupci.dbt", "kupci"},
      {"Data/KUPCI.DBF", "Data/KUPCI.DBF", "Data/KUPCI.dbt", "KUPCI"},
      {"kupci.", "kupci.dbf", "kupci.dbt", "kupci"},
      {"arh.2018/kupci", "arh.2018/kupci.dbf", "arh.2018/kupci.dbt", "kupci"},
      {"a.b.c", "a.b.c", "a.b.dbt", "a.b"},
  };
  for (const Case& c : cases) {
    // Labels any failing expectation with the path of its case.
    SCOPED_TRACE(c.path);
    EXPECT_EQ(AddExtension(c.path, ".dbf"), c.added);
    EXPECT_EQ(ReplaceExtension(c.path, ".dbt"), c.replaced);
    EXPECT_EQ(BaseName(c.path), c.base);
  }
}

TEST(PathTest, CandidatesOfANameWithoutAFolder) {
  EXPECT_EQ(CandidatePaths("kupci", ".dbf", "", ""), std::vector<std::string>{"kupci.dbf"});
  // The default folder comes first, then the search path split on ';' and ',', with spaces
  // trimmed, empty entries skipped and trailing slashes dropped.
  EXPECT_EQ(CandidatePaths("kupci", ".dbf", "Data", " arh ; old/,,x/"),
            (std::vector<std::string>{"Data/kupci.dbf", "arh/kupci.dbf", "old/kupci.dbf", "x/kupci.dbf"}));
  // A name with a folder is taken as it is.
  EXPECT_EQ(CandidatePaths("Data/kupci", ".dbf", "other", "arh"), std::vector<std::string>{"Data/kupci.dbf"});
}

class PathOpenTest : public ::testing::Test {
 protected:
  // Closes every area and restores default settings so the folders set by a test do not leak into
  // the next one.
  void TearDown() override {
    DBCLOSEALL();
    WS().settings() = Settings();
  }
  TempDir dir;
};

TEST_F(PathOpenTest, OpenLooksInTheDefaultFolderThenTheSearchPath) {
  std::filesystem::create_directories(dir.File("data"));
  std::filesystem::create_directories(dir.File("arh"));
  ASSERT_TRUE(Table::Create(dir.File("arh/old.dbf"), {{"id", "N", 2, 0}}));
  ASSERT_TRUE(Table::Create(dir.File("data/cur.dbf"), {{"id", "N", 2, 0}}));
  SET(kSetDefault, runtime::Value::Character(dir.File("data")));
  // The missing first folder shows that a search entry without the table is passed over.
  SET(kSetPath, runtime::Value::Character(dir.File("nosuch") + ";" + dir.File("arh")));

  EXPECT_TRUE(DBUSEAREA(true, "", "cur"));
  EXPECT_EQ(WS().current()->table().path(), dir.File("data/cur.dbf"));
  EXPECT_TRUE(DBUSEAREA(true, "", "old"));
  EXPECT_EQ(WS().current()->table().path(), dir.File("arh/old.dbf"));
  // The alias follows the base name of the file found.
  EXPECT_EQ(ALIAS(), "old");
  {
    ErrorRecorder errors;
    EXPECT_FALSE(DBUSEAREA(true, "", "missing"));
    ASSERT_EQ(errors.errors.size(), 1u);
    EXPECT_EQ(errors.last().os_code, runtime::kOsFileNotFound);
    // The error names the first candidate, the one in the default folder.
    EXPECT_EQ(errors.last().file_name, dir.File("data/missing.dbf"));
  }
}

}  // namespace
}  // namespace tornel::storage
