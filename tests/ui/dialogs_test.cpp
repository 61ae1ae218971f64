/*
 * These tests cover the dialog service in three forms. Scripted dialogs answer from a queue of
 * prepared results and record every window they show. Console dialogs print to standard output and
 * error and accept every question. SetDialogs swaps the global instance and returns the previous
 * one. Capture redirects a file descriptor so the console text can be compared byte for byte.
 */
#include "ui/dialogs.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>

namespace tornel::ui {
namespace {

TEST(ScriptedDialogsTest, AnswersFromTheQueueInOrderAndRecordsEveryText) {
  // A single queue serves every kind of question in order: the result answers MessageDlg, the bool
  // answers MsgDlg, and the texts answer the file and folder dialogs. A queued nullopt answers as
  // a cancel.
  ScriptedDialogs d;
  d.QueueResult(kResultNo);
  d.QueueMsg(false);
  d.QueueText(std::string("Data/arhiva.zip"));
  d.QueueText(std::nullopt);

  EXPECT_EQ(d.MessageDlg("Da li koristite opciju?", MsgKind::kConfirmation, kButtonsYesNo), kResultNo);
  EXPECT_EQ(d.MsgDlg("Snimiti?", 2, 1, false), std::optional<bool>(false));
  std::optional<std::string> saved = d.SaveDialog("Arhiva", "/tmp", "arhiva.zip", "*.zip");
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ(*saved, "Data/arhiva.zip");
  EXPECT_FALSE(d.FolderDialog("Folder").has_value()) << "a queued cancel";
  EXPECT_EQ(d.pending_answers(), 0u);

  ASSERT_EQ(d.shown().size(), 4u);
  EXPECT_EQ(d.shown()[0].what, "MessageDlg");
  EXPECT_EQ(d.shown()[0].text, "Da li koristite opciju?");
  EXPECT_EQ(d.shown()[0].kind, static_cast<int>(MsgKind::kConfirmation));
  EXPECT_EQ(d.shown()[1].what, "MsgDlg");
  EXPECT_EQ(d.shown()[1].kind, 2);
  EXPECT_EQ(d.shown()[2].what, "SaveDialog");
  EXPECT_EQ(d.shown()[3].what, "FolderDialog");
}

TEST(ScriptedDialogsTest, EmptyQueueAnswersLikeTheConsole) {
  // With nothing queued, questions get the accepting answer: Yes, Ok or true. Text dialogs get no
  // value.
  ScriptedDialogs d;
  EXPECT_EQ(d.MessageDlg("q", MsgKind::kConfirmation, kButtonsYesNo), kResultYes);
  EXPECT_EQ(d.MessageDlg("i", MsgKind::kInformation, kButtonsOk), kResultOk);
  EXPECT_EQ(d.MsgDlg("Uredu", 1, 1, false), std::optional<bool>(true));
  EXPECT_FALSE(d.InputBox("t", "p", "v").has_value());
  EXPECT_FALSE(d.SaveDialog("t", "f", "n", "*").has_value());
  EXPECT_FALSE(d.FolderDialog("t").has_value());
}

// Windows that nobody answers must not eat an answer meant for the next question.
TEST(ScriptedDialogsTest, SelfClosingWindowsTakeNoAnswer) {
  // A MsgDlg of kind 0, the wait window and ErrorBox leave the queued kResultNo in place for the
  // later yes/no question. The empty-text MsgDlg closes the modeless window and is not among the
  // recorded windows. That is why five entries follow from six calls.
  ScriptedDialogs d;
  d.QueueResult(kResultNo);
  EXPECT_EQ(d.MsgDlg("Podatak je snimljen.", 0, 1, false), std::nullopt);
  EXPECT_EQ(d.MsgDlg("Sacekajte...", 0, 0, true), std::nullopt);
  EXPECT_TRUE(d.modeless_open());
  int w = d.ShowWait("Kreiranje baze...");
  EXPECT_EQ(d.open_waits(), 1);
  d.ErrorBox("Error");
  EXPECT_EQ(d.MsgDlg("", 0, 0, false), std::nullopt);
  EXPECT_FALSE(d.modeless_open());
  d.CloseWait(w);
  EXPECT_EQ(d.open_waits(), 0);
  EXPECT_EQ(d.pending_answers(), 1u);
  EXPECT_EQ(d.MsgDlg("Da/Ne", 2, 1, false), std::optional<bool>(false)) << "kResultNo counts as false";

  std::vector<std::string> what;
  for (const ShownDialog& s : d.shown()) what.push_back(s.what);
  EXPECT_EQ(what, (std::vector<std::string>{"MsgDlg", "MsgDlg", "Wait", "ErrorBox", "MsgDlg"}));
}

TEST(DialogsTest, SetDialogsInstallsAndRestores) {
  // SetDialogs returns the instance it replaces. Passing nullptr installs the console again.
  DialogService* console = &Dialogs();
  EXPECT_NE(dynamic_cast<ConsoleDialogs*>(console), nullptr);
  ScriptedDialogs scripted;
  EXPECT_EQ(SetDialogs(&scripted), console);
  EXPECT_EQ(&Dialogs(), &scripted);
  EXPECT_EQ(SetDialogs(console), &scripted);
  EXPECT_EQ(&Dialogs(), console);
  SetDialogs(&scripted);
  SetDialogs(nullptr);
  EXPECT_EQ(&Dialogs(), console) << "nullptr goes back to the console";
}

// Captures what a file descriptor receives while the object lives.
class Capture {
 public:
  // Flushes every stdio stream first so earlier buffered output does not land in the capture. The
  // original descriptor is saved with dup, then dup2 points fd at the temporary file.
  explicit Capture(int fd) : fd_(fd) {
    std::fflush(nullptr);
    file_ = std::tmpfile();
    saved_ = dup(fd_);
    dup2(fileno(file_), fd_);
  }
  std::string Take() {
    // Take is what puts the descriptor back. It flushes again so everything written reaches the
    // file, restores the saved descriptor, then reads the file from the start and closes it.
    std::fflush(nullptr);
    dup2(saved_, fd_);
    close(saved_);
    std::string s;
    std::rewind(file_);
    char buf[256];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, file_)) > 0) s.append(buf, n);
    std::fclose(file_);
    return s;
  }

 private:
  int fd_;
  int saved_;
  std::FILE* file_;
};

TEST(ConsoleDialogsTest, PrintsUtf8AndAcceptsEverything) {
  ConsoleDialogs d;
  Capture out(1);
  Capture err(2);
  // The expected output shows the single-byte text converted to UTF-8 and CR LF turned into LF.
  // Each message goes out on its own line, the wait window's text included.
  EXPECT_EQ(d.MessageDlg("Ra\xe8un\r\nza \x9eiro", MsgKind::kInformation, kButtonsOk), kResultOk);
  EXPECT_EQ(d.MessageDlg("Da li?", MsgKind::kConfirmation, kButtonsYesNo), kResultYes);
  int w = d.ShowWait("Sa\xe8" "ekajte");
  d.CloseWait(w);
  EXPECT_EQ(d.MsgDlg("Snimljeno", 0, 1, false), std::nullopt);
  EXPECT_EQ(d.MsgDlg("Da/Ne", 2, 1, false), std::optional<bool>(true));
  EXPECT_FALSE(d.InputBox("t", "p", "v").has_value());
  d.ErrorBox("Gre\x9aka");
  // ErrorBox alone writes to standard error. Each capture is taken once to restore its descriptor.
  std::string e = err.Take();
  std::string o = out.Take();
  EXPECT_EQ(o, "Ra\xc4\x8dun\nza \xc5\xbeiro\nDa li?\nSa\xc4\x8d" "ekajte\nSnimljeno\nDa/Ne\n");
  EXPECT_EQ(e, "Gre\xc5\xa1ka\n");
}

}  // namespace
}  // namespace tornel::ui
