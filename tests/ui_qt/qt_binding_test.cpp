// The Qt binding's own wiring, on the offscreen platform: widgets for a
// small form, a click and typed keys reach the model, edits are painted
// from the model's text.
#include "ui/qt/qt_binding.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>

#include "ui/controls.h"
#include "ui/qt/qt_dialogs.h"

namespace tornel::ui::qt {
namespace {

QApplication& App() {
  static int argc = 1;
  static char arg0[] = "qt_binding_test";
  static char* argv[] = {arg0, nullptr};
  qputenv("QT_QPA_PLATFORM", "offscreen");
  // Never destroyed: a QApplication torn down among the static
  // destructors at exit crashes in Qt's own input device registry.
  static QApplication* app = new QApplication(argc, argv);
  return *app;
}

void Press(QWidget* w, QPoint at) {
  QMouseEvent press(QEvent::MouseButtonPress, at, w->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  QMouseEvent release(QEvent::MouseButtonRelease, at, w->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                      Qt::NoModifier);
  QApplication::sendEvent(w, &press);
  QApplication::sendEvent(w, &release);
}

void Key(QWidget* w, int key, const QString& text) {
  QKeyEvent e(QEvent::KeyPress, key, Qt::NoModifier, text);
  QApplication::sendEvent(w, &e);
}

class QtBindingTest : public ::testing::Test {
 protected:
  QtBindingTest() {
    form_.SetBounds(10, 10, 300, 200);
    form_.SetColor(Rgb(70, 130, 180));
    label_ = form_.Add<Label>("lblSnimi");
    label_->AutoSize(false);
    label_->SetBounds(10, 10, 100, 30);
    label_->Caption("Snimi");
    label_->OnClick = [this] { ++clicks_; };
    edit_ = form_.Add<Edit>("eNaziv");
    edit_->SetBounds(10, 60, 200, 24);
    edit_->Caption("");
    edit_->SetFont(Font{"Arial", 12, false, false, false, kBlack});
    form_.Show();
  }
  QApplication& app_ = App();  // before any widget
  QtBinding binding_;
  Form form_{"FTEST"};
  Label* label_;
  Edit* edit_;
  int clicks_ = 0;
};

TEST_F(QtBindingTest, WidgetsFollowTheModel) {
  ControlWidget* fw = binding_.WidgetOf(&form_);
  ControlWidget* lw = binding_.WidgetOf(label_);
  EXPECT_TRUE(fw->isWindow());
  EXPECT_TRUE(fw->isVisible());
  EXPECT_EQ(lw->parentWidget(), fw);
  EXPECT_EQ(lw->geometry(), QRect(10, 10, 100, 30));
  label_->Visible(false);
  EXPECT_FALSE(lw->isVisible());
  label_->SetBounds(20, 30, 50, 20);
  EXPECT_EQ(lw->geometry(), QRect(20, 30, 50, 20));
  form_.Hide();
  EXPECT_FALSE(fw->isVisible());
}

TEST_F(QtBindingTest, ClickAndTypedKeysReachTheModel) {
  Press(binding_.WidgetOf(label_), QPoint(5, 5));
  EXPECT_EQ(clicks_, 1);
  Press(binding_.WidgetOf(edit_), QPoint(5, 5));
  ASSERT_EQ(form_.ActiveControl(), edit_);
  // Keys arrive at the window and go to the model's focused control.
  ControlWidget* fw = binding_.WidgetOf(&form_);
  Key(fw, Qt::Key_A, "a");
  Key(fw, Qt::Key_B, "b");
  Key(fw, Qt::Key_Z, QString::fromUtf8("\xC5\xBE"));  // ž, typed as the Windows-1250 byte 0x9E
  Key(fw, Qt::Key_Backspace, "\b");
  Key(fw, Qt::Key_Z, QString::fromUtf8("\xC5\xA1"));  // š
  EXPECT_EQ(edit_->Text(), "ab\x9a");
  // The edit is painted from the model: dark text pixels on white.
  QImage img = binding_.WidgetOf(edit_)->grab().toImage();
  int dark = 0;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 1; x < img.width() - 1; ++x) dark += qGray(img.pixel(x, y)) < 100;
  EXPECT_GT(dark, 20);
}

TEST_F(QtBindingTest, MsgDlgWindowIsSizedByItsText) {
  auto one = MakeMsgDlgForm("Podatak je snimljen.", 1, 1366, 768);
  auto two = MakeMsgDlgForm("Podatak je snimljen.", 2, 1366, 768);
  auto none = MakeMsgDlgForm("Podatak je snimljen.", 0, 1366, 768);
  auto* text = one->FindAs<Label>("lblMsg");
  ASSERT_NE(text, nullptr);
  EXPECT_GT(text->Width(), 100);
  // 20 + text + 16 + button + 20 high; without buttons 20 + text + 20.
  EXPECT_EQ(one->Height(), 20 + text->Height() + 16 + 33 + 20);
  EXPECT_EQ(none->Height(), 20 + text->Height() + 20);
  EXPECT_EQ(one->Width(), 20 + text->Width() + 20);
  EXPECT_EQ(two->FindAs<Label>("btnNe")->Left() - two->FindAs<Label>("btnDa")->Left(), 89 + 16);
  EXPECT_EQ(one->Left(), (1366 - one->Width()) / 2);
  // Enter answers yes and closes.
  one->Show();
  Key(binding_.WidgetOf(one.get()), Qt::Key_Return, "\r");
  EXPECT_EQ(one->ModalResult(), kMrYes);
  EXPECT_FALSE(one->Visible());
}

}  // namespace
}  // namespace tornel::ui::qt
