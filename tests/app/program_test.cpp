/*
 * Tests the helpers that find the program's own path, the text forms of cuniqid and the start
 * time, and InitGlobals, which fills the shared Globals returned by G(). ProgramFile defaults to
 * the resolved path of the running executable, and IniFile and ProgramDir are derived from it.
 * test::ScopedProgramFile replaces that path for one scope, so the path cases can run without
 * moving the binary.
 */
#include "app/program.h"

#include <gtest/gtest.h>


#include "app_test_util.h"

namespace tornel::app {
namespace {

// `text` has the form `form`, in which "9" stands for any digit.
bool Matches(const std::string& text, const std::string& form) {
  // Lengths must be equal. Each '9' in form then needs a digit, and every other character must
  // match exactly, so "07:05" matches "99:99" but "7:05" does not.
  if (text.size() != form.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    bool digit = text[i] >= '0' && text[i] <= '9';
    if (form[i] == '9' ? !digit : text[i] != form[i]) return false;
  }
  return true;
}

TEST(ProgramTest, DefaultProgramFileIsTheRunningExecutable) {
  std::string exe = ProgramFile();
  ASSERT_FALSE(exe.empty());
  EXPECT_EQ(exe[0], '/');
  // The result must be the resolved target, not the link itself.
  EXPECT_NE(exe, "/proc/self/exe") << "the link is resolved";
  EXPECT_EQ(IniFile(), exe + ".ini");
  // ProgramDir plus "/" plus the last path component rebuilds exe, so for a path like this
  // ProgramDir has no trailing slash.
  EXPECT_EQ(ProgramDir() + "/" + exe.substr(exe.rfind('/') + 1), exe);
}

// Edge cases: a file in the root gives "/" rather than an empty string, and a bare name with no
// slash gives ".".
TEST(ProgramTest, ProgramDirOfOddPaths) {
  struct Case {
    const char* file;
    const char* dir;
  } cases[] = {
      {"/opt/tornel/tornel", "/opt/tornel"},
      {"/tornel", "/"},
      {"tornel", "."},
  };
  for (const Case& c : cases) {
    test::ScopedProgramFile p(c.file);
    EXPECT_EQ(ProgramDir(), c.dir) << c.file;
  }
}

// The argument is seconds since midnight. It is scaled to milliseconds and printed without a
// fraction or padding: 45296.78 gives 45296780, 1.5 gives 1500, and 0 gives "0".
TEST(ProgramTest, CuniqidIsMillisecondsSinceMidnightTrimmed) {
  EXPECT_EQ(CuniqidText(0), "0");
  EXPECT_EQ(CuniqidText(45296.78), "45296780");
  EXPECT_EQ(CuniqidText(86399.99), "86399990");
  EXPECT_EQ(CuniqidText(1.5), "1500");
}

TEST(ProgramTest, StartTimeForm) {
  std::tm t{};
  t.tm_year = 2024 - 1900;
  // tm_mon counts from zero, so 1 is printed as month 02. Every field is zero-padded to its width.
  t.tm_mon = 1;
  t.tm_mday = 9;
  t.tm_hour = 7;
  t.tm_min = 5;
  t.tm_sec = 3;
  EXPECT_EQ(StartTimeText(t), "09.02.2024 07:05:03");
}

TEST(ProgramTest, InitGlobalsSetsEveryGlobal) {
  // The flag is set first, so the last check proves InitGlobals resets it rather than leaving it
  // as it was.
  G().ldelntxonexit = true;
  InitGlobals();
  const Globals& g = G();
  // The largest time of day, 86399.999 seconds, gives at most 86399999, so cuniqid is one to eight
  // digits.
  EXPECT_TRUE(Matches(g.cuniqid.substr(0, 1), "9") && g.cuniqid.size() <= 8 &&
              Matches(g.cuniqid, std::string(g.cuniqid.size(), '9')))
      << g.cuniqid;
  EXPECT_TRUE(Matches(g.cstarttime, "99.99.9999 99:99:99")) << g.cstarttime;
  // Both lists are compared in full, including their order.
  EXPECT_EQ(g.atipugovora, (std::vector<std::string>{
                               "Ugovor za odr\x9e" "avanje", "Investicioni ugovor", "za sve ugovore",
                               "za ugovore za odr\x9e" "avanje", "za investicione ugovore"}));
  EXPECT_EQ(g.atipstampe, (std::vector<std::string>{"ra\xe8un sa nalogom za sva lica",
                                                    "ra\xe8un za pravna - nalog za fizi\xe8ka lica",
                                                    "nalog za uplatu za sva lica"}));
  EXPECT_FALSE(g.ldelntxonexit);
}

}  // namespace
}  // namespace tornel::app
