// The flash items of the main window over the simulated target: the file
// store's commands with the monitor's answers in the console and the Files
// page, the entire-flash erase and its security code, the autorun editor.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QInputDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

#include "app/qt/ConsoleEdit.h"
#include "app/qt/Main.h"
#include "common/qt/StringGrid.h"
#include "ops/Autorun.h"
#include "ops/qt/AutoForm.h"
#include "pages/qt/MainPages.h"
#include "ui/QtTestApp.h"
#include "ui/ToolOverBridges.h"

namespace veltrane {
namespace {

// Fixture for the Files page and its commands. The window is shown and connected to the simulated
// target before a test starts, so a test acts through the window's menus and popups and then looks
// into the flash and objects of core 1 directly, which tells a real change from one that is only
// displayed.
class FlashOpsTest : public ::testing::Test, protected test::ToolOverBridges {
 protected:
  FlashOpsTest() {
    pages = form->findChild<MainPages*>();
    // The monitor's pauses pass in the target's time.
    channel.SetPause([this](int ms) { sim.Manual()->AdvanceMs(ms); });
    form->show();
    ConnectToSim();
    ShowPage(kFilesPage);
    Console();  // the greeting and the core list go before the test's lines
  }

  void ShowPage(int page) {
    test::Find<QTabWidget>(*form, "MainPage")->setCurrentIndex(page);
    QApplication::processEvents();
    // Stopped last, after the page switch and its events have run. From here on the tests make the
    // timer's tick themselves in Console(), so they decide when the monitor's output reaches the
    // console.
    test::Find<QTimer>(*form, "MainTimer")->stop();
  }
  QStringList Files() const {
    QStringList names;
    for (int i = 0; i < pages->FileBox()->count(); ++i) names << pages->FileBox()->item(i)->text();
    return names;
  }
  // Compares the whole text of the line, so when the list shows sizes the caller has to pass the
  // size column too, as in "shell.bin   768". Exactly one line must match.
  void SelectFile(const QString& name) {
    const auto found = pages->FileBox()->findItems(name, Qt::MatchExactly);
    ASSERT_EQ(found.size(), 1) << name.toStdString();
    pages->FileBox()->setCurrentItem(found.front());
  }
  // What the console received since the last call, once the main timer has
  // moved the monitor's output into it.
  QString Console() {
    // The tick has to come before the text is read, or output still waiting would turn up only in
    // the next call.
    form->session().Tick();
    const QString text = test::Find<ConsoleEdit>(*form, "MainEdit")->toPlainText();
    // consoleSeen is an offset into the whole console text, so this relies on the text only
    // growing. If 120 characters were seen and the text now has 165, the last 45 are returned and
    // the offset becomes 165.
    const QString added = text.mid(consoleSeen);
    consoleSeen = text.size();
    return added;
  }

  MainPages* pages = nullptr;
  qsizetype consoleSeen = 0;
};

TEST_F(FlashOpsTest, FilesAreLoadedSavedAndDeletedWithTheMonitorsAnswers) {
  ASSERT_EQ(Files(), (QStringList{"readme.txt", "shell.bin"}));
  // Qt keeps the current item and the selection apart, so both are cleared to leave no file
  // chosen.
  pages->FileBox()->setCurrentRow(-1);
  pages->FileBox()->clearSelection();
  EXPECT_FALSE(test::ClickMenuItem(*form, "ReadFileItem")) << "no file selected";
  // Called by hand in place of opening the menu. It has to run before an item's enabled state is
  // read, here and after each new selection.
  pages->FlashPopupPopup();
  EXPECT_FALSE(pages->FlashPopupMenu()->findChild<QAction*>("Deletefile1")->isEnabled());

  // Load from the main menu: a new object holds the file.
  SelectFile("shell.bin");
  ASSERT_TRUE(test::ClickMenuItem(*form, "ReadFileItem"));
  EXPECT_TRUE(channel.link().linkIdle());
  const QString loaded = Console();
  EXPECT_TRUE(loaded.contains("File shell.bin loaded into object ")) << loaded.toStdString();
  // Takes the six characters after the marker and reads them as hexadecimal, so an answer ending
  // in 000031 gives object 0x31.
  const uint32_t object = loaded.section("into object ", 1).left(6).toUInt(nullptr, 16);
  const std::vector<uint8_t> file = *sim.Target().Core(1).Flash()->Find("shell.bin");
  std::vector<uint8_t> held(file.size());
  // The object is read from offset 0 for the length of the file, in the target's own memory, so
  // the comparison does not depend on what the console said.
  ASSERT_EQ(sim.Target().Core(1).ReadObject(object, 0, held.data(), held.size()), sim::AccessStatus::kOk);
  EXPECT_EQ(held, file);

  // Save an object of the descriptor table from DTPopup.
  ShowPage(kDescriptorPage);
  // The row number is the object's selector: row 0x25 is the object that the monitor later names
  // 000025.
  pages->DTGrid()->selectRow(0x25);
  QStringList prompts;
  std::optional<QString> answer;  // Cancel first
  // The box captures `answer` by reference, so assigning it later changes the reply without
  // installing another box. The third part of each recorded prompt is the text the box would start
  // with.
  form->SetInputBox([&](const QString& caption, const QString& prompt, const QString& text) {
    prompts << caption + "|" + prompt + "|" + text;
    return answer;
  });
  // Emptied just before the action, so that Written() holds nothing but what this action sends.
  sim.ClearWritten();
  ASSERT_TRUE(test::ClickMenuItem(*form, "SaveToFlashItem"));
  EXPECT_TRUE(sim.Written().empty()) << "Cancel sends nothing";
  EXPECT_TRUE(channel.link().linkIdle());
  // The cancelled attempt recorded its prompt as well; without this the comparison below would
  // find two.
  prompts.clear();
  answer = "work.bin";
  pages->DTPopupPopup();
  QAction* saveFlash = pages->DTPopup()->findChild<QAction*>("SaveFlashPopup");
  ASSERT_TRUE(saveFlash->isEnabled());
  saveFlash->trigger();
  EXPECT_EQ(prompts, QStringList{"Save object to the flash|Filename :|"});
  EXPECT_TRUE(channel.link().linkIdle());
  EXPECT_TRUE(Console().contains("Object 000025 saved to file work.bin"));
  ASSERT_NE(sim.Target().Core(1).Flash()->Find("work.bin"), nullptr);

  // Delete from FlashPopup: No keeps the file, Yes deletes it and the page shows it.
  ShowPage(kFilesPage);
  EXPECT_TRUE(Files().contains("work.bin"));
  SelectFile("work.bin");
  QStringList questions;
  bool yes = false;
  // `yes` is read on each call, so the same box first refuses and then agrees.
  form->SetConfirmBox([&](const QString&, const QString& text) {
    questions << text;
    return yes;
  });
  pages->FlashPopupPopup();
  QAction* del = pages->FlashPopupMenu()->findChild<QAction*>("Deletefile1");
  ASSERT_TRUE(del->isEnabled());
  sim.ClearWritten();
  del->trigger();
  EXPECT_EQ(questions, QStringList{"Do You want to delete file: work.bin"});
  EXPECT_TRUE(sim.Written().empty()) << "No sends nothing";
  EXPECT_TRUE(channel.link().linkIdle());
  yes = true;
  del->trigger();
  EXPECT_EQ(sim.Target().Core(1).Flash()->Find("work.bin"), nullptr);
  EXPECT_EQ(Files(), (QStringList{"readme.txt", "shell.bin"})) << "the page was refreshed";
}

TEST_F(FlashOpsTest, ALineWithASizeColumnSendsItsNameAloneAndSaysWhichNameWentOut) {
  sim.Target().Core(1).Flash()->SetListsSizes(true);
  // The page still holds the lines listed before sizes were switched on, so it has to be read
  // again.
  form->RefreshVisiblePage();
  ASSERT_EQ(Files(), (QStringList{"readme.txt   39", "shell.bin   768"})) << "the page shows the whole line";
  Console();

  SelectFile("shell.bin   768");
  sim.ClearWritten();
  ASSERT_TRUE(test::ClickMenuItem(*form, "ReadFileItem"));
  // The whole output is compared, so this also shows that nothing was sent besides the one
  // command. The line "shell.bin   768" is cut down to the name.
  EXPECT_EQ(sim.Written(), "RF shell.bin\r");
  const QString loaded = Console();
  EXPECT_TRUE(loaded.contains("Load file to memory: shell.bin\n")) << loaded.toStdString();
  EXPECT_TRUE(loaded.contains("File shell.bin loaded into object ")) << loaded.toStdString();

  SelectFile("readme.txt   39");
  // Agrees only to this exact caption and text. If the question carried the size column, the
  // answer would be No and the file would still be there in the checks below.
  form->SetConfirmBox([](const QString& caption, const QString& text) {
    return caption == "Confirm" && text == "Do You want to delete file: readme.txt";
  });
  pages->FlashPopupPopup();
  pages->FlashPopupMenu()->findChild<QAction*>("Deletefile1")->trigger();
  EXPECT_TRUE(Console().contains("Delete file: readme.txt"));
  EXPECT_EQ(sim.Target().Core(1).Flash()->Find("readme.txt"), nullptr);
  EXPECT_EQ(Files(), (QStringList{"shell.bin   768"}));
}

// No box is replaced here: the real input dialog opens, so its title, label and echo mode are
// checked along with what is sent. The test first has a code refused, then has the right one
// accepted, then cancels, and at the end searches the console and the files for both codes.
TEST_F(FlashOpsTest, EraseTakesAHiddenCodeThatNoFileOrConsoleKeeps) {
  const QString code = "s3cret-77";
  // The target takes only its own code: the default one.
  ASSERT_FALSE(sim.Target().Core(1).Flash()->CodeMatches(code.toStdString()));

  // A wrong code: the monitor refuses, the files stay.
  QString echoSeen;
  // Has to be called before the menu item is clicked, because the click does not return until the
  // dialog closes. The zero timer fires inside the dialog's own event loop. `typed` is copied,
  // since typeCode has returned by then, while echoSeen belongs to the test and outlives the
  // timer.
  auto typeCode = [&](const QString& typed) {
    QTimer::singleShot(0, [&, typed] {
      auto* dialog = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
      ASSERT_NE(dialog, nullptr);
      echoSeen = dialog->windowTitle() + "|" + dialog->labelText() + "|" +
                 (dialog->textEchoMode() == QLineEdit::Password ? "hidden" : "shown");
      dialog->findChild<QLineEdit*>()->setText(typed);
      dialog->accept();
    });
  };
  typeCode(code);
  ASSERT_TRUE(test::ClickMenuItem(*form, "EraseFlash"));
  EXPECT_EQ(echoSeen, "Entire flash erase|Security code :|hidden");
  EXPECT_NE(sim.Written().find("EA " + code.toStdString() + "\r"), std::string::npos) << "sent as typed";
  const QString refused = Console();
  EXPECT_TRUE(refused.contains("Wrong security code")) << refused.toStdString();
  // The code has nine characters and shows as nine stars, although the line above found it
  // unmasked in what was sent.
  EXPECT_TRUE(refused.contains("EA *********")) << "the monitor's echo is shown masked";
  EXPECT_EQ(Files(), (QStringList{"readme.txt", "shell.bin"}));
  EXPECT_TRUE(channel.link().linkIdle());

  typeCode(sim::kFlashSecurityCode);
  ASSERT_TRUE(test::ClickMenuItem(*form, "EraseFlash"));
  const QString erased = Console();
  EXPECT_TRUE(erased.contains("Flash erased")) << erased.toStdString();
  EXPECT_TRUE(Files().isEmpty()) << "the visible page was refreshed";

  // Cancel sends nothing.
  sim.ClearWritten();
  // Queued before the click for the same reason as in typeCode. Closing the dialog counts as
  // Cancel.
  QTimer::singleShot(0, [] { QApplication::activeModalWidget()->close(); });
  ASSERT_TRUE(test::ClickMenuItem(*form, "EraseFlash"));
  EXPECT_EQ(sim.Written().find("EA"), std::string::npos);
  EXPECT_TRUE(channel.link().linkIdle());

  // Neither code is in the console or in any file the tool wrote.
  const QString console = test::Find<ConsoleEdit>(*form, "MainEdit")->toPlainText();
  // Closed before the folder is searched, so that anything written on closing is searched too.
  form->close();
  for (const QString& secret : {code, QString(sim::kFlashSecurityCode)}) {
    EXPECT_FALSE(console.contains(secret)) << secret.toStdString();
    QDirIterator files(dir.path(), QDir::Files, QDirIterator::Subdirectories);
    int checked = 0;
    while (files.hasNext()) {
      QFile file(files.next());
      ASSERT_TRUE(file.open(QIODevice::ReadOnly));
      EXPECT_FALSE(file.readAll().contains(secret.toLatin1())) << file.fileName().toStdString();
      ++checked;
    }
    // Without the count, an empty folder would pass the search without a single file having been
    // read.
    EXPECT_GT(checked, 0) << "the settings file was written";
  }
}

// While a box asks for a file name or the security code, the main timer
// still moves what the monitor prints into the console.
TEST_F(FlashOpsTest, TheConsoleGoesOnWhileAFlashQuestionIsOpen) {
  ShowPage(kDescriptorPage);
  pages->DTGrid()->selectRow(0x25);
  // What was seen at the moment a box was open, kept so that it can be checked after the menu
  // click has returned.
  struct Asked {
    bool linkIdle = false;
    QString console;
  };
  // Runs inside a box's callback, between the question and its answer. The link is looked at
  // before the key is sent, so the key press cannot affect that result. Console() makes the tick
  // that the stopped timer would have made.
  auto whileAsking = [this](char key) {
    Asked asked;
    asked.linkIdle = channel.link().linkIdle();
    channel.KeyPress(key);  // the monitor echoes it
    asked.console = Console();
    return asked;
  };
  // linkIdle starts as false and the text empty, so a box that is never asked fails the checks at
  // the end.
  Asked inInput, inSecret;
  // Both boxes answer with Cancel, so nothing is saved or erased and the test is left with the
  // echo alone.
  form->SetInputBox([&](const QString&, const QString&, const QString&) -> std::optional<QString> {
    inInput = whileAsking('q');
    return std::nullopt;
  });
  form->SetSecretBox([&](const QString&, const QString&) -> std::optional<QString> {
    inSecret = whileAsking('z');
    return std::nullopt;
  });
  ASSERT_TRUE(test::ClickMenuItem(*form, "SaveToFlashItem"));
  ASSERT_TRUE(test::ClickMenuItem(*form, "EraseFlash"));
  EXPECT_TRUE(inInput.linkIdle) << "no exchange runs while the file name is asked for";
  EXPECT_TRUE(inInput.console.contains('q')) << inInput.console.toStdString();
  EXPECT_TRUE(inSecret.linkIdle) << "no exchange runs while the code is asked for";
  EXPECT_TRUE(inSecret.console.contains('z')) << inSecret.console.toStdString();
}

// Adds the autorun editor to the fixture. Its confirmation is answered with Yes and its messages
// are only recorded, so no box blocks a test, and whether the table was written is judged from the
// bytes of the flash.
class AutorunEditorTest : public FlashOpsTest {
 protected:
  AutorunEditorTest() {
    editor = test::Find<TAutoForm>(*form, "TAutoForm");
    grid = test::Find<StringGrid>(*editor, "AutoGrid");
    editor->SetConfirmBox([this](const QString& caption, const QString& text) {
      confirmations << caption + "|" + text;
      return true;
    });
    editor->SetMessageBox([this](const QString&, const QString& text) { messages << text; });
  }
  // Opens the editor from the main menu and runs `edit` inside it.
  void Open(std::function<void()> edit) {
    // Queued before the click, because the steps have to run while the editor is open. An ASSERT
    // that fails in `edit` leaves only `edit`, so the editor is still closed afterwards and the
    // click can return.
    QTimer::singleShot(0, [this, edit] {
      edit();
      if (editor->isVisible()) editor->reject();
    });
    ASSERT_TRUE(test::ClickMenuItem(*form, "AutorunItem"));
  }
  // Sets the cell through the model, without opening a cell editor.
  void Type(int row, int column, const QString& text) {
    grid->model()->setData(grid->model()->index(row, column), text, Qt::EditRole);
  }
  QString Cell(int row, int column) { return grid->model()->index(row, column).data().toString(); }
  // Copies the start of core 1's flash, where the autorun table lies. Being a copy, a `before`
  // taken from it does not change when the flash is programmed.
  std::vector<uint8_t> Sector() {
    const auto& nor = sim.Target().Core(1).Flash()->Nor();
    return {nor.begin(), nor.begin() + kAutorunSectorSize};
  }

  TAutoForm* editor = nullptr;
  StringGrid* grid = nullptr;
  // Both lists collect over the whole test and are not emptied between two calls of Open.
  QStringList confirmations;
  QStringList messages;
};

TEST_F(AutorunEditorTest, EditedRowsAreProgrammedAndReadBackNextTime) {
  const auto before = Sector();
  Open([&] {
    EXPECT_EQ(grid->model()->rowCount(), 1);
    EXPECT_EQ(Cell(0, kAutorunName), "shell");
    EXPECT_EQ(Cell(0, kAutorunRun), "Yes");
    test::Find<QPushButton>(*editor, "OkBtn")->click();
    EXPECT_FALSE(editor->isVisible()) << "OK without an edit closes";
  });
  EXPECT_TRUE(confirmations.isEmpty()) << "nothing edited, nothing asked";
  EXPECT_EQ(Sector(), before);

  Open([&] {
    // The Down key adds a row only from the last filled one, so that cell is made current first.
    grid->setFocus();
    grid->setCurrentIndex(grid->model()->index(0, kAutorunName));
    QTest::keyClick(grid, Qt::Key_Down);
    ASSERT_EQ(grid->model()->rowCount(), 2) << "the filled last row grows one";
    Type(1, kAutorunName, "logger");
    Type(1, kAutorunCpu, "2");
    Type(1, kAutorunParameter, "beef");
    // The clicks use viewport coordinates, so the cell has to be scrolled into view before its
    // rectangle is taken.
    grid->scrollTo(grid->model()->index(1, kAutorunRun));
    const QRect run = grid->visualRect(grid->model()->index(1, kAutorunRun));
    // The view takes a double-click only on the cell its press picked.
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, run.center());
    QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, run.center());
    EXPECT_EQ(Cell(1, kAutorunRun), "Yes");
    test::Find<QPushButton>(*editor, "OkBtn")->click();
    EXPECT_FALSE(editor->isVisible());
  });
  // One question in all: the first opening, closed without an edit, added none.
  EXPECT_EQ(confirmations,
            QStringList{"Need a confirmation|Do You want to erase old and write new autorun block ?"});
  EXPECT_TRUE(messages.isEmpty()) << messages.join("\n").toStdString();
  // Reads the table back from the target over the channel, so the check does not rest on what the
  // grid shows.
  const auto rows = ReadAutorunTable(channel, form->settings().selectors).rows;
  ASSERT_EQ(rows.size(), 2u);
  // The typed values come back at full width: "2" as "02" and "beef" as "0000BEEF".
  EXPECT_EQ(rows[1], (AutorunRow{{"logger", "02", "0000BEEF", "Yes"}}));

  Open([&] { EXPECT_EQ(Cell(1, kAutorunParameter), "0000BEEF") << "the editor reads the new table"; });
}

TEST_F(AutorunEditorTest, ATableThatWasNotReadWholeSaysSoAndIsNeverWrittenBack) {
  const auto before = Sector();
  // Has to be set before Open, since the editor reads the table as it opens. The message is
  // already there when the steps run.
  sim.InjectFault(ReplyFault::Short(2));  // the first exchange: the read command
  Open([&] {
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].startsWith("The autorun table was not read whole: ")) << messages[0].toStdString();
    Type(0, kAutorunParameter, "1");
    test::Find<QPushButton>(*editor, "OkBtn")->click();
    EXPECT_FALSE(editor->isVisible());
  });
  EXPECT_TRUE(confirmations.isEmpty()) << "nothing to confirm: nothing is written";
  ASSERT_EQ(messages.size(), 2);
  // The edit is dropped but OK still closes the editor, with this second message as the only
  // notice. Writing back a partly read table would lose the rows that were not read.
  EXPECT_EQ(messages[1], "The autorun table was not written back: it was not read whole.");
  EXPECT_EQ(Sector(), before);
}

TEST_F(AutorunEditorTest, ACellThatDoesNotFitKeepsTheEditorOpenAndWritesNothing) {
  const auto before = Sector();
  Open([&] {
    // Hexadecimal 102 is 258, above the 255 that eight bits can hold.
    Type(0, kAutorunCpu, "102");
    test::Find<QPushButton>(*editor, "OkBtn")->click();
    EXPECT_TRUE(editor->isVisible()) << "the row stays to be mended";
  });
  // The cells are checked before the question is asked, so a bad row never gets as far as the
  // erase.
  EXPECT_TRUE(confirmations.isEmpty());
  ASSERT_EQ(messages.size(), 1);
  // The message counts rows from one: grid row 0 is "Row 1".
  EXPECT_TRUE(messages[0].startsWith("Row 1, \"CPU\": \"102\" is not an 8-bit hexadecimal number"))
      << messages[0].toStdString();
  EXPECT_EQ(Sector(), before);
}

TEST_F(AutorunEditorTest, AFlashThatWasNotReadyIsReportedWithItsPage) {
  // The flash gets no time to erase: the programmed page is lost.
  channel.SetPause([](int) {});
  Open([&] {
    // An edit is needed here, because OK on an unchanged table closes the editor without writing.
    Type(0, kAutorunParameter, "1");
    test::Find<QPushButton>(*editor, "OkBtn")->click();
    EXPECT_TRUE(editor->isVisible()) << "the rows stay for another try";
  });
  ASSERT_EQ(messages.size(), 1);
  // The table begins at the start of the flash, so the first page to fail is page 0.
  EXPECT_TRUE(messages.front().contains("page 0")) << messages.front().toStdString();
}

}  // namespace
}  // namespace veltrane
