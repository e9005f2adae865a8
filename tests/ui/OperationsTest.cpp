/*
 * Drives the main form through its menu items and checks both what the user sees and what goes out
 * over the bridge. One fixture connects the form to a simulated target and reads results from the
 * process tree, the target's state and the record of written requests. The other feeds it scripted
 * replies, so that exact bytes and message texts can be compared. Both stop the main timer, so
 * periodic ticks do not mix with a test's own traffic, and callbacks take the place of the input
 * and message boxes.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>

#include "Replies.h"
#include "ScriptBridge.h"
#include "app/qt/Main.h"
#include "app/qt/ToolWindows.h"
#include "ops/qt/SelForm.h"
#include "pages/qt/MainPages.h"
#include "pmon/CurrentPerformance.h"
#include "ui/QtTestApp.h"
#include "ui/ToolOverBridges.h"

namespace veltrane {
namespace {

// The tool over the simulated target, on the "Processes" page.
class ProcessOperationsTest : public ::testing::Test, protected test::ToolOverBridges {
 protected:
  // The page is opened and its events are processed before the timer stops; from then on the tree
  // changes through the commands a test gives, not through periodic ticks.
  ProcessOperationsTest() {
    pages = form->findChild<MainPages*>();
    form->show();
    ConnectToSim();
    test::Find<QTabWidget>(*form, "MainPage")->setCurrentIndex(kProcessesPage);
    QApplication::processEvents();
    test::Find<QTimer>(*form, "MainTimer")->stop();
  }

  // The top-level node of the process `name`, selected.
  QTreeWidgetItem* Select(const QString& name) {
    QTreeWidget* tree = pages->PTree();
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
      QTreeWidgetItem* item = tree->topLevelItem(i);
      // The caption starts with the name, followed by a state once the process is created: "demo"
      // and "demo [active]" both yield "demo". With no match the selection stays as it was and the
      // result is null.
      if (item->text(0).section(' ', 0, 0) == name) {
        tree->setCurrentItem(item);
        return item;
      }
    }
    return nullptr;
  }
  // Looks the node up afresh rather than trusting a pointer from before a command. As a side
  // effect the process ends up selected, so the next menu click in a test acts on it.
  QString Caption(const QString& name) {
    QTreeWidgetItem* item = Select(name);
    return item ? item->text(0) : QString("<no %1>").arg(name);
  }
  // Takes the first running process, so the tests depend on no particular name, but passes over
  // "system". An empty result means that none was found, which the callers assert against.
  QString ActiveProcess() {
    QTreeWidget* tree = pages->PTree();
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
      const QString text = tree->topLevelItem(i)->text(0);
      if (text.endsWith(" [active]") && text.section(' ', 0, 0) != "system") return text.section(' ', 0, 0);
    }
    return {};
  }

  MainPages* pages = nullptr;
};

TEST_F(ProcessOperationsTest, StopAndRunChangeTheProcessStateTheTreeShows) {
  const QString name = ActiveProcess();
  ASSERT_FALSE(name.isEmpty()) << "the simulated target runs processes";
  Select(name);
  EXPECT_FALSE(test::ClickMenuItem(*form, "RunProcItem")) << "an active process is not run again";
  ASSERT_TRUE(test::ClickMenuItem(*form, "StopProcItem"));
  EXPECT_EQ(Caption(name), name + " [suspended]");

  // From the popup, on a child node of the process.
  QTreeWidgetItem* process = Select(name);
  pages->PTree()->setCurrentItem(process->child(1));  // "Export table"
  // Called directly in place of a right click, to bring the popup's actions in line with the
  // selection. The process is suspended by now, so Run must be enabled and Stop disabled, although
  // the current item is a child node.
  pages->ProcPopupPopup();
  EXPECT_FALSE(pages->ProcPopup()->findChild<QAction*>("Viewobject1")->isEnabled());
  EXPECT_FALSE(pages->ProcPopup()->findChild<QAction*>("Stopprocess1")->isEnabled());
  QAction* run = pages->ProcPopup()->findChild<QAction*>("Runprocess1");
  ASSERT_TRUE(run->isEnabled());
  run->trigger();
  EXPECT_EQ(Caption(name), name + " [active]");
}

TEST_F(ProcessOperationsTest, RunWithParameterCreatesTheProcessAndKillRemovesItsPso) {
  Select("demo");
  ASSERT_EQ(Caption("demo"), "demo") << "not created yet";
  QStringList prompts;
  form->SetInputBox([&](const QString& caption, const QString& prompt, const QString& text) {
    prompts << caption + "|" + prompt + "|" + text;
    return std::optional<QString>("1a2b");
  });
  ASSERT_TRUE(test::ClickMenuItem(*form, "RWPItem"));
  EXPECT_EQ(prompts, QStringList{"Run process with parameter|Enter 32-bit parameter in HEX:|"});
  EXPECT_EQ(Caption("demo"), "demo [active]");

  // The target's own state is checked beside the caption: a nonzero PSO for 0x30 after the run, 0
  // again after the kill.
  const uint32_t pso = sim.Target().Core(1).PsoOf(0x30);
  ASSERT_NE(pso, 0u);
  ASSERT_TRUE(test::ClickMenuItem(*form, "KillProcItem"));
  EXPECT_EQ(Caption("demo"), "demo");
  EXPECT_EQ(sim.Target().Core(1).PsoOf(0x30), 0u);

  // Cancel sends nothing; the process stays as it is.
  form->SetInputBox([](const QString&, const QString&, const QString&) { return std::nullopt; });
  ASSERT_TRUE(test::ClickMenuItem(*form, "RWPItem"));
  EXPECT_EQ(Caption("demo"), "demo");
}

TEST_F(ProcessOperationsTest, AParameterThatDoesNotFitIsRefusedByRunAndDebugAlike) {
  Select("demo");
  QStringList messages;
  form->SetMessageBox([&](const QString& caption, const QString& text) { messages << caption + "|" + text; });
  // Nine hexadecimal digits need 36 bits. Keeping the low 32 would start the process with
  // 0x23456789, a number the user did not type, so both items must refuse the text.
  form->SetInputBox([](const QString&, const QString&, const QString&) { return std::optional<QString>("123456789"); });
  sim.ClearWritten();
  for (const char* item : {"RWPItem", "DebugProcItem"}) {
    ASSERT_TRUE(test::ClickMenuItem(*form, item)) << item;
    EXPECT_EQ(Caption("demo"), "demo") << item << ": not created with 23456789";
  }
  const QString refused = "Run process with parameter|\"123456789\" is not a 32-bit hexadecimal number: nothing was sent.";
  EXPECT_EQ(messages, (QStringList{refused, refused}));
  EXPECT_EQ(sim.Written().find("CP "), std::string::npos);
}

TEST_F(ProcessOperationsTest, NoSelectionDisablesEveryProcessItem) {
  pages->PTree()->setCurrentItem(nullptr);
  for (const char* item : {"RunProcItem", "MCSuspItem", "StopProcItem", "KillProcItem", "RWPItem",
                           "PassItem1", "DebugProcItem"}) {
    EXPECT_FALSE(test::ClickMenuItem(*form, item)) << item;
  }
}

// The commands act on the tree's selection, so they are offered only while
// the tree shows it: from another page they would stop or kill a process the
// user does not see.
TEST_F(ProcessOperationsTest, ProcessItemsAreOfferedOnlyWhileTheTreeShows) {
  const QString name = ActiveProcess();
  ASSERT_FALSE(name.isEmpty());
  Select(name);
  const char* items[] = {"StopProcItem", "KillProcItem", "PassItem1"};
  // Reads the item's state without triggering it, since a click would already stop or kill the
  // process on the first page. Emitting aboutToShow lets the form update the item as it would when
  // the menu opens.
  auto offered = [&](const char* item) {
    for (QAction* top : form->menuBar()->actions()) {
      if (top->menu() && top->menu()->actions().contains(test::Find<QAction>(*form, item)))
        emit top->menu()->aboutToShow();
    }
    return test::Find<QAction>(*form, item)->isEnabled();
  };
  for (const char* item : items) EXPECT_TRUE(offered(item)) << item << " on the Processes page";
  test::Find<QTabWidget>(*form, "MainPage")->setCurrentIndex(kDescriptorPage);
  QApplication::processEvents();
  test::Find<QTimer>(*form, "MainTimer")->stop();
  // A prompt that did open would get a valid number, so a cancelled box cannot be the reason why
  // no request is written.
  form->SetInputBox(
      [](const QString&, const QString&, const QString&) { return std::optional<QString>("5"); });
  sim.ClearWritten();
  for (const char* item : items) EXPECT_FALSE(test::ClickMenuItem(*form, item)) << item << " on another page";
  for (const char* command : {"SP ", "KP ", "WO "}) {
    EXPECT_EQ(sim.Written().find(command), std::string::npos) << command << " in " << sim.Written();
  }
}

// The tool over a scripted bridge: the exact bytes and reads.
class OperationsOverScriptTest : public ::testing::Test, protected test::WithApp {
 protected:
  // The replies are scripted before the session is ticked: one for the bare CR, one for "CL ",
  // which names core 01. The ticks are given by hand because MakeForm has stopped the timer.
  OperationsOverScriptTest() {
    link.SetBridge(&bridge);
    form = MakeForm();
    form->session().link().SetDeviceSerial("SCRIPT1");
    bridge.OnWrite("\r", "\r\n> ");
    bridge.OnWrite("CL \r", test::CountHeader("CL \r", 5) + "01\r\n" + test::EndByte(false));
    form->session().Tick();
    form->session().Tick();
    form->SetMessageBox(
        [this](const QString& caption, const QString& text) { boxes << caption + "|" + text; });
  }
  std::unique_ptr<TMainForm> MakeForm() {
    auto made = std::make_unique<TMainForm>(channel, windows, dir.filePath("Veltrane.ini"));
    test::Find<QTimer>(*made, "MainTimer")->stop();
    return made;
  }

  QTemporaryDir dir;
  ScriptBridge bridge{{"SCRIPT1"}};
  // The order of these members matters: the channel is built on the link, and the form is given
  // channel and windows, so it has to be destroyed before them.
  TargetLink link;
  Channel channel{link};
  ToolWindows windows{channel};
  std::unique_ptr<TMainForm> form;
  QStringList boxes;
};

TEST_F(OperationsOverScriptTest, SendCommandWritesTheTextAndCrAndReadsNothing) {
  form->SetInputBox([](const QString& caption, const QString& prompt, const QString& text) {
    EXPECT_EQ(caption + "|" + prompt + "|" + text, "Send command|Command:|");
    return std::optional<QString>("GS 0");
  });
  bridge.ClearRecord();
  ASSERT_TRUE(test::ClickMenuItem(*form, "Sendcommand1"));
  EXPECT_EQ(bridge.writes(), std::vector<std::string>{"GS 0\r"});
  EXPECT_TRUE(bridge.readCounts().empty()) << "the answer reaches the console on the timer";
}

TEST_F(OperationsOverScriptTest, CurrentPerformanceShowsTheRatesOrSaysTheIntervalIsZero) {
  const std::string gp = "GP \r";
  // 3A98 is 15000, 4E20 is 20000 and 2710 is 10000. The second request reads the interval as three
  // bytes, low byte first: 10 27 00 is 10000. Dividing by it gives the average 1.5, the maximum 2
  // and the minimum 1.
  const std::string counters = gp + "\n0000000000003A98 00004E2000002710\r\n" + test::EndByte(false);
  const std::string ro = "RO 000003 00000078 3\r";
  bridge.OnWrite(gp, counters);
  bridge.OnWrite(ro, test::TextDumpReply(ro, {0x10, 0x27, 0x00}));
  bridge.OnWrite(gp, counters);
  // Replies are used up in the order they were scripted, so the second click gets the same
  // counters with an interval of 0, which must lead to a message and not to a division.
  bridge.OnWrite(ro, test::TextDumpReply(ro, {0x00, 0x00, 0x00}));
  ASSERT_TRUE(test::ClickMenuItem(*form, "Currentperformance1"));
  ASSERT_TRUE(test::ClickMenuItem(*form, "Currentperformance1"));
  ASSERT_TRUE(test::ClickMenuItem(*form, "Currentperformance1"));  // unanswered: no box
  EXPECT_EQ(boxes, (QStringList{
                       "Performance|Average performance: 1.5\nMin. performance: 1\nMax. performance: 2",
                       QString("Performance|") + kNoMeasureIntervalText,
                   }));
}

TEST_F(OperationsOverScriptTest, CurrentPerformanceShowsTheLocalesDecimalSeparator) {
  const std::string gp = "GP \r";
  const std::string ro = "RO 000003 00000078 3\r";
  for (int i = 0; i < 2; ++i) {
    bridge.OnWrite(gp, gp + "\n0000000000003A98 00004E2000002710\r\n" + test::EndByte(false));
    bridge.OnWrite(ro, test::TextDumpReply(ro, {0x10, 0x27, 0x00}));
  }
  // A default-constructed QLocale copies the current default, kept here to be put back. The text
  // is formatted at the click, so the same reply must read 1,5 and then 1.5.
  const QLocale before;
  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  ASSERT_TRUE(test::ClickMenuItem(*form, "Currentperformance1"));
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  ASSERT_TRUE(test::ClickMenuItem(*form, "Currentperformance1"));
  QLocale::setDefault(before);
  EXPECT_EQ(boxes.join(" / ").toStdString(),
            "Performance|Average performance: 1,5\nMin. performance: 1\nMax. performance: 2 / "
            "Performance|Average performance: 1.5\nMin. performance: 1\nMax. performance: 2");
}

TEST_F(OperationsOverScriptTest, SelectorsDialogRefusesANonHexCellAndRoundTripsThroughTheSettings) {
  auto* dialog = form->findChild<TSelForm*>("TSelForm");
  ASSERT_NE(dialog, nullptr);
  auto* grid = test::Find<QTableView>(*dialog, "SelGrid");
  QStringList shown;
  bool stayedOpen = false;
  QString message;
  // The menu click below does not return until the dialog closes, so these steps are queued first
  // and run from the dialog's own event loop. What they see is copied into locals and compared
  // afterwards. The last click needs a valid cell, or the dialog would stay open.
  QTimer::singleShot(0, dialog, [&] {
    for (int row = 0; row < grid->model()->rowCount(); ++row) {
      shown << grid->model()->index(row, 0).data().toString() + "=" +
                   grid->model()->index(row, 1).data().toString();
    }
    grid->model()->setData(grid->model()->index(2, 1), "1c");
    grid->model()->setData(grid->model()->index(4, 1), "123456789");
    test::Find<QPushButton>(*dialog, "BitBtn2")->click();
    stayedOpen = dialog->isVisible();
    message = test::Find<QLabel>(*dialog, "SelMessage")->text();
    EXPECT_TRUE(grid->model()->index(4, 1).data(Qt::BackgroundRole).isValid())
        << "the refused cell is marked";
    EXPECT_EQ(grid->currentIndex(), grid->model()->index(4, 1));
    grid->model()->setData(grid->model()->index(4, 1), "f");
    test::Find<QPushButton>(*dialog, "BitBtn2")->click();
  });
  ASSERT_TRUE(test::ClickMenuItem(*form, "PredItem"));
  EXPECT_EQ(shown, (QStringList{"System PSO=000008", "Process table=00000A", "Descriptor table=00000B",
                                "Breakpoint log=00000E", "Error log=00000F", "System registers=000003"}));
  EXPECT_TRUE(stayedOpen);
  EXPECT_EQ(message, "Error log: \"123456789\" is not a hexadecimal selector of at most 8 digits.");
  EXPECT_EQ(form->settings().selectors.descriptorTable, 0x1Cu);

  // The file is read after the form is closed and destroyed, when the settings have been written.
  // The selector typed as hexadecimal 1c is stored in decimal, as 28.
  form->close();
  form.reset();
  QFile ini(dir.filePath("Veltrane.ini"));
  ASSERT_TRUE(ini.open(QIODevice::ReadOnly));
  const QString text = QString::fromLatin1(ini.readAll());
  EXPECT_TRUE(text.contains("Descriptor table=28")) << text.toStdString();
  form = MakeForm();
  EXPECT_EQ(form->settings().selectors.descriptorTable, 0x1Cu);
  EXPECT_EQ(form->settings().selectors.errorLog, 0xFu);
}

}  // namespace
}  // namespace veltrane
