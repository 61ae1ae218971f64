// The Qt binding's own wiring, on the offscreen platform: widgets for a
// small form, a click and typed keys reach the model, edits are painted
// from the model's text.
#include "ui/qt/qt_binding.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QAbstractButton>
#include <QClipboard>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFontMetrics>
#include <QInputDialog>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTimer>
#include <QImage>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>

#include <QWheelEvent>
#include <tuple>

#include "tests/ui_qt/qt_test_app.h"
#include "ui/controls.h"
#include "ui/grid.h"
#include "ui/qt/qt_dialogs.h"
#include "ui/qt/qt_paint.h"

namespace tornel::ui::qt {
namespace {

using test::App;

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
  // A labelled edit's caption stands above the edit, at its left edge.
  auto* owner = form_.Add<LabeledEdit>("ePVID");
  owner->SetBounds(40, 120, 100, 24);
  owner->EditLabel("(Prethodni Vlasnik ID)");
  QWidget* caption = nullptr;
  for (QWidget* child : fw->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
    if (!dynamic_cast<ControlWidget*>(child)) caption = child;
  ASSERT_NE(caption, nullptr);
  EXPECT_TRUE(caption->isVisible());
  EXPECT_EQ(caption->x(), 40);
  EXPECT_EQ(caption->geometry().bottom() + 1 + owner->LabelSpacing(), 120);
  owner->Visible(false);
  EXPECT_FALSE(caption->isVisible());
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
  // X11 gives Delete the text DEL (0x7f): it deletes and types nothing.
  Key(fw, Qt::Key_Home, "");
  Key(fw, Qt::Key_Delete, "\x7f");
  EXPECT_EQ(edit_->Text(), "b\x9a");
  // The edit is painted from the model: dark text pixels on white.
  QImage img = binding_.WidgetOf(edit_)->grab().toImage();
  int dark = 0;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 1; x < img.width() - 1; ++x) dark += qGray(img.pixel(x, y)) < 100;
  EXPECT_GT(dark, 20);
}

TEST_F(QtBindingTest, AClickInTheFocusedEditPutsTheCursorThere) {
  edit_->Caption("abcdef");
  QWidget* ew = binding_.WidgetOf(edit_);
  Press(ew, QPoint(5, 5));  // entering selects the whole text
  EXPECT_EQ(edit_->SelLength(), 6);
  QFontMetrics fm(ToQFont(edit_->GetFont()));
  Press(ew, QPoint(2 + fm.horizontalAdvance("ab"), 5));
  EXPECT_EQ(edit_->SelStart(), 2);
  EXPECT_EQ(edit_->SelLength(), 0);
  Key(binding_.WidgetOf(&form_), Qt::Key_X, "x");
  EXPECT_EQ(edit_->Text(), "abxdef");
  Press(ew, QPoint(190, 5));  // right of the text: its end
  EXPECT_EQ(edit_->SelStart(), 6);
  // A field padded with blanks: the end of what was typed, not a blank
  // far inside, so a name is never stored behind blanks.
  edit_->Caption("ab" + std::string(40, ' '));
  Press(ew, QPoint(150, 5));
  EXPECT_EQ(edit_->SelStart(), 2);
  edit_->Caption(std::string(40, ' '));
  Press(ew, QPoint(150, 5));
  EXPECT_EQ(edit_->SelStart(), 0);
}

TEST_F(QtBindingTest, CtrlVPastesTheSystemClipboardInWindows1250) {
  Press(binding_.WidgetOf(edit_), QPoint(5, 5));
  ASSERT_EQ(form_.ActiveControl(), edit_);
  // A character the code page lacks is left out; the rest arrives.
  QGuiApplication::clipboard()->setText(QString::fromUtf8("\xC5\xBE" "1\xF0\x9F\x98\x80x\nsecond line"));
  QKeyEvent paste(QEvent::KeyPress, Qt::Key_V, Qt::ControlModifier, "\x16");
  QApplication::sendEvent(binding_.WidgetOf(&form_), &paste);
  EXPECT_EQ(edit_->Text(), "\x9E" "1x");
  edit_->SelectAll();
  QKeyEvent copy(QEvent::KeyPress, Qt::Key_C, Qt::ControlModifier, "\x03");
  QApplication::sendEvent(binding_.WidgetOf(&form_), &copy);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QString::fromUtf8("\xC5\xBE" "1x"));
}

TEST_F(QtBindingTest, TypedKeysGoThroughTheEditsPicture) {
  const struct {
    const char* picture;
    double value;
    const char* keys;
    const char* shown;
  } cases[] = {
      {"999", 0, "12a34", "123"},              // a letter and a fourth digit are refused
      {"999,999.99", 0, "1234,5", "1234.5"},  // the comma jumps to the decimals
      {"99.99", 0, "-7", "7"},                 // no sign in an unsigned field
  };
  ControlWidget* fw = binding_.WidgetOf(&form_);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.picture);
    edit_->Caption(runtime::Value::Numeric(c.value, 10, 2));
    edit_->Picture(c.picture);
    Press(binding_.WidgetOf(edit_), QPoint(5, 5));
    ASSERT_EQ(form_.ActiveControl(), edit_);
    edit_->SelectAll();
    for (const char* k = c.keys; *k; ++k) Key(fw, Qt::Key_unknown, QString(QChar(*k)));
    EXPECT_EQ(edit_->Text(), c.shown);
  }
}

// Counts pixels of colour `c` in row y of `img`.
int CountInRow(const QImage& img, int y, QColor c) {
  int n = 0;
  for (int x = 0; x < img.width(); ++x) n += QColor(img.pixel(x, y)) == c;
  return n;
}

TEST_F(QtBindingTest, GridShowsTheModelsRowsAndScrolls) {
  auto* grid = form_.Add<StringGrid>("dgTest");
  grid->SetBounds(10, 100, 280, 200);
  grid->Header({"A", "B"});
  grid->Sizes({100, 150});
  grid->ScrollBars(2);
  grid->NormalColor(Rgb(70, 130, 180));
  grid->SelectedFocusColor(Rgb(178, 194, 211));
  grid->SelectedUnfocusColor(Rgb(178, 194, 211));
  for (int r = 1; r <= 40; ++r) grid->Cell(0, r, std::to_string(r));
  int clicked = 0;
  grid->OnClick = [&] { clicked = grid->Row(); };
  ControlWidget* gw = binding_.WidgetOf(grid);
  GridGeometry geo = GridLayout(*grid, gw->rect());
  // The view tells the model how many rows fit.
  EXPECT_EQ(grid->VisibleRows(), geo.full_rows);
  ASSERT_GT(geo.full_rows, 3);
  ASSERT_LT(geo.full_rows, 40);

  // The current row is drawn in the selection colour, at its place.
  grid->Row(3);
  QImage img = gw->grab().toImage();
  int y3 = geo.cells.top() + 2 * geo.row_height + geo.row_height / 2;
  int y4 = y3 + geo.row_height;
  EXPECT_GT(CountInRow(img, y3, QColor(178, 194, 211)), 200);
  EXPECT_EQ(CountInRow(img, y4, QColor(178, 194, 211)), 0);

  // Two notches of the wheel scroll six rows; the current row stays.
  QPointF at(50, 50);
  QWheelEvent wheel(at, gw->mapToGlobal(at), QPoint(), QPoint(0, -240), Qt::NoButton, Qt::NoModifier,
                    Qt::NoScrollPhase, false);
  QApplication::sendEvent(gw, &wheel);
  EXPECT_EQ(grid->TopRow(), 7);
  EXPECT_EQ(grid->Row(), 3);
  // The scroll bar's lower arrow: one more; a click on a row picks the row
  // under the mouse in the scrolled view.
  Press(gw, QPoint(geo.bar.down.center()));
  EXPECT_EQ(grid->TopRow(), 8);
  Press(gw, QPoint(20, geo.cells.top() + geo.row_height + 2));
  EXPECT_EQ(clicked, 9);
  EXPECT_EQ(form_.ActiveControl(), grid);
  // Dragging the thumb to the bottom shows the last rows, and no further.
  GridGeometry now = GridLayout(*grid, gw->rect());
  QPoint thumb = now.bar.thumb.center();
  QMouseEvent press(QEvent::MouseButtonPress, thumb, gw->mapToGlobal(thumb), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  QApplication::sendEvent(gw, &press);
  QPoint end(thumb.x(), gw->height() + 50);
  QMouseEvent move(QEvent::MouseMove, end, gw->mapToGlobal(end), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(gw, &move);
  EXPECT_EQ(grid->TopRow(), 40 - geo.full_rows + 1);
  // Keys reach the focused grid through its window.
  Key(binding_.WidgetOf(&form_), Qt::Key_Down, "");
  EXPECT_EQ(grid->Row(), 10);
}

TEST_F(QtBindingTest, SymbolFontLabelsAreDrawnAsBoxes) {
  auto* box = form_.Add<Label>("lblCbPoKvadratu");
  box->SetBounds(10, 100, 0, 0);
  box->SetFont(Font{"Wingdings", 18, false, false, false, kWhite});
  box->Caption("o");
  ControlWidget* w = binding_.WidgetOf(box);
  // Sized to the glyph, not to a letter of some fallback face.
  EXPECT_EQ(w->width(), LabelTextSize(*box).width());
  auto ink = [&] {
    QImage img = w->grab().toImage();
    int n = 0;
    for (int y = 0; y < img.height(); ++y) n += CountInRow(img, y, QColor(Qt::white));
    return n;
  };
  int empty = ink();
  box->Caption("\xFE");
  int checked = ink();
  EXPECT_GT(empty, 20);
  EXPECT_GT(checked, empty + 10);  // the same box with a tick in it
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
  // Lines stand a line spacing apart: the last of four keeps its
  // descenders ("fajlovi") inside the window.
  auto four = MakeMsgDlgForm("a\r\nb\r\nc\r\nu suprotnom nece svi fajlovi", 1, 1366, 768);
  QFontMetrics fm(ToQFont(text->GetFont()));
  EXPECT_GE(four->FindAs<Label>("lblMsg")->Height(), 3 * fm.lineSpacing() + fm.height());
  // Enter answers yes and closes.
  one->Show();
  Key(binding_.WidgetOf(one.get()), Qt::Key_Return, "\r");
  EXPECT_EQ(one->ModalResult(), kMrYes);
  EXPECT_FALSE(one->Visible());
}

// The notice after a save closes itself after its seconds and answers
// nothing; a question is answered "Ne" by Esc and "Da" by Enter.
TEST_F(QtBindingTest, MsgDlgNoticeClosesItselfAndKeysAnswerTheQuestion) {
  QtDialogs dialogs;
  QElapsedTimer clock;
  clock.start();
  EXPECT_EQ(dialogs.MsgDlg("Podatak je snimljen.", /*buttons=*/0, /*seconds=*/1, /*modeless=*/false), std::nullopt);
  EXPECT_GE(clock.elapsed(), 950);
  EXPECT_EQ(dialogs.msg_window(), nullptr);

  for (auto [key, text, answer] : {std::tuple{Qt::Key_Escape, "\x1b", false}, {Qt::Key_Return, "\r", true}}) {
    SCOPED_TRACE(answer);
    // Answers the question once it is up (a busy machine may show it late).
    QTimer driver;
    QObject::connect(&driver, &QTimer::timeout, [&, key = key, text = text] {
      Form* msg = dialogs.msg_window();
      QWidget* w = msg ? binding_.WidgetOf(msg) : nullptr;
      if (!w || !w->isVisible()) return;
      driver.stop();
      Key(w, key, text);
    });
    driver.start(20);
    EXPECT_EQ(dialogs.MsgDlg("Sigurno bri\x9A" "ete odabrani podatak?", 2, 1, false), answer);
  }
}

// The folder dialog answered with a folder the program cannot name in
// Windows-1250 (a Cyrillic one): the user is told and asked again; the
// folder is never cut short at its first such letter, which would be the
// folder above it, where the PDF export would then put its file unseen.
TEST_F(QtBindingTest, FolderDialogRefusesFoldersOutsideWindows1250AndAsksAgain) {
  QtDialogs dialogs;
  QTemporaryDir tmp;
  ASSERT_TRUE(tmp.isValid());
  const QString dir = tmp.path();  // ASCII: the same bytes in Windows-1250
  const QString cyrillic = QString::fromUtf8("\xD0\x94\xD0\xBE\xD0\xBA\xD1\x83\xD0\xBC\xD0\xB5\xD0\xBD\xD1\x82\xD0\xB8");  // Документи
  const QString latin = QString::fromUtf8("Ra\xC4\x8Duni");  // Računi
  ASSERT_TRUE(QDir(dir).mkdir(cyrillic));
  ASSERT_TRUE(QDir(dir).mkdir(latin));
  // Answers, in turn, each folder dialog that comes up (tried again until
  // it takes the answer: it may still be reading the folder); warnings are
  // read and closed.
  QStringList answers = {dir + "/" + cyrillic, dir + "/" + latin};
  QStringList warnings;
  QTimer driver;
  QObject::connect(&driver, &QTimer::timeout, [&] {
    QWidget* w = QApplication::activeModalWidget();
    if (auto* box = qobject_cast<QMessageBox*>(w)) {
      warnings << box->text();
      box->buttons().first()->click();
    } else if (auto* d = qobject_cast<QFileDialog*>(w)) {
      if (answers.isEmpty()) return;
      d->setDirectory(answers.first());
      if (d->directory().absolutePath() != answers.first()) return;
      answers.removeFirst();
      static_cast<QDialog*>(d)->accept();  // public in QDialog
    }
  });
  driver.start(20);

  std::optional<std::string> folder = dialogs.FolderDialog("Odaberite lokaciju za snimanje PDF fajla:");
  ASSERT_TRUE(folder);
  EXPECT_EQ(*folder, dir.toStdString() + "/Ra\xE8uni");
  ASSERT_EQ(warnings.size(), 1);
  EXPECT_TRUE(warnings[0].contains(cyrillic)) << warnings[0].toStdString();
}

// A long operation pumps events under its wait notice: meanwhile a click
// on the main window or on the child window that started it must not
// reach the model.
TEST_F(QtBindingTest, ModelessMsgDlgKeepsTheOtherWindowsFromInputUntilClosed) {
  Form child{"FODRZAVANJE"};
  int child_clicks = 0;
  auto* option = child.Add<Label>("lblOpcija1");
  option->AutoSize(false);
  option->SetBounds(0, 0, 100, 30);
  option->OnClick = [&] { ++child_clicks; };
  child.Show();
  QtDialogs dialogs;
  EXPECT_EQ(dialogs.MsgDlg("Molim sacekajte...", /*buttons=*/0, /*seconds=*/0, /*modeless=*/true), std::nullopt);
  ASSERT_NE(dialogs.msg_window(), nullptr);
  EXPECT_TRUE(binding_.WidgetOf(dialogs.msg_window())->isEnabled());
  EXPECT_FALSE(binding_.WidgetOf(&form_)->isEnabled());
  EXPECT_FALSE(binding_.WidgetOf(&child)->isEnabled());
  Press(binding_.WidgetOf(label_), QPoint(5, 5));
  Press(binding_.WidgetOf(option), QPoint(5, 5));
  EXPECT_EQ(clicks_, 0);
  EXPECT_EQ(child_clicks, 0);
  // The notice shown again with new text (progress) keeps them disabled.
  dialogs.MsgDlg("Molim sacekajte... 2 od 3", 0, 0, true);
  EXPECT_FALSE(binding_.WidgetOf(&form_)->isEnabled());

  dialogs.MsgDlg("", 1, 1, false);
  EXPECT_EQ(dialogs.msg_window(), nullptr);
  EXPECT_TRUE(binding_.WidgetOf(&form_)->isEnabled());
  EXPECT_TRUE(binding_.WidgetOf(&child)->isEnabled());
  Press(binding_.WidgetOf(label_), QPoint(5, 5));
  Press(binding_.WidgetOf(option), QPoint(5, 5));
  EXPECT_EQ(clicks_, 1);
  EXPECT_EQ(child_clicks, 1);
}

// Text typed into the input box with a letter Windows-1250 lacks keeps a
// "?" in its place, so that the caller's check refuses it: "5ж" is not 5.
TEST_F(QtBindingTest, InputBoxKeepsAPlaceForLettersWindows1250Lacks) {
  QtDialogs dialogs;
  // Answers the box once it is up (a busy machine may show it late).
  QTimer driver;
  QObject::connect(&driver, &QTimer::timeout, [&] {
    if (auto* d = qobject_cast<QInputDialog*>(QApplication::activeModalWidget())) {
      driver.stop();
      d->setTextValue(QString::fromUtf8("5\xD0\xB6\xC5\xA1"));  // 5жš
      d->accept();
    }
  });
  driver.start(20);
  EXPECT_EQ(dialogs.InputBox("Unos", "Broj dana za datum dospe\xE6" "a:", "20"), "5?\x9A");
}

// The save dialog answered with a path the program cannot name in
// Windows-1250 (Cyrillic letters): the user is told and asked again; the
// path is never cut short at the first such letter, which would name
// another file.
TEST_F(QtBindingTest, SaveDialogRefusesPathsOutsideWindows1250AndAsksAgain) {
  QtDialogs dialogs;
  QTemporaryDir tmp;
  ASSERT_TRUE(tmp.isValid());
  const QString dir = tmp.path();  // ASCII: the same bytes in Windows-1250
  const QString cyrillic = QString::fromUtf8("\xD0\xB0\xD1\x80\xD1\x85\xD0\xB8\xD0\xB2\xD0\xB0");  // архива
  const QString latin = QString::fromUtf8("Ra\xC4\x8Duni");                                        // Računi
  ASSERT_TRUE(QDir(dir).mkdir(latin));
  // Answers, in turn, for each file dialog that comes up; warnings are
  // read and closed.
  QStringList answers;
  QStringList warnings;
  QTimer driver;
  QObject::connect(&driver, &QTimer::timeout, [&] {
    QWidget* w = QApplication::activeModalWidget();
    if (auto* box = qobject_cast<QMessageBox*>(w)) {
      warnings << box->text();
      box->buttons().first()->click();
    } else if (auto* d = qobject_cast<QFileDialog*>(w)) {
      if (answers.isEmpty()) return;
      // As typed into the name field: a whole path.
      auto* edit = d->findChild<QLineEdit*>("fileNameEdit");
      if (!edit) {  // a failed ASSERT here would leave the dialog open for good
        ADD_FAILURE() << "the save dialog has no name field";
        static_cast<QDialog*>(d)->reject();
        return;
      }
      edit->setText(answers.takeFirst());
      static_cast<QDialog*>(d)->accept();  // public in QDialog
    }
  });
  driver.start(20);

  answers = {dir + "/Arhiva-" + cyrillic + ".zip", dir + "/" + latin + "/Arhiva.zip"};
  std::optional<std::string> saved =
      dialogs.SaveDialog("Snimanje", dir.toStdString(), "Arhiva.zip", "ZIP arhive (*.zip)|*.zip");
  ASSERT_TRUE(saved);
  EXPECT_EQ(*saved, dir.toStdString() + "/Ra\xE8uni/Arhiva.zip");
  ASSERT_EQ(warnings.size(), 1);
  EXPECT_TRUE(warnings[0].contains("Arhiva-" + cyrillic + ".zip")) << warnings[0].toStdString();
}

}  // namespace
}  // namespace tornel::ui::qt
