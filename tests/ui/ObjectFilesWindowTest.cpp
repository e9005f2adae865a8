/*
 * Drives the tool's main window against a simulated target: it loads, saves and deletes objects
 * and saves memory blocks through menus, popups and dialogs, then checks the console, the files
 * written and the target's own state. A click on a menu item does not return while a dialog it
 * opened is waiting, so a 1 ms timer answers the dialogs from handlers kept by window name. A test
 * therefore registers its answers before it clicks. The fixture connects the window to the
 * simulator and stops the main timer, which keeps background traffic out of the checks. Saves and
 * deletes act on the row or tree node selected last, so the selecting step has to come first.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <QTreeWidget>
#include <functional>
#include <map>

#include "app/qt/ConsoleEdit.h"
#include "app/qt/Main.h"
#include "common/qt/StringGrid.h"
#include "link/HexText.h"
#include "pages/qt/MainPages.h"
#include "ui/QtTestApp.h"
#include "ui/ToolOverBridges.h"

namespace veltrane {
namespace {

// Answers the modal windows an operation opens, by their object names, as a
// user would: each handler gets the window while it is the active modal one.
class ModalAnswers {
 public:
  // A modal dialog blocks its caller but runs its own event loop, which still delivers this
  // timer's timeouts. That is how an answer can arrive while the click that opened the dialog has
  // not yet returned.
  ModalAnswers() {
    timer_.setInterval(1);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      QWidget* modal = QApplication::activeModalWidget();
      // A window can already be the active modal one before it is on screen; it is left for a
      // later tick.
      if (modal == nullptr || !modal->isVisible()) return;
      const std::string name = modal->objectName().toStdString();
      // Recorded on every tick, with or without a handler, so one window may appear many times.
      // Saw asks for presence, not for a count.
      seen_.push_back(name);
      // A window that is still open at the next tick gets its handler again, so a handler should
      // normally close its window. A window without a handler is just recorded and stays open.
      if (auto it = handlers_.find(name); it != handlers_.end()) it->second(modal);
    });
    timer_.start();
  }
  // A second call for the same name replaces the handler, which lets a test change its answer
  // between two operations. The empty name matches windows that have no object name. Handlers that
  // capture test locals by reference rely on those locals still being alive when the window opens.
  void On(const std::string& name, std::function<void(QWidget*)> handler) {
    handlers_[name] = std::move(handler);
  }
  bool Saw(const std::string& name) const {
    return std::find(seen_.begin(), seen_.end(), name) != seen_.end();
  }

 private:
  QTimer timer_;
  std::map<std::string, std::function<void(QWidget*)>> handlers_;
  std::vector<std::string> seen_;
};

// The cast is unchecked, so this belongs in handlers for file dialogs alone. An absolute path also
// moves the dialog to that file's folder.
void ChooseFile(QWidget* dialog, const QString& path) {
  auto* files = static_cast<QFileDialog*>(dialog);
  files->selectFile(path);
  // The dialog's own accept, through the public one of every dialog.
  static_cast<QDialog*>(files)->accept();
}

// In the tests below, the fixture's member of the same name hides this function, which is why the
// handlers call it as ::veltrane::Click.
void Click(QWidget* window, const char* button) { test::Find<QPushButton>(*window, button)->click(); }

// The tool over the simulated target, on the "Descriptor Table" page.
class ObjectFilesWindowTest : public ::testing::Test, protected test::ToolOverBridges {
 protected:
  // ShowPage comes last because it also stops the main timer, whatever state connecting left it
  // in.
  ObjectFilesWindowTest() {
    pages = form->findChild<MainPages*>();
    form->show();
    ConnectToSim();
    ShowPage(kDescriptorPage);
  }

  // Pending events are processed before the timer is stopped, so work queued by the page change is
  // done by the time the test goes on.
  void ShowPage(int page) {
    test::Find<QTabWidget>(*form, "MainPage")->setCurrentIndex(page);
    QApplication::processEvents();
    test::Find<QTimer>(*form, "MainTimer")->stop();
  }
  // Opens the menu that holds `item` as far as its enabling goes and clicks
  // it; false when it was disabled.
  bool Click(const char* item) {
    if (!test::ClickMenuItem(*form, item)) return false;
    // The transfer restarts the main timer; the test ticks the session itself.
    test::Find<QTimer>(*form, "MainTimer")->stop();
    return true;
  }
  // Empty parts are dropped, so a trailing newline does not count as a line. After a load or save
  // the last entry is the ">" prompt and the result stands just before it, at size() - 2.
  QStringList ConsoleLines() const {
    return test::Find<ConsoleEdit>(*form, "MainEdit")->toPlainText().split('\n', Qt::SkipEmptyParts);
  }
  // DTGrid's row of `selector` selected; its cells.
  QStringList SelectRow(uint32_t selector) {
    // The selection is a needed side effect: the save and delete items work on the row chosen
    // here. Cell counts the heading as row 0 while selectRow does not, so a match at grid row 1
    // selects row 0. An unknown selector gives an empty list and leaves the selection as it was.
    StringGrid* grid = pages->DTGrid();
    const QString label = QString::fromStdString(Hex(selector, 6));
    for (int row = 1; row < grid->RowCount(); ++row) {
      if (grid->Cell(row, 0) != label) continue;
      grid->selectRow(row - 1);
      QStringList cells;
      for (int column = 0; column < 6; ++column) cells << grid->Cell(row, column);
      return cells;
    }
    return {};
  }
  // The file is closed, and so flushed, when the QFile goes out of scope at the return. EXPECT is
  // used because a gtest ASSERT cannot stand in a function that returns a value. A subfolder in
  // the name must already exist.
  QString WriteFile(const char* name, const QByteArray& bytes) {
    const QString path = dir.filePath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    return path;
  }
  static QByteArray Bytes(int count) {
    QByteArray bytes(count, 0);
    // i * 13 alone repeats every 256 bytes; the added i >> 8 shifts each further block. Byte 0 is
    // 0, while byte 256 is 3328 + 1, which is 1 after the cut to eight bits. Blocks that are
    // swapped or sent twice therefore show up in a comparison.
    for (int i = 0; i < count; ++i) bytes[i] = static_cast<char>(i * 13 + (i >> 8));
    return bytes;
  }
  // Asks the simulator itself and not the page, so an object left behind is noticed even when the
  // grid is out of date.
  size_t UsedEntries() { return sim.Target().Core(1).Objects().UsedEntries(); }

  // Belongs to the form it was found in. Once that form is destroyed the pointer dangles, and
  // SelectRow with it.
  MainPages* pages = nullptr;
  ModalAnswers answers;
};

TEST_F(ObjectFilesWindowTest, LoadedFileShowsAsAnObjectSavesBackAndIsDeleted) {
  // A multiple of 32 bytes: an object holds whole 32-byte units.
  const QByteArray content = Bytes(3008);
  const QString input = WriteFile("in.bin", content);
  answers.On("OpnDlg", [&](QWidget* w) { ChooseFile(w, input); });
  // The choices here are the ones the grid row is compared with later: index 2 shows as "2", the
  // checked box adds "NE", and "1a" becomes "001A".
  answers.On("TObjDlg", [](QWidget* w) {
    test::Find<QComboBox>(*w, "DPLBox")->setCurrentIndex(2);
    test::Find<QCheckBox>(*w, "NEBox")->setChecked(true);
    test::Find<QLineEdit>(*w, "TaskEdit")->setText("1a");
    ::veltrane::Click(w, "OKBtn");
  });
  ASSERT_TRUE(Click("LoadfileItem"));
  const QStringList lines = ConsoleLines();
  ASSERT_GE(lines.size(), 2);
  EXPECT_EQ(lines.back(), ">");
  const QString loaded = lines[lines.size() - 2];
  ASSERT_TRUE(loaded.startsWith("3008 bytes loaded into object ")) << loaded.toStdString();
  // The last word of the line is the new object's selector in hexadecimal; all later steps of the
  // test find the object by it.
  const auto selector = static_cast<uint32_t>(ParseHex(loaded.section(' ', -1).toStdString()));

  // The refreshed page shows it with the chosen properties.
  EXPECT_EQ(SelectRow(selector), (QStringList{QString::fromStdString(Hex(selector, 6)), "Object", "2",
                                              "RE,WE,NE", "001A", "000000"}));

  const QString output = dir.filePath("out.bin");
  answers.On("SaveDlg", [&](QWidget* w) { ChooseFile(w, output); });
  // Saves the object whose row the SelectRow check above left selected.
  ASSERT_TRUE(Click("SaveObjectItem"));
  EXPECT_EQ(ConsoleLines().at(ConsoleLines().size() - 2), "3008 bytes was saved into file " + output);
  QFile saved(output);
  ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
  EXPECT_EQ(saved.readAll(), content);

  // The confirmation box has no object name, hence the empty key. The cast passes over other
  // unnamed windows.
  answers.On("", [](QWidget* w) {
    if (auto* box = qobject_cast<QMessageBox*>(w)) box->button(QMessageBox::Yes)->click();
  });
  ASSERT_TRUE(SelectRow(selector).size() > 0);
  // Called directly in place of opening the popup, and before the action's enabled state is
  // checked.
  pages->DTPopupPopup();
  QAction* deleteItem = pages->DTPopup()->findChild<QAction*>("DelObjPopup");
  ASSERT_TRUE(deleteItem->isEnabled());
  deleteItem->trigger();
  // A deletion leaves its message as the last line, with no prompt after it, so back() is right
  // here.
  EXPECT_EQ(ConsoleLines().back(), "Object " + QString::fromStdString(Hex(selector, 6)) + " deleted.");
  EXPECT_EQ(SelectRow(selector).value(1), "Free entry") << "the page was refreshed";

  // The dialog kept what the user chose; Cancel there ends the load.
  int dpl = -1;
  // Replaces the first answer. The index is read before anything is changed, so it is the one the
  // first load left; -1 would mean the dialog never opened.
  answers.On("TObjDlg", [&](QWidget* w) {
    dpl = test::Find<QComboBox>(*w, "DPLBox")->currentIndex();
    ::veltrane::Click(w, "CancelBtn");
  });
  const auto entries = UsedEntries();
  ASSERT_TRUE(Click("LoadfileItem"));
  EXPECT_EQ(dpl, 2);
  EXPECT_EQ(UsedEntries(), entries);
}

// "Verify" is off until the user checks it; checked, the load is read back:
// a read-back cut short by the line is reported, one that agrees says so.
TEST_F(ObjectFilesWindowTest, VerifyIsOffUntilCheckedAndThenReadsTheLoadBack) {
  const QString input = WriteFile("in.bin", Bytes(640));
  answers.On("OpnDlg", [&](QWidget* w) { ChooseFile(w, input); });
  // The state of the box each time the dialog opens, taken before the answer touches it.
  std::vector<bool> shown;
  auto answer = [&](bool check) {
    // check is copied because the handler runs after answer has returned; shown outlives it and is
    // taken by reference.
    answers.On("TObjDlg", [&shown, check](QWidget* w) {
      auto* box = test::Find<QCheckBox>(*w, "VerifyBox");
      shown.push_back(box->isChecked());
      if (check) box->setChecked(true);
      ::veltrane::Click(w, "OKBtn");
    });
  };
  auto load = [&] {
    EXPECT_TRUE(Click("LoadfileItem"));
    const QStringList lines = ConsoleLines();
    EXPECT_EQ(lines.back(), ">");
    // The two lines before the prompt. With verification, the first is the load's line and the
    // second the outcome of the read-back; without it, the load's line is the second.
    return lines.mid(lines.size() - 3, 2);
  };
  // Armed before the first load and left waiting for a read-back. The pending count thus tells
  // whether one was sent: still 1 after the plain load, 0 after the verified one.
  sim.Target().InjectFault(ReplyFault::Cut(), "RO", 1);

  answer(false);
  const QStringList plain = load();
  EXPECT_TRUE(plain[1].startsWith("640 bytes loaded into object ")) << plain.join('|').toStdString();
  EXPECT_EQ(sim.Target().PendingFaults(), 1u) << "no read-back was sent";

  answer(true);
  const QStringList failed = load();
  EXPECT_TRUE(failed[0].startsWith("640 bytes loaded into object ")) << failed.join('|').toStdString();
  const QString object = "Object " + failed[0].section(' ', -1);
  EXPECT_TRUE(failed[1].startsWith(object + ": not verified: read failed: ")) << failed[1].toStdString();
  EXPECT_EQ(sim.Target().PendingFaults(), 0u);

  // false leaves the box alone and does not clear it. The third load is verified because the
  // dialog kept the check from the second.
  answer(false);
  const QStringList verified = load();
  EXPECT_EQ(verified[1], "Object " + verified[0].section(' ', -1) + ": 640 bytes verified");
  EXPECT_EQ(shown, (std::vector<bool>{false, false, true})) << "off at first, then as the user left it";
}

// Every file dialog opens in the folder where the user last chose a file,
// in any of them, and the settings file keeps that folder for the next start.
TEST_F(ObjectFilesWindowTest, FileDialogsOpenInTheFolderLastUsedAlsoAfterARestart) {
  // WriteFile does not create folders, so this one has to exist first.
  ASSERT_TRUE(QDir(dir.path()).mkpath("inputs"));
  const QString input = WriteFile("inputs/in.bin", Bytes(64));
  const QString inputs = QFileInfo(input).absolutePath();
  const QString outputs = QFileInfo(dir.filePath("out.bin")).absolutePath();
  QStringList openedIn;
  // The folder is recorded before the choice, since choosing a file moves the dialog. The path is
  // copied because the handler outlives this call; an empty path cancels the dialog.
  auto chooseThen = [&openedIn](const QString& path) {
    return [&openedIn, path](QWidget* w) {
      openedIn << static_cast<QFileDialog*>(w)->directory().absolutePath();
      if (path.isEmpty()) {
        static_cast<QDialog*>(w)->reject();
      } else {
        ChooseFile(w, path);
      }
    };
  };
  answers.On("OpnDlg", chooseThen(input));
  answers.On("TObjDlg", [](QWidget* w) { ::veltrane::Click(w, "OKBtn"); });
  ASSERT_TRUE(Click("LoadfileItem"));
  ASSERT_FALSE(SelectRow(3).isEmpty());
  answers.On("SaveDlg", chooseThen(dir.filePath("out.bin")));
  ASSERT_TRUE(Click("SaveObjectItem"));
  ASSERT_TRUE(QFile::exists(dir.filePath("out.bin")));
  ASSERT_EQ(openedIn.size(), 2);
  EXPECT_EQ(openedIn[1], inputs) << "the save opens where the load chose its file";

  // The old form is destroyed first: a plain assignment would construct the new one, on the same
  // settings file, while the old one still existed. From here on pages points to a destroyed
  // widget and is not used again in this test.
  form.reset();
  form = std::make_unique<TMainForm>(channel, windows, dir.filePath("Veltrane.ini"));
  // ShowPage is not called for this form, so its timer is stopped by hand.
  test::Find<QTimer>(*form, "MainTimer")->stop();
  form->show();
  ConnectToSim();
  answers.On("OpnDlg", chooseThen({}));
  ASSERT_TRUE(Click("LoadfileItem"));
  ASSERT_EQ(openedIn.size(), 3);
  EXPECT_EQ(openedIn[2], outputs) << "the folder of the last choice before the restart";
}

TEST_F(ObjectFilesWindowTest, CancelStopsALoadAndASaveAndUndoesWhatTheyStarted) {
  // Small blocks stretch the transfer over many steps, so the poll finds the progress window while
  // data is still left to send.
  form->session().SetBlockSize(16);
  const QString input = WriteFile("big.bin", Bytes(8192));
  answers.On("OpnDlg", [&](QWidget* w) { ChooseFile(w, input); });
  answers.On("TObjDlg", [](QWidget* w) { ::veltrane::Click(w, "OKBtn"); });
  answers.On("TProgForm", [](QWidget* w) { ::veltrane::Click(w, "CancelBtn"); });
  const auto entries = UsedEntries();
  ASSERT_TRUE(Click("LoadfileItem"));
  EXPECT_TRUE(answers.Saw("TProgForm"));
  QString line = ConsoleLines().at(ConsoleLines().size() - 2);
  EXPECT_TRUE(line.startsWith("Load cancelled, transferred bytes: ")) << line.toStdString();
  // A count below the full size shows that the transfer stopped midway and did not merely report a
  // cancel at the end.
  EXPECT_LT(line.section(' ', -1).toInt(), 8192);
  EXPECT_EQ(UsedEntries(), entries) << "the object the load created is deleted";
  EXPECT_FALSE(test::Find<QWidget>(*form, "TProgForm")->isVisible());

  // Created in the simulator behind the tool's back, so the page must be refreshed before
  // SelectRow can find it.
  const auto selector = sim.Target().Core(1).CreateObject(8192, 0x3E, 0);
  ASSERT_TRUE(selector);
  form->RefreshVisiblePage();
  ASSERT_FALSE(SelectRow(*selector).isEmpty());
  const QString output = dir.filePath("partial.bin");
  answers.On("SaveDlg", [&](QWidget* w) { ChooseFile(w, output); });
  ASSERT_TRUE(Click("SaveObjectItem"));
  line = ConsoleLines().at(ConsoleLines().size() - 2);
  EXPECT_TRUE(line.startsWith("Save cancelled, transferred bytes: ")) << line.toStdString();
  EXPECT_FALSE(QFile::exists(output)) << "a cancelled save leaves no partial file";
}

TEST_F(ObjectFilesWindowTest, ProcessTreeSavesTheObjectOfTheSelectedNode) {
  ShowPage(kProcessesPage);
  QTreeWidget* tree = pages->PTree();
  QTreeWidgetItem* objectNode = nullptr;
  // Takes the first object node of any process. The break leaves just the inner loop; the outer
  // one ends through its objectNode check.
  for (int i = 0; i < tree->topLevelItemCount() && objectNode == nullptr; ++i) {
    for (int c = 0; c < tree->topLevelItem(i)->childCount(); ++c) {
      if (tree->topLevelItem(i)->child(c)->text(0).startsWith("Object ")) {
        objectNode = tree->topLevelItem(i)->child(c);
        break;
      }
    }
  }
  ASSERT_NE(objectNode, nullptr) << "the simulated processes own objects";
  tree->setCurrentItem(objectNode);
  // Everything after the first space of the node's text is taken as the hexadecimal selector.
  const auto selector = static_cast<uint32_t>(ParseHex(objectNode->text(0).section(' ', 1).toStdString()));
  const auto length = sim.Target().Core(1).Objects().Length(selector);
  ASSERT_TRUE(length && *length > 0);
  // The expected bytes come straight from the simulator's object table, independent of the
  // transfer being tested.
  std::vector<uint8_t> object(*length);
  ASSERT_EQ(sim.Target().Core(1).Objects().Read(selector, 0, object.data(), object.size()),
            sim::AccessStatus::kOk);

  const QString output = dir.filePath("owned.bin");
  answers.On("SaveDlg", [&](QWidget* w) { ChooseFile(w, output); });
  pages->ProcPopupPopup();
  QAction* save = pages->ProcPopup()->findChild<QAction*>("Saveobjecttofile");
  ASSERT_TRUE(save->isEnabled());
  save->trigger();
  QFile saved(output);
  ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
  const QByteArray bytes = saved.readAll();
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.end()), object);
}

TEST_F(ObjectFilesWindowTest, DeleteWithAShortReplyWritesNoLineButEmptiesTheTreeAndRefreshes) {
  // Visiting the process page first fills the tree. Without that, the final check for an empty
  // tree would prove nothing.
  ShowPage(kProcessesPage);
  ASSERT_GT(pages->PTree()->topLevelItemCount(), 0);
  ShowPage(kDescriptorPage);
  const auto selector = sim.Target().Core(1).CreateObject(64, 0x3E, 0);
  ASSERT_TRUE(selector);
  form->RefreshVisiblePage();
  ASSERT_EQ(SelectRow(*selector).value(1), "Object");

  answers.On("", [](QWidget* w) {
    if (auto* box = qobject_cast<QMessageBox*>(w)) box->button(QMessageBox::Yes)->click();
  });
  const QStringList before = ConsoleLines();
  // Armed after the refresh, so that the deletion meets the fault and not the page's own reads.
  // The reply is what gets cut, not the command: the target deletes the object while the tool
  // reports a failure, so the console says "not deleted" and the refreshed row says "Free entry".
  sim.InjectFault(ReplyFault::Short(3));
  ASSERT_TRUE(Click("DelObjItem"));
  const QStringList after = ConsoleLines();
  ASSERT_EQ(after.size(), before.size() + 1);
  EXPECT_FALSE(after.back().endsWith(" deleted.")) << after.back().toStdString();
  EXPECT_TRUE(
      after.back().startsWith("Object " + QString::fromStdString(Hex(*selector, 6)) + " not deleted: "));
  EXPECT_EQ(pages->PTree()->topLevelItemCount(), 0);
  EXPECT_EQ(SelectRow(*selector).value(1), "Free entry") << "the target deleted it; the page shows so";
}

TEST_F(ObjectFilesWindowTest, BlockSaveWithoutALengthAboveZeroCreatesNoFile) {
  const QString output = dir.filePath("block.bin");
  answers.On("SaveDlg", [&](QWidget* w) { ChooseFile(w, output); });
  // The descriptor table: memory with something in it.
  const uint64_t table = sim.Target().Core(1).Objects().TableAddress();
  const QString address = QString::fromStdString(Hex(table, 1));
  // The dialog handler reads this by reference, so one handler serves every save below with a
  // different length.
  QString length;
  answers.On("TBlockDlg", [&](QWidget* w) {
    test::Find<QLineEdit>(*w, "AddressEdit")->setText(address);
    test::Find<QLineEdit>(*w, "LengthEdit")->setText(length);
    ::veltrane::Click(w, "OKBtn");
  });
  // The length is decimal, as the 100 bytes saved below for "100" show. "abc" would be 2748 in
  // hexadecimal, yet it is refused like zero.
  for (const char* refused : {"0", "abc"}) {
    length = refused;
    ASSERT_TRUE(Click("SaveBlockItem"));
    EXPECT_FALSE(QFile::exists(output)) << refused;
  }
  length = "100";
  ASSERT_TRUE(Click("SaveBlockItem"));
  EXPECT_EQ(ConsoleLines().at(ConsoleLines().size() - 2), "100 bytes was saved into file " + output);
  QFile saved(output);
  ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
  const QByteArray bytes = saved.readAll();
  ASSERT_EQ(bytes.size(), 100);
  std::vector<uint8_t> memory(100);
  // The reference copy is read from the simulator's memory byte by byte, without going through the
  // tool.
  for (size_t i = 0; i < memory.size(); ++i) {
    memory[i] = static_cast<uint8_t>(sim.Target().Core(1).Memory().Load(table + i, 1));
  }
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.end()), memory);
}

TEST_F(ObjectFilesWindowTest, TypedNumbersThatDoNotFitAreRefusedWithAMessageAndNothingIsSent) {
  QStringList messages;
  // Collects the messages instead of opening a box, so there is no modal window to answer.
  form->SetMessageBox([&](const QString& caption, const QString& text) { messages << caption + "|" + text; });
  const QString input = WriteFile("in.bin", Bytes(64));
  answers.On("OpnDlg", [&](QWidget* w) { ChooseFile(w, input); });
  answers.On("TObjDlg", [](QWidget* w) {
    // Hexadecimal 12345 needs more than 16 bits; keeping just the low 16 would silently turn it
    // into 2345.
    test::Find<QLineEdit>(*w, "TaskEdit")->setText("12345");
    ::veltrane::Click(w, "OKBtn");
  });
  const auto entries = UsedEntries();
  // Drops what connecting and showing the page sent. It is not cleared again, so the later search
  // for "RR " covers both refused operations.
  sim.ClearWritten();
  ASSERT_TRUE(Click("LoadfileItem"));
  EXPECT_EQ(messages, QStringList{"Object properties|\"12345\" is not a 16-bit hexadecimal number: "
                                  "nothing was loaded."});
  EXPECT_EQ(UsedEntries(), entries);
  EXPECT_EQ(sim.Written().find("CO "), std::string::npos) << "no object was created with task id 2345";

  messages.clear();
  const QString output = dir.filePath("block.bin");
  answers.On("SaveDlg", [&](QWidget* w) { ChooseFile(w, output); });
  answers.On("TBlockDlg", [&](QWidget* w) {
    // Seventeen hexadecimal digits, one more than 64 bits can hold. Cut to 64 bits, it would name
    // the different address 0x2345678901234567.
    test::Find<QLineEdit>(*w, "AddressEdit")->setText("0x12345678901234567");
    test::Find<QLineEdit>(*w, "LengthEdit")->setText("16");
    ::veltrane::Click(w, "OKBtn");
  });
  ASSERT_TRUE(Click("SaveBlockItem"));
  EXPECT_EQ(messages,
            QStringList{"Block parameters|\"0x12345678901234567\" is not a 64-bit hexadecimal number: "
                        "nothing was saved."});
  EXPECT_FALSE(QFile::exists(output));
  EXPECT_EQ(sim.Written().find("RR "), std::string::npos) << "nothing was read from a cut address";
}

TEST_F(ObjectFilesWindowTest, ASaveShowsItsFileNameAsTypedAndAFileThatLostBytesIsAFailure) {
  const uint64_t table = sim.Target().Core(1).Objects().TableAddress();
  answers.On("TBlockDlg", [&](QWidget* w) {
    test::Find<QLineEdit>(*w, "AddressEdit")->setText(QString::fromStdString(Hex(table, 1)));
    test::Find<QLineEdit>(*w, "LengthEdit")->setText("600");
    ::veltrane::Click(w, "OKBtn");
  });
  // A name outside ASCII shows whether the console line and the file on disk both keep it
  // unchanged. The escapes reach fromUtf8 correctly when the compiler's execution character set is
  // UTF-8.
  const QString cyrillic = dir.filePath(QString::fromUtf8("\u0434\u0430\u043D\u043D\u044B\u0435.bin"));
  answers.On("SaveDlg", [&](QWidget* w) { ChooseFile(w, cyrillic); });
  ASSERT_TRUE(Click("SaveBlockItem"));
  EXPECT_EQ(ConsoleLines().at(ConsoleLines().size() - 2), "600 bytes was saved into file " + cyrillic);
  EXPECT_EQ(QFileInfo(cyrillic).size(), 600);

  // On Linux this device opens normally but fails writes as if the disk were full. With buffered
  // output the error may surface only at the flush, so an open that succeeded proves nothing.
  // Where the device is missing the test counts as skipped, though the checks above have already
  // run.
  if (!QFile::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
  answers.On("SaveDlg", [&](QWidget* w) { ChooseFile(w, "/dev/full"); });
  ASSERT_TRUE(Click("SaveBlockItem"));
  const QString line = ConsoleLines().at(ConsoleLines().size() - 2);
  // The reason in parentheses is left out of the comparison; just the text around it is fixed.
  EXPECT_TRUE(line.startsWith("File /dev/full could not be written (")) << line.toStdString();
  EXPECT_TRUE(line.endsWith("); nothing was saved.")) << line.toStdString();
}

}  // namespace
}  // namespace veltrane
