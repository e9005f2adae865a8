/*
 * Drives the instruction set dialog from the menu, through to the stored settings and the listing.
 * Files from the chooser enter the list, OK stores the list's order in the settings, and after the
 * dialog the tool asks for a binary file and writes its disassembly to disassm.tst in the current
 * folder. The steps of a test run while the dialog is up, so results that depend on its closing
 * are checked after OpenDialog returns.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QDir>
#include <QFile>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTimer>

#include "app/qt/Main.h"
#include "debug/qt/ISet.h"
#include "ui/QtTestApp.h"
#include "ui/ToolOverBridges.h"

namespace veltrane {
namespace {

// "Instruction sets" from the main menu over the composed tool, with the
// open dialogs answered by the test and the current folder a fresh one.
class InstructionSetsDialogTest : public ::testing::Test, protected test::ToolOverBridges {
 protected:
  // The folder is remembered in the initializer, before the body changes it. The current folder
  // belongs to the whole process, so the destructor has to put it back for the tests that follow.
  InstructionSetsDialogTest() : previousFolder(QDir::currentPath()) {
    QDir::setCurrent(dir.path());
    dialog = form->findChild<TISetDlg*>("TISetDlg");
    form->SetOpenFileBox([this](const QString& caption) {
      openCaptions << caption;
      // Read at the time of the call, so a test can set listedFile after construction. Left unset,
      // it stands for no file chosen.
      return listedFile;
    });
    form->SetErrorBox([this](const QString& text) { errors << text; });
  }
  ~InstructionSetsDialogTest() override { QDir::setCurrent(previousFolder); }

  // The file is closed when `file` goes out of scope, so the bytes are on disk by the time the
  // caller has the path.
  QString Write(const QString& name, const QByteArray& bytes) {
    QFile file(dir.filePath(name));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    return file.fileName();
  }
  // Opens the dialog from the menu and runs `steps` while it is up.
  void OpenDialog(const std::function<void()>& steps) {
    // Queued before the click, which returns only once the dialog has closed.
    QTimer::singleShot(0, dialog, steps);
    ASSERT_TRUE(test::ClickMenuItem(*form, "ISetsItem"));
  }
  QPushButton* Button(const char* name) { return test::Find<QPushButton>(*dialog, name); }
  // Add, Delete, Move up, Move down: 1 enabled, 0 disabled.
  std::string Buttons() {
    std::string state;
    for (const char* name : {"ISetAdd", "ISetDelete", "ISetUp", "ISetDown"}) {
      state += Button(name)->isEnabled() ? '1' : '0';
    }
    return state;
  }
  QStringList Entries() {
    QStringList entries;
    auto* list = test::Find<QListWidget>(*dialog, "IList");
    for (int row = 0; row < list->count(); ++row) entries << list->item(row)->text();
    return entries;
  }

  QString previousFolder;
  TISetDlg* dialog = nullptr;
  QString listedFile;
  QStringList openCaptions;
  QStringList errors;
};

TEST_F(InstructionSetsDialogTest, ButtonsFollowTheListAndOkStoresItsOrder) {
  ASSERT_NE(dialog, nullptr);
  int chosen = 0;
  // Each call gives the next name, set0.isa to set31.isa, so an entry's number tells the order in
  // which it was added.
  dialog->SetFileChooser([&] { return QString("/isa/set%1.isa").arg(chosen++); });
  OpenDialog([&] {
    auto* list = test::Find<QListWidget>(*dialog, "IList");
    EXPECT_EQ(Buttons(), "1000") << "empty list";
    for (int i = 0; i < 32; ++i) Button("ISetAdd")->click();
    EXPECT_EQ(list->count(), 32);
    EXPECT_EQ(list->currentRow(), 0) << "the first entry is selected when none is";
    // Add is off because the list is full, and Move up because the first entry cannot go higher.
    EXPECT_EQ(Buttons(), "0101") << "32 entries, the first selected";
    list->setCurrentRow(31);
    EXPECT_EQ(Buttons(), "0110") << "the last selected";
    Button("ISetUp")->click();
    EXPECT_EQ(list->currentRow(), 30) << "the moved entry stays selected";
    EXPECT_EQ(list->item(30)->text(), "/isa/set31.isa");
    list->setCurrentRow(0);
    // Each click deletes the selected first entry and has to leave another selected for the next
    // click. Of 32 entries 30 go, leaving the two that were swapped at the end.
    for (int i = 0; i < 30; ++i) Button("ISetDelete")->click();
    EXPECT_EQ(Entries(), (QStringList{"/isa/set31.isa", "/isa/set30.isa"}));
    EXPECT_EQ(Buttons(), "1101");
    Button("ISetDown")->click();
    EXPECT_EQ(Entries(), (QStringList{"/isa/set30.isa", "/isa/set31.isa"}));
    EXPECT_EQ(Buttons(), "1110");
    Button("ISetOK")->click();
  });
  EXPECT_EQ(chosen, 32) << "the 33rd file cannot be added";
  // The settings hold the order after Move down, not the order in which the files were added.
  EXPECT_EQ(form->settings().instructionSets, (InstructionSetFiles{"/isa/set30.isa", "/isa/set31.isa"}));

  OpenDialog([&] {
    EXPECT_EQ(Entries(), (QStringList{"/isa/set30.isa", "/isa/set31.isa"}));
    Button("ISetDelete")->click();
    Button("ISetCancel")->click();
  });
  EXPECT_EQ(form->settings().instructionSets.size(), 2u) << "Cancel keeps the list";
  EXPECT_FALSE(QFile::exists(dir.filePath("disassm.tst"))) << "no file chosen, no listing";
}

TEST_F(InstructionSetsDialogTest, AChosenFileIsListedWithSetZeroOrTheErrorIsShown) {
  const QString good =
      Write("small.isa", "INSTRUCTIONS SIZE=8\nINC R = 10H ; 1 0F0H\nENDOF\nFIELD R SIZE=4\nENDOF\n");
  const QString bad = Write("bad.isa", "INSTRUCTIONS SIZE=ZERO\n");
  // The first two bytes fit the INC definition and the third does not.
  listedFile = Write("code.bin", QByteArray("\x13\x1A\x77", 3));
  dialog->SetFileChooser([&] { return good; });
  OpenDialog([&] {
    Button("ISetAdd")->click();
    Button("ISetOK")->click();
  });
  ASSERT_EQ(openCaptions.size(), 1);
  EXPECT_TRUE(openCaptions[0].contains("disassm.tst")) << "the open dialog says what it writes";
  QFile listing(dir.filePath("disassm.tst"));
  ASSERT_TRUE(listing.open(QIODevice::ReadOnly));
  // 0x13 and 0x1A share the high digit of 10H and show their low digit, 3 and A, as the operand.
  // 0x77 matches no instruction and is listed as a bare byte.
  EXPECT_EQ(listing.readAll(), QByteArray("INC  3\r\nINC  A\r\n77\r\n"));
  listing.close();
  EXPECT_TRUE(errors.isEmpty());

  // Set 0 stays loaded for the session: a new list shows its effect on the
  // next start, so the error comes from a fresh window over the bad file.
  form->settings().instructionSets = {bad.toStdString()};
  // The next window is built over the same Veltrane.ini, so this one is closed first to leave the
  // bad file in the stored settings.
  form->close();
  form = std::make_unique<TMainForm>(channel, windows, dir.filePath("Veltrane.ini"));
  // The earlier pointer went with the old window, and so did the boxes installed on it, so all of
  // them are set again.
  dialog = form->findChild<TISetDlg*>("TISetDlg");
  form->SetOpenFileBox([this](const QString&) { return listedFile; });
  form->SetErrorBox([this](const QString& text) { errors << text; });
  // The first listing is removed, so that the check at the end speaks for this attempt alone.
  QFile::remove(dir.filePath("disassm.tst"));
  // Cancel is enough to bring up the error, since the bad file comes from the settings and not
  // from this dialog.
  OpenDialog([&] { Button("ISetCancel")->click(); });
  ASSERT_EQ(errors.size(), 1);
  EXPECT_TRUE(errors[0].contains("\"ZERO\" is not a valid instruction width")) << errors[0].toStdString();
  EXPECT_FALSE(QFile::exists(dir.filePath("disassm.tst")));
}

}  // namespace
}  // namespace veltrane
