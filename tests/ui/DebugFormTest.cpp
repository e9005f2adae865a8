// The debugger window over the simulated target: sessions as tabs, the code
// view's colours, the keys, breakpoint hits and changed registers, closing.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QRegularExpression>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QtTest>
#include <set>

#include "Isa.h"
#include "app/qt/Main.h"
#include "app/qt/ToolWindows.h"
#include "common/qt/StringGrid.h"
#include "debug/DebugTarget.h"
#include "debug/qt/BreakpointDialog.h"
#include "debug/qt/Debug.h"
#include "link/HexText.h"
#include "pages/qt/MainPages.h"
#include "ui/QtTestApp.h"
#include "ui/ToolOverBridges.h"

namespace veltrane {
namespace {

using test::DebuggedProcess;
using test::Find;
using test::WaitUntil;

constexpr auto X16 = InstructionMode::kX16;

// Grabs the viewport and not the whole widget, because visualRect gives cell positions in viewport
// coordinates. Positions and pixels agree at a device pixel ratio of 1.
QImage Shot(StringGrid& grid) { return grid.viewport()->grab().toImage(); }

// The background of a cell, beside its text.
QColor Background(StringGrid& grid, int dataRow, int column) {
  const QRect cell = grid.visualRect(grid.model()->index(dataRow, column));
  return Shot(grid).pixelColor(cell.left() + 1, cell.center().y());
}

// Pixels of a cell's text that are drawn red, and that are drawn black.
std::pair<int, int> RedAndBlackText(StringGrid& grid, int dataRow, int column) {
  const QImage image = Shot(grid);
  const QRect cell = grid.visualRect(grid.model()->index(dataRow, column));
  int red = 0, black = 0;
  for (int y = cell.top(); y <= cell.bottom(); ++y) {
    for (int x = cell.left(); x <= cell.right(); ++x) {
      const QColor c = image.pixelColor(x, y);
      // The two tests leave a gap for the blended pixels at the edges of letters: (255, 0, 0)
      // counts as red and (0, 0, 0) as black, while (128, 128, 128) or (100, 0, 0) counts as
      // neither. Red text can therefore be expected to have no black pixels at all.
      if (c.red() > 160 && c.green() < 100 && c.blue() < 100) ++red;
      if (c.red() < 60 && c.green() < 60 && c.blue() < 60) ++black;
    }
  }
  return {red, black};
}

// The form under test works over the channel of the simulated target, with a plain word decoder in
// place of description files, and its error texts are collected instead of shown. Base classes are
// constructed in the order listed and before the members, so what WithApp sets up exists before
// the form's widgets do.
class DebugFormTest : public test::WithApp, public test::DebugTargetTest {
 protected:
  DebugFormTest() : form(channel) {
    form.SetDecoder(test::WordDecoder);
    form.SetErrorBox([this](const QString& text) { errors << text; });
  }

  void Open(const DebuggedProcess& p) {
    form.DebugProcess(p.key);
    // Waits until the window is active before keys are sent to it. A failed ASSERT here ends only
    // this helper, and the test that called it goes on.
    ASSERT_TRUE(WaitUntil([&] { return form.isActiveWindow(); }));
    QApplication::processEvents();
  }
  StringGrid& Grid(const char* name) { return *Find<StringGrid>(form, name); }
  // Finds the listed row of a code offset and returns it as a data row, or -1 when the view does
  // not show that offset now. Cell counts the heading as row 0, while selectRow, the model and
  // Background count from the first data row: an offset found at Cell row 3 is returned as 2, and
  // callers add 1 to go back to Cell.
  int RowAt(uint32_t offset) {
    StringGrid& code = Grid("CodeGrid");
    for (int row = 1; row < code.RowCount(); ++row) {
      if (code.Cell(row, 0) == QString::fromStdString(Hex(offset, 8))) return row - 1;
    }
    return -1;
  }
  // Sends the key to the code grid, whichever widget has the focus, and lets pending events run so
  // that the checks after it see the finished window.
  void Key(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QTest::keyClick(&Grid("CodeGrid"), static_cast<Qt::Key>(key), modifiers);
    QApplication::processEvents();
  }

  const Debugger& debugger() const { return form.debugger(); }

  TDebugForm form;
  QStringList errors;
};

TEST_F(DebugFormTest, StepHitAndChangedRegistersShowInTheWindow) {
  const DebuggedProcess p = Make(1, X16, test::Words16({0x1110, 0x2220, 0x3330, 0x4440}));
  Open(p);
  EXPECT_EQ(Find<QTabBar>(form, "DebugTab")->tabText(0), QString::fromStdString(Hex(p.key, 8)));
  StringGrid& code = Grid("CodeGrid");
  StringGrid& gpr = Grid("GPRGrid");
  // The heading and sixteen registers; an X32 session has 33 rows.
  EXPECT_EQ(gpr.RowCount(), 17);
  EXPECT_EQ(gpr.model()->columnCount(), 13);
  const int ipRow = RowAt(p.ip);
  ASSERT_GE(ipRow, 0);
  // The target holds a breakpoint code at this offset, so the row has to come from the saved
  // instruction and not from a plain read.
  EXPECT_EQ(code.Cell(ipRow + 1, 1), "1110") << "the row shows the instruction under the hold";
  EXPECT_EQ(Background(code, ipRow, 0), QColor(224, 224, 255));

  // A breakpoint two rows on, by F5 on its row.
  code.selectRow(ipRow + 2);
  Key(Qt::Key_F5);
  // Two rows of two bytes each lead to offset +4, where 0x3330 has been replaced in the target by
  // the breakpoint code.
  EXPECT_EQ(CodeAt(p, p.ip + 4, 2), test::Words16({0x2FF0}));
  EXPECT_EQ(Background(code, ipRow + 2, 0), QColor(255, 224, 224));

  // F7: the next instruction gets the breakpoint, the held one its code.
  Key(Qt::Key_F7);
  // These four bytes cover the held instruction and the next one: 0x1110 is back and 0x2220 has
  // become a breakpoint, which is how a step is made.
  EXPECT_EQ(CodeAt(p, p.ip, 4), test::Words16({0x1110, 0x2FF0}));
  // The process executes it: its context moves on and R3 changes; the
  // target logs the hit, and the next exchange reports it.
  SetFrameField(p, FrameField::kGprLow, 3, 0xABCD);
  // The test plays the processor here: it writes the register and the instruction pointer into the
  // saved context itself, then logs the hit at the same offset. The two have to agree, or the form
  // would read a context that does not fit the reported stop.
  SetFrameWord(p, kIpOffset, p.ip + 2);
  sim.Target().InjectBreakpoint(1, p.ip + 2, p.pso);
  // The bytes read are of no interest. The read is there for its reply, whose end tells the
  // channel that an event is waiting.
  uint8_t any[4];
  ASSERT_TRUE(channel.ReadObject(Route::Attached(), p.image, 0, 4, any));
  QApplication::processEvents();

  EXPECT_EQ(code.SelectedDataRow(), ipRow + 1) << "the hit row is selected";
  EXPECT_EQ(Background(code, ipRow + 1, 0), QColor(224, 224, 255));
  // Cell row 4 is R3, since row 0 is the heading and R0 is in row 1. The colour checks below take
  // data rows, where R3 is 3 and R4 is 4.
  EXPECT_EQ(gpr.Cell(4, 1), QString("0000000000000000") + "000000000000ABCD");
  const auto [changedRed, changedBlack] = RedAndBlackText(gpr, 3, 1);
  const auto [sameRed, sameBlack] = RedAndBlackText(gpr, 4, 1);
  EXPECT_GT(changedRed, 0) << "R3 changed: red";
  EXPECT_EQ(changedBlack, 0);
  EXPECT_EQ(sameRed, 0) << "R4 did not change";
  EXPECT_GT(sameBlack, 0);
  EXPECT_TRUE(errors.isEmpty()) << errors.join("; ").toStdString();
}

TEST_F(DebugFormTest, ClosingSessionsMovesTabsAndTheLastClosesTheWindow) {
  const DebuggedProcess a = Make(1, X16, test::Words16({1, 2, 3, 4}));
  const DebuggedProcess b = Make(2, X16, test::Words16({5, 6, 7, 8}));
  // For an X32 process the same eight bytes are two instructions of 32 bits.
  const DebuggedProcess c = Make(3, InstructionMode::kX32, test::Words16({9, 10, 11, 12}));
  for (const auto* p : {&a, &b, &c}) Open(*p);
  QTabBar& tabs = *Find<QTabBar>(form, "DebugTab");
  ASSERT_EQ(tabs.count(), 3);
  EXPECT_EQ(Grid("GPRGrid").RowCount(), 33) << "an X32 session shows 32 registers";

  tabs.setCurrentIndex(1);
  // Closes the middle session. The third tab moves from index 2 to 1 and the first becomes the
  // current one, so the tab index and the session index have to be kept in step.
  Key(Qt::Key_F2, Qt::ControlModifier);
  ASSERT_EQ(tabs.count(), 2);
  EXPECT_EQ(tabs.tabText(1), QString::fromStdString(Hex(c.key, 8)));
  EXPECT_EQ(tabs.currentIndex(), 0);
  EXPECT_EQ(form.CurrentSession(), 0);
  EXPECT_EQ(Grid("GPRGrid").RowCount(), 17) << "the first session, X16, is shown";
  // Read from the target itself: closing the session has taken its entry breakpoint out and put
  // the word 5 back.
  EXPECT_EQ(CodeAt(b, b.ip, 8), test::Words16({5, 6, 7, 8}));

  form.CloseAll();
  EXPECT_FALSE(form.isVisible());
  EXPECT_EQ(tabs.count(), 0);
  EXPECT_EQ(CodeAt(a, a.ip, 8), test::Words16({1, 2, 3, 4}));
  EXPECT_EQ(CodeAt(c, c.ip, 8), test::Words16({9, 10, 11, 12}));
}

TEST_F(DebugFormTest, AHitInATabNotShownIsShownWhenThatTabIsSelected) {
  const DebuggedProcess a = Make(1, X16, test::Words16({0x1110, 0x2220, 0x3330, 0x4440}));
  const DebuggedProcess b = Make(2, X16, test::Words16({5, 6, 7, 8}));
  Open(a);
  Open(b);
  QTabBar& tabs = *Find<QTabBar>(form, "DebugTab");
  ASSERT_EQ(tabs.currentIndex(), 1);
  // The first process went on to a breakpoint of its own while the second
  // was shown.
  SetFrameWord(a, kIpOffset, a.ip + 2);
  sim.Target().InjectBreakpoint(1, a.ip + 2, a.pso);
  uint8_t any[4];
  // This exchange brings the hit of the first session while the second one is on show, so the form
  // has to match it to a session by the process and not by the current tab.
  ASSERT_TRUE(channel.ReadObject(Route::Attached(), a.image, 0, 4, any));
  QApplication::processEvents();

  tabs.setCurrentIndex(0);
  QApplication::processEvents();
  StringGrid& code = Grid("CodeGrid");
  // Looked up only after the tab change, because the grid lists the code of one session at a time.
  const int hitRow = RowAt(a.ip + 2);
  ASSERT_GE(hitRow, 0);
  EXPECT_EQ(code.SelectedDataRow(), hitRow) << "the hit row is selected";
  EXPECT_EQ(Background(code, hitRow, 0), QColor(224, 224, 255)) << "the context was read again: IP moved";
  EXPECT_EQ(debugger().sessions().At(0).InstructionPointer(), a.ip + 2);
}

TEST_F(DebugFormTest, TheStatusLineSaysWhyACommandDidNothingOrLeftABreakpointBehind) {
  // The first word is the one the form reports below as a branch to itself: a step from it has no
  // other instruction to stop at.
  const DebuggedProcess p = Make(1, X16, test::Words16({0x005C, 0x2220, 0x3330, 0x4440}));
  Open(p);
  auto* status = Find<QLabel>(form, "DebugStatus");
  StringGrid& code = Grid("CodeGrid");
  code.selectRow(RowAt(p.ip));
  Key(Qt::Key_F7);
  EXPECT_TRUE(status->text().contains("branches to itself")) << status->text().toStdString();
  // The selected row is still the one at the instruction pointer, so running to the cursor has
  // nowhere to go.
  Key(Qt::Key_F4);
  EXPECT_TRUE(status->text().contains("already at")) << status->text().toStdString();

  code.selectRow(RowAt(p.ip + 4));
  Key(Qt::Key_F5);
  EXPECT_TRUE(status->text().isEmpty()) << status->text().toStdString();
  // Cuts a reply short so that taking the breakpoint out fails. The fault is used up by that one
  // attempt: the next F5 works and puts 0x3330 back.
  sim.InjectFault(ReplyFault::Short(2));
  Key(Qt::Key_F5);
  EXPECT_TRUE(status->text().contains("could not be written back")) << status->text().toStdString();
  // The row has to keep its colour as long as the breakpoint code may still be in the target.
  EXPECT_EQ(Background(code, RowAt(p.ip + 4), 0), QColor(255, 224, 224)) << "still a breakpoint row";
  Key(Qt::Key_F5);
  EXPECT_EQ(CodeAt(p, p.ip + 4, 2), test::Words16({0x3330}));
  EXPECT_NE(Background(code, RowAt(p.ip + 4), 0), QColor(255, 224, 224));
}

// F9 lets the process go round its loop: the window says it runs, Step and
// Run to cursor say why they wait, and the breakpoint logs are read on a
// timer until a breakpoint planted meanwhile stops it.
TEST_F(DebugFormTest, ARunningProcessIsSaidSoAndPolledUntilItStops) {
  namespace x16 = sim::isa::x16;
  // Four instructions without effect and a branch back, so the process keeps running until
  // something is planted in its way.
  const DebuggedProcess p =
      Make(1, X16, test::Words16({x16::kNop, x16::kNop, x16::kNop, x16::kNop, x16::Branch(-4)}));
  Open(p);
  auto* status = Find<QLabel>(form, "DebugStatus");
  auto* poll = Find<QTimer>(form, "RunPollTimer");
  StringGrid& code = Grid("CodeGrid");
  EXPECT_FALSE(poll->isActive()) << "held at its entry";

  Key(Qt::Key_F9);
  EXPECT_EQ(status->text(), "Running");
  EXPECT_TRUE(poll->isActive());
  // The cursor is put on another row than the entry, so that F4 is refused because the process
  // runs and not because it is already there.
  code.selectRow(RowAt(p.ip + 6));
  for (const int key : {Qt::Key_F7, Qt::Key_F8, Qt::Key_F4, Qt::Key_F9}) {
    // Clearing what was sent before each key lets the check below show that a refused command
    // sends nothing at all.
    sim.ClearWritten();
    Key(key);
    EXPECT_TRUE(status->text().contains("the process is running"))
        << key << ": " << status->text().toStdString();
    EXPECT_EQ(sim.Written(), "") << key;
  }

  // A breakpoint may go in while it runs; the poll reports the stop there.
  code.selectRow(RowAt(p.ip + 4));
  Key(Qt::Key_F5);
  // The poll is called directly instead of waiting for the timer. The limit of four rounds turns a
  // stop that is not noticed into a failed check, not an endless loop.
  for (int tick = 0; tick < 4 && poll->isActive(); ++tick) form.PollRunning();
  EXPECT_FALSE(poll->isActive()) << "stopped: no more polling";
  // CpuIp asks the simulated processor, the next line asks the session. Both are compared, so a
  // stop that the target made but the debugger missed, or the reverse, shows up.
  EXPECT_EQ(CpuIp(p), p.ip + 4);
  EXPECT_EQ(debugger().sessions().At(0).InstructionPointer(), p.ip + 4);
  EXPECT_EQ(code.SelectedDataRow(), RowAt(p.ip + 4));
  EXPECT_NE(status->text(), "Running");
  // Held again, it steps; the stop it reaches at once is no run.
  Key(Qt::Key_F7);
  EXPECT_EQ(debugger().sessions().At(0).InstructionPointer(), p.ip + 6);
  EXPECT_NE(status->text(), "Running");
  EXPECT_FALSE(poll->isActive());
  EXPECT_TRUE(errors.isEmpty()) << errors.join("; ").toStdString();
}

// The breakpoints list beside the code view: each row's offset and hit
// mark as the view shows them, blank-separated.
std::string ListedOffsets(StringGrid& list) {
  // Joins offset and hit mark of each row: a held breakpoint at 0x100 and a plain one at 0x108
  // give "00000100* 00000108". One comparison then covers the number of rows, their order and
  // their marks.
  QStringList rows;
  for (int row = 1; row < list.RowCount(); ++row) rows << list.Cell(row, 0) + list.Cell(row, 2);
  return rows.join(' ').toStdString();
}

std::string Listed(uint32_t offset, const char* mark = "") { return Hex(offset, 8) + mark; }

// Shift+F9 in a loop: the breakpoint the process is held at stays, the
// process stops there on the next pass, and the list counts the hits.
TEST_F(DebugFormTest, ShiftF9ContinuesAndTheBreakpointStopsTheNextPassToo) {
  namespace x16 = sim::isa::x16;
  // Adds 1 to R3, then loops on R5, then spins on a branch to itself. With R5 set to 3 there are
  // three passes. The process is held before the first, so the breakpoint at the entry is met
  // again at the start of the second and of the third pass, which gives the two hits expected
  // below.
  const auto program =
      test::Words16({x16::AluQuick(sim::isa::AluOp::kAdd, 3, 1), x16::Loop(5, 1), x16::kBranchToSelf});
  const DebuggedProcess p = Make(1, X16, program);
  SetFrameField(p, FrameField::kGprLow, 5, 3);
  Open(p);
  QMenu* popup = Find<QMenu>(form, "CodePopMenu");
  const QList<QAction*> items = popup->actions();
  // Finds "Run process" by its object name and checks the item after it, so the order of the popup
  // is tested without a fixed position.
  const auto run =
      std::find_if(items.begin(), items.end(), [](QAction* a) { return a->objectName() == "RunItem"; });
  ASSERT_NE(run, items.end());
  ASSERT_NE(run + 1, items.end());
  EXPECT_EQ((*(run + 1))->objectName(), "ContinueItem") << "beside Run process";
  EXPECT_EQ((*(run + 1))->text(), "Continue");
  StringGrid& list = Grid("BreakpointGrid");
  auto* poll = Find<QTimer>(form, "RunPollTimer");
  for (const QString hits : {"1", "2"}) {
    Key(Qt::Key_F9, Qt::ShiftModifier);
    for (int tick = 0; tick < 8 && poll->isActive(); ++tick) form.PollRunning();
    EXPECT_FALSE(poll->isActive()) << "stopped again";
    EXPECT_EQ(CpuIp(p), p.ip);
    EXPECT_EQ(ListedOffsets(list), Listed(p.ip, "*"));
    EXPECT_EQ(list.Cell(1, 3), hits);
  }
  Key(Qt::Key_F9, Qt::ShiftModifier);
  // No stop is expected any more, so this loop does not look at the timer. It gives the simulated
  // process rounds enough to leave the loop and reach the branch to itself at +4.
  for (int tick = 0; tick < 8; ++tick) form.PollRunning();
  EXPECT_EQ(CpuIp(p), p.ip + 4) << "the loop ended";
  form.CloseItemClick();
  // The whole program is compared, so a breakpoint code left behind at any offset would be found.
  EXPECT_EQ(CodeAt(p, p.ip, program.size()), program);
  EXPECT_TRUE(errors.isEmpty()) << errors.join("; ").toStdString();
}

// "Breakpoint properties..." on a breakpoint of the list: a condition
// that does not parse is refused and changes nothing; a log text makes the
// breakpoint write a line per pass to the console and its Log column, and
// the process goes on.
TEST_F(DebugFormTest, ALogPointWritesToTheConsoleAndTheListAndTheProcessGoesOn) {
  namespace x16 = sim::isa::x16;
  const auto program = test::Words16(
      {x16::kNop, x16::AluQuick(sim::isa::AluOp::kAdd, 3, 1), x16::Loop(5, 1), x16::kBranchToSelf});
  const DebuggedProcess p = Make(1, X16, program);
  SetFrameField(p, FrameField::kGprLow, 5, 3);
  QStringList messages;
  form.SetMessageBox([&](const QString&, const QString& text) { messages << text; });
  std::vector<std::string> console;
  form.SetConsoleLine([&](std::string_view line) { console.emplace_back(line); });
  Open(p);
  StringGrid& code = Grid("CodeGrid");
  StringGrid& list = Grid("BreakpointGrid");
  code.selectRow(RowAt(p.ip + 2));
  Key(Qt::Key_F5);
  // The heading, the entry breakpoint and the new one. The new breakpoint is data row 1 of the
  // list, which is Cell row 2 in the checks below.
  ASSERT_EQ(list.RowCount(), 3);

  // A single equals sign is not accepted as an operator. In "R5 = 1" it is the fourth character
  // counted from 1, the position the message names.
  std::optional<BreakpointProperties> answer = BreakpointProperties{"R5 = 1", {}, "R5={R5}"};
  // The box returns the variable captured by reference, so changing it later changes what the same
  // box answers.
  form.SetPropertiesBox([&](const BreakpointProperties&) { return answer; });
  list.selectRow(1);  // the second breakpoint's
  form.BreakpointPropertiesItemClick();
  ASSERT_EQ(messages.size(), 1);
  EXPECT_TRUE(messages[0].startsWith("The condition is refused. Expected an operator at character 4"))
      << messages[0].toStdString();
  EXPECT_EQ(list.Cell(2, 7), "") << "nothing taken";

  answer = BreakpointProperties{"R5 != 0", {}, "R5={R5}"};
  form.BreakpointPropertiesItemClick();
  EXPECT_EQ(list.Cell(2, 5), "R5 != 0");
  EXPECT_EQ(list.Cell(2, 6), "every hit");
  EXPECT_EQ(list.Cell(2, 7), "R5={R5}");

  Key(Qt::Key_F9, Qt::ShiftModifier);
  auto* poll = Find<QTimer>(form, "RunPollTimer");
  // Polls until the session counts its first hit, for eight rounds at most. The three log lines
  // have to be there by then.
  for (int tick = 0; tick < 8 && debugger().sessions().At(0).hits == 0; ++tick) form.PollRunning();
  ASSERT_EQ(console.size(), 3u) << "one line per pass";
  for (size_t i = 0; i < console.size(); ++i) {
    // R5 counts down from 3 and the breakpoint stands before the loop instruction, so the lines
    // end in 3, 2 and 1. The condition R5 != 0 holds on each of these passes and filters none of
    // them out.
    const std::string end = " R5=" + std::to_string(3 - i);
    EXPECT_TRUE(console[i].starts_with(Hex(p.key, 8) + ":" + Hex(p.ip + 2, 8) + " ")) << console[i];
    EXPECT_TRUE(console[i].ends_with(end)) << console[i];
  }
  EXPECT_TRUE(list.Cell(2, 7).endsWith(" R5=1")) << list.Cell(2, 7).toStdString();
  EXPECT_EQ(list.Cell(2, 3), "3");
  EXPECT_TRUE(poll->isActive()) << "no stop: it spins after the loop";
  // Offset +6 is the fourth word, the branch to itself: the breakpoint at +2 has logged and held
  // nothing up.
  EXPECT_EQ(CpuIp(p), p.ip + 6);
  // Off in one click: its code back, still listed.
  list.selectRow(1);
  Find<QAction>(form, "EnableBreakpointItem")->trigger();
  EXPECT_EQ(list.Cell(2, 2), "Off");
  // Bytes 2 and 3 of the program are the instruction at +2, compared with what the target holds
  // after the breakpoint was switched off.
  EXPECT_EQ(CodeAt(p, p.ip + 2, 2), std::vector<uint8_t>(program.begin() + 2, program.begin() + 4));
  form.CloseItemClick();
  EXPECT_EQ(CodeAt(p, p.ip, program.size()), program);
}

// F8 over two calls in each mode: the first returns to the second; the
// second's callee meets the user's breakpoint, which is where the process
// stops, the return address's breakpoint taken away.
TEST_F(DebugFormTest, F8RunsOverACallAndStopsInsideItAtAUserBreakpoint) {
  namespace x16 = sim::isa::x16;
  namespace x32 = sim::isa::x32;
  using sim::isa::AluOp;
  using sim::isa::ImmOp;
  for (const InstructionMode mode : {X16, InstructionMode::kX32}) {
    SCOPED_TRACE(mode == X16 ? "x16" : "x32");
    const bool small = mode == X16;
    const uint32_t size = small ? 2 : 4;
    // call, call, nop, nop, then the callee: add, add, return.
    const std::vector<uint32_t> words = small ? std::vector<uint32_t>{x16::CallReg(6),
                                                                      x16::CallReg(6),
                                                                      x16::kNop,
                                                                      x16::kNop,
                                                                      x16::AluQuick(AluOp::kAdd, 3, 1),
                                                                      x16::AluQuick(AluOp::kAdd, 3, 1),
                                                                      x16::kRet}
                                              : std::vector<uint32_t>{x32::Call(4),
                                                                      x32::CallReg(6),
                                                                      x32::kNop,
                                                                      x32::kNop,
                                                                      x32::Imm(ImmOp::kAddi, 3, 1),
                                                                      x32::Imm(ImmOp::kAddi, 3, 1),
                                                                      x32::kRet};
    // Lays the words out little-endian, in two bytes for X16 and four for X32, the size each
    // mode's instructions have in the target.
    std::vector<uint8_t> program;
    for (uint32_t w : words) {
      for (uint32_t i = 0; i < size; ++i) program.push_back(static_cast<uint8_t>(w >> (8 * i)));
    }
    const DebuggedProcess p = Make(1, mode, program);
    GiveStack(p);
    // The callee follows the four words of the caller. Its second instruction, used below, is at
    // +10 in X16 and at +20 in X32.
    const uint32_t callee = p.ip + 4 * size;
    // The calls through a register take their target from R6, so it is set before the session
    // opens and reads the context.
    SetFrameField(p, FrameField::kGprLow, 6, callee);
    Open(p);
    StringGrid& code = Grid("CodeGrid");
    StringGrid& list = Grid("BreakpointGrid");
    EXPECT_EQ(ListedOffsets(list), Listed(p.ip, "*"));

    Key(Qt::Key_F8);
    // The poll is not called here: the stop at the return address has to be known to the form by
    // the time the key has been handled.
    EXPECT_EQ(CpuIp(p), p.ip + size) << "back from the first call";
    EXPECT_EQ(debugger().sessions().At(0).InstructionPointer(), p.ip + size) << "the hit was reported";
    // The list has one row only: the breakpoint at the entry was given up and the one for the
    // return address has become the hold.
    EXPECT_EQ(ListedOffsets(list), Listed(p.ip + size, "*"));
    EXPECT_EQ(code.SelectedDataRow(), RowAt(p.ip + size));

    code.selectRow(RowAt(callee + size));
    Key(Qt::Key_F5);
    // Two breakpoints are now in the way, the temporary one behind the call and the user's in the
    // callee. The callee's is met first, so the temporary one has to go although it was not hit.
    Key(Qt::Key_F8);
    EXPECT_EQ(CpuIp(p), callee + size) << "held by the user's breakpoint in the callee";
    EXPECT_EQ(ListedOffsets(list), Listed(callee + size, "*")) << "the return address's breakpoint is gone";
    // The word behind the second call is the instruction without effect, whose bytes are all zero
    // in both modes.
    EXPECT_EQ(CodeAt(p, p.ip + 2 * size, size), std::vector<uint8_t>(size, 0)) << "its code is back";
    EXPECT_EQ(code.SelectedDataRow(), RowAt(callee + size));
    EXPECT_TRUE(Find<QLabel>(form, "DebugStatus")->text().isEmpty());
    form.CloseItemClick();
    EXPECT_EQ(CodeAt(p, p.ip, program.size()), program);
    // Done before the next round, which makes its process with the same first argument.
    Discard(p);
  }
  EXPECT_TRUE(errors.isEmpty()) << errors.join("; ").toStdString();
}

TEST_F(DebugFormTest, CtrlGMovesTheCodeViewOrSaysWhyNot) {
  std::vector<uint16_t> words(256);
  // Each word differs from the others, so a row showing the wrong offset's instruction could not
  // pass unnoticed.
  for (size_t i = 0; i < words.size(); ++i) words[i] = static_cast<uint16_t>(0x1000 + i);
  const DebuggedProcess p = Make(1, X16, test::Words16(words));
  Open(p);
  QStringList asked, said;
  QString answer;
  form.SetInputBox([&](const QString& caption, const QString& prompt, const QString&) {
    // Keeps caption and prompt together, so one comparison checks both and also that the question
    // was asked only once.
    asked << caption + "|" + prompt;
    return std::optional<QString>(answer);
  });
  form.SetMessageBox([&](const QString&, const QString& text) { said << text; });
  StringGrid& code = Grid("CodeGrid");
  const uint32_t target = p.ip + 0x1A2;

  // Blanks around the number and the 0x prefix are part of the test: both have to be accepted.
  answer = " 0x" + QString::number(target, 16) + " ";
  Key(Qt::Key_G, Qt::ControlModifier);
  EXPECT_EQ(asked, QStringList{"Go To|Offset:"});
  // The view starts at the offset rounded down to a multiple of 32 bytes. With an entry at 0x100
  // the target would be 0x2A2, the first row 0x2A0, and the selected row the second one.
  EXPECT_EQ(code.Cell(1, 0), QString::fromStdString(Hex(target & ~0x1Fu, 8)));
  EXPECT_EQ(code.SelectedDataRow(), RowAt(target));
  EXPECT_TRUE(said.isEmpty()) << said.join("; ").toStdString();

  // The two answers fail in different ways: the first is no hexadecimal number, the second is one
  // but lies beyond the code. Each has to give its own message and leave the view alone.
  for (const QString& refused : {QString("1x2"), QString("FFFFFFFF")}) {
    answer = refused;
    Key(Qt::Key_G, Qt::ControlModifier);
  }
  ASSERT_EQ(said.size(), 2);
  EXPECT_EQ(said[0], "\"1x2\" is not a hexadecimal offset.");
  EXPECT_TRUE(said[1].startsWith("Offset FFFFFFFF lies past the end of the code")) << said[1].toStdString();
  EXPECT_EQ(code.Cell(1, 0), QString::fromStdString(Hex(target & ~0x1Fu, 8))) << "the view stays";
}

TEST_F(DebugFormTest, TheCodeViewsPopupCopiesTheSelectedInstructionsAsCtrlCDoes) {
  const DebuggedProcess p = Make(1, X16, test::Words16(std::vector<uint16_t>(64, 0x1000)));
  Open(p);
  StringGrid& code = Grid("CodeGrid");
  auto* popup = Find<QMenu>(form, "CodePopMenu");
  QAction* copy = popup->actions().back();
  ASSERT_EQ(copy->objectName(), "CopyItem") << "the popup ends with Copy, as every grid's does";
  code.selectRow(RowAt(p.ip + 2));
  // Emptied before each of the two copies, so text left over from an earlier copy cannot satisfy
  // the checks.
  QGuiApplication::clipboard()->clear();
  Key(Qt::Key_C, Qt::ControlModifier);
  const QString byKey = QGuiApplication::clipboard()->text();
  ASSERT_TRUE(byKey.startsWith("Offset\tCode\tInstruction\n")) << byKey.toStdString();
  // One line feed ends the headings and one the single selected row.
  EXPECT_EQ(byKey.count('\n'), 2) << byKey.toStdString();
  QGuiApplication::clipboard()->clear();
  // Stands in for opening the menu, when its items are enabled or disabled, without putting it on
  // the screen.
  emit popup->aboutToShow();
  ASSERT_TRUE(copy->isEnabled());
  copy->trigger();
  EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), byKey.toStdString());
}

TEST_F(DebugFormTest, EveryRegisterHeadingShowsWholeInBothModes) {
  for (const InstructionMode mode : {X16, InstructionMode::kX32}) {
    const DebuggedProcess p =
        Make(1, mode, mode == X16 ? test::Words16({0x1000}) : std::vector<uint8_t>(8, 0));
    Open(p);
    for (const char* name : {"GPRGrid", "ADRGrid", "CSRGrid"}) {
      StringGrid& grid = Grid(name);
      for (int c = 0; c < grid.model()->columnCount(); ++c) {
        // The column has to be wider than its heading as drawn in the grid's own font. Equal width
        // is not enough.
        EXPECT_GT(grid.columnWidth(c), grid.fontMetrics().horizontalAdvance(grid.Cell(0, c)))
            << name << " column " << c << ": \"" << grid.Cell(0, c).toStdString() << "\"";
      }
    }
    // The process is given up before the next mode makes its own.
    Discard(p);
  }
}

TEST_F(DebugFormTest, TheBreakpointsListShowsABreakpointAndDeleteTakesItOut) {
  std::vector<uint16_t> words(256);
  for (size_t i = 0; i < words.size(); ++i) words[i] = static_cast<uint16_t>(0x1000 + i);
  const DebuggedProcess p = Make(1, X16, test::Words16(words));
  Open(p);
  StringGrid& code = Grid("CodeGrid");
  StringGrid& list = Grid("BreakpointGrid");
  code.selectRow(RowAt(p.ip + 8));
  Key(Qt::Key_F5);
  ASSERT_EQ(ListedOffsets(list), Listed(p.ip, "*") + " " + Listed(p.ip + 8));
  // The instruction at +8 is the fifth word, 0x1004. The list shows it although the target holds a
  // breakpoint code there.
  EXPECT_EQ(list.Cell(2, 1), "OP  1004") << "the instruction under the breakpoint";

  // Far from the breakpoint, a double-click on its row brings it back.
  form.SetInputBox([&](const QString&, const QString&, const QString&) {
    // The offset is written without leading zeros, as a user would type it.
    return std::optional<QString>(QString::fromStdString(Hex(p.ip + 0x1E0, 1)));
  });
  form.GotoItemClick();
  // The breakpoint has to be out of view first, or the double-click below would prove nothing.
  ASSERT_EQ(RowAt(p.ip + 8), -1);
  const QRect cell = list.visualRect(list.model()->index(1, 0));  // the second row: p.ip + 8
  // The view takes a double-click only on the cell its press picked.
  QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, cell.center());
  QTest::mouseDClick(list.viewport(), Qt::LeftButton, {}, cell.center());
  QApplication::processEvents();
  ASSERT_GE(RowAt(p.ip + 8), 0);
  EXPECT_EQ(code.SelectedDataRow(), RowAt(p.ip + 8));
  EXPECT_EQ(code.Cell(RowAt(p.ip + 8) + 1, 2), "OP  1004") << "a listing of its own, no \"|\" after the text";

  // Delete: a restore that fails keeps the row and says so; a second one
  // puts the code back in the target.
  list.setFocus();
  list.selectRow(1);
  // The short reply makes the first Delete fail. The row has to stay, because dropping it would
  // lose the saved instruction while the breakpoint code is still in the target.
  sim.InjectFault(ReplyFault::Short(2));
  QTest::keyClick(&list, Qt::Key_Delete);
  QApplication::processEvents();
  EXPECT_TRUE(Find<QLabel>(form, "DebugStatus")->text().contains("could not be written back"));
  EXPECT_EQ(ListedOffsets(list), Listed(p.ip, "*") + " " + Listed(p.ip + 8));
  // The row is selected again before the second Delete, so the test does not depend on the
  // selection outliving the failed one.
  list.selectRow(1);
  QTest::keyClick(&list, Qt::Key_Delete);
  QApplication::processEvents();
  EXPECT_EQ(ListedOffsets(list), Listed(p.ip, "*"));
  EXPECT_EQ(CodeAt(p, p.ip + 8, 2), test::Words16({0x1004}));
  EXPECT_TRUE(errors.isEmpty()) << errors.join("; ").toStdString();
}

// A settings file a test reads, and can tell whether it was written since
// it was last aged: a write dates it now.
struct WatchedFile {
  explicit WatchedFile(QString name) : path(std::move(name)) {}
  QByteArray Text() const {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }
  void Write(const QByteArray& text) const {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
  }
  void Age() const {
    QFile file(path);
    // Qt sets a file's time only while the file is open. ReadWrite does not cut the text off,
    // which WriteOnly would.
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.setFileTime(kAged, QFileDevice::FileModificationTime));
  }
  // Means something only after Age: a file that has not been aged yet is reported as written too.
  bool Written() const { return QFileInfo(path).lastModified().toUTC() != kAged; }

  inline static const QDateTime kAged{QDate(2001, 2, 3), QTime(4, 5, 6), Qt::UTC};
  QString path;
};

// The breakpoints of a session are kept in the settings file under the
// image's name: the next session of the same program has them planted with
// their rules and marked; a rebuilt program has them listed, switched off
// and nothing planted, and the file is not written; its other sections stay.
TEST_F(DebugFormTest, BreakpointsAreKeptForTheNextSessionOfTheSameProgramOnly) {
  namespace x16 = sim::isa::x16;
  const auto program = test::Words16(
      {x16::kNop, x16::AluQuick(sim::isa::AluOp::kAdd, 3, 1), x16::Loop(5, 1), x16::kBranchToSelf});
  QTemporaryDir dir;
  const WatchedFile ini(dir.filePath("Veltrane.ini"));
  ini.Write("[Main]\nDevice=VELTRANE-SIM\n\n[Breakpoints OTHER]\nChecksum=00000001\nCount=0\n");
  form.UseSettings({ini.path.toStdString(), ini.path.toStdString()});
  StringGrid& list = Grid("BreakpointGrid");
  auto* status = Find<QLabel>(form, "DebugStatus");
  // Opens the session under the name LOOP, the one the section in the settings file is found by,
  // and waits until it is the only session.
  const auto open = [&](const DebuggedProcess& p) {
    form.DebugProcess(p.key, false, "LOOP");
    ASSERT_TRUE(WaitUntil([&] { return form.isActiveWindow() && debugger().sessions().Count() == 1; }));
    QApplication::processEvents();
  };
  // Offset, hit mark, condition, log text and kept mark of each row.
  const auto rows = [&] {
    QStringList shown;
    for (int row = 1; row < list.RowCount(); ++row) {
      QStringList cells;
      for (const int column : {0, 2, 5, 7, 8}) cells << list.Cell(row, column);
      shown << cells.join('|');
    }
    return shown.join(' ').toStdString();
  };
  const auto at = [](const DebuggedProcess& p, uint32_t offset, const char* rest) {
    return Hex(p.ip + offset, 8) + rest;
  };

  const DebuggedProcess first = Make(1, X16, program);
  open(first);
  // Aged after the session was opened, so the check further down sees only writes caused by
  // changes to the breakpoints.
  ini.Age();
  for (const uint32_t offset : {2u, 4u}) {
    Grid("CodeGrid").selectRow(RowAt(first.ip + offset));
    Key(Qt::Key_F5);
  }
  // Data row 0 is the entry hold, so rows 1 and 2 are the breakpoints at +2 and +4: one gets a
  // condition, the other a log text.
  for (const auto& [row, asked] : {std::pair{1, BreakpointProperties{"R5 == 2", {}, ""}},
                                   std::pair{2, BreakpointProperties{"", {}, "R5={R5}"}}}) {
    form.SetPropertiesBox([&](const BreakpointProperties&) { return asked; });
    list.selectRow(row);
    form.BreakpointPropertiesItemClick();
  }
  EXPECT_TRUE(ini.Written()) << "kept as they change";
  ini.Age();
  form.CloseItemClick();
  EXPECT_EQ(CodeAt(first, first.ip, program.size()), program);
  EXPECT_FALSE(ini.Written()) << "the close changed nothing";
  const QByteArray kept = ini.Text();
  EXPECT_TRUE(
      kept.startsWith("[Main]\nDevice=VELTRANE-SIM\n\n[Breakpoints OTHER]\nChecksum=00000001\nCount=0\n"))
      << kept.toStdString();
  EXPECT_TRUE(kept.contains("[Breakpoints LOOP]")) << kept.toStdString();
  // Three rows are listed but two are kept. A stored entry hold would come back in later sessions
  // as a breakpoint the user had not set.
  EXPECT_TRUE(kept.contains("Count=2")) << "the entry hold is the debugger's own: " << kept.toStdString();

  // A new process with the same code, so what was kept for the image has to fit it again.
  const DebuggedProcess same = Make(1, X16, program);
  open(same);
  EXPECT_EQ(rows(), at(same, 0, "|*|||") + " " + at(same, 2, "||R5 == 2||Kept") + " " +
                        at(same, 4, "|||R5={R5}|Kept"));
  // Only the low byte is compared, the first in memory; the X16 breakpoint code 0x2FF0 seen
  // earlier is stored as F0 2F.
  for (const uint32_t offset : {2u, 4u})
    EXPECT_EQ(CodeAt(same, same.ip + offset, 2)[0], 0xF0) << "planted at +" << offset;
  EXPECT_EQ(status->text(), "");
  EXPECT_TRUE(Find<QToolButton>(form, "DisableKeptButton")->isVisible());
  form.CloseItemClick();
  EXPECT_FALSE(ini.Written()) << "opened and closed: nothing changed";

  auto rebuilt = program;
  // Flips one bit of the first instruction and leaves those under both breakpoints as they were.
  // The breakpoints still have to stay off, so the program is compared as a whole.
  rebuilt[0] ^= 0x01;  // the first instruction is another one now
  const DebuggedProcess other = Make(1, X16, rebuilt);
  open(other);
  EXPECT_EQ(rows(), at(other, 0, "|*|||") + " " + at(other, 2, "|Off|R5 == 2||Kept") + " " +
                        at(other, 4, "|Off||R5={R5}|Kept"));
  EXPECT_TRUE(status->text().contains("rebuilt")) << status->text().toStdString();
  // Four bytes from +2 cover the instructions under both kept breakpoints.
  EXPECT_EQ(CodeAt(other, other.ip + 2, 4), std::vector<uint8_t>(rebuilt.begin() + 2, rebuilt.begin() + 6))
      << "nothing planted";
  EXPECT_FALSE(Find<QToolButton>(form, "DisableKeptButton")->isVisible()) << "none is on";
  form.CloseItemClick();
  EXPECT_EQ(CodeAt(other, other.ip, rebuilt.size()), rebuilt);
  // The file was last aged before the first session closed, so this covers that close and both
  // later sessions.
  EXPECT_FALSE(ini.Written());
  EXPECT_EQ(ini.Text().toStdString(), kept.toStdString());
  EXPECT_TRUE(errors.isEmpty()) << errors.join("; ").toStdString();
}

// "Debug process" from the main window, with descriptions listed.
class DebugProcessTest : public ::testing::Test, protected test::ToolOverBridges {
 protected:
  explicit DebugProcessTest(const QString& isaDir = {}) : ToolOverBridges(isaDir) {
    pages = form->findChild<MainPages*>();
    form->show();
    ConnectToSim();
    Find<QTabWidget>(*form, "MainPage")->setCurrentIndex(kProcessesPage);
    QApplication::processEvents();
    // Stopped so that nothing this timer sets off falls among the requests the tests count.
    Find<QTimer>(*form, "MainTimer")->stop();
    // Any question is answered as cancelled, so no dialog waits for a user during a test.
    form->SetInputBox([](const QString&, const QString&, const QString&) { return std::nullopt; });
    windows.Debugger().SetErrorBox([this](const QString& text) { errors << text; });
  }

  void Select(const QString& name) {
    QTreeWidget* tree = pages->PTree();
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
      // Only the first word of the tree text is the name. When no item matches, the selection
      // stays as it was.
      if (tree->topLevelItem(i)->text(0).section(' ', 0, 0) == name)
        tree->setCurrentItem(tree->topLevelItem(i));
    }
  }
  void ClickDebug() {
    ASSERT_TRUE(test::ClickMenuItem(*form, "DebugProcItem"));
    ASSERT_TRUE(WaitUntil([&] { return windows.Debugger().isActiveWindow(); }));
  }
  // Writes a file into the test's directory and returns its path. The text is on disk by the time
  // the caller has the path, because the local file object closes on return.
  QString Describe(const char* name, const char* text) {
    QFile file(dir.filePath(name));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
    return file.fileName();
  }

  MainPages* pages = nullptr;
  QStringList errors;
};

TEST_F(DebugProcessTest, DebugProcessCreatesTheProcessAndHoldsItAtItsFirstInstruction) {
  // "demo" is not created yet and runs instruction set 2.
  const QString any = Describe("any.txt", "INSTRUCTIONS SIZE=32\nWORD = 0H ; 4 0H\nENDOF\n");
  // The same description serves all three instruction sets, so the one "demo" runs is covered by
  // it.
  form->settings().instructionSets = {any.toStdString(), any.toStdString(), any.toStdString()};
  Select("demo");
  ClickDebug();
  sim::TargetCore& core = sim.Target().Core(1);
  // 0x30 is the selector of "demo", which is also the text of its tab. The value is 0 while the
  // process is not created.
  const uint32_t pso = core.PsoOf(0x30);
  ASSERT_NE(pso, 0u) << "the process was created";
  const DebugSession& s = windows.Debugger().debugger().sessions().At(0);
  EXPECT_EQ(s.psoSelector, pso);
  uint8_t hold[4];
  // Reads the simulated object directly and not over the channel, so the word is what the
  // processor would meet.
  ASSERT_EQ(core.Objects().Read(s.CodeSelector(), s.InstructionPointer(), hold, 4), sim::AccessStatus::kOk);
  EXPECT_EQ(LittleEndianWord(hold), 0xCCu);
  EXPECT_EQ(Find<QTabBar>(windows.Debugger(), "DebugTab")->tabText(0), "00000030");
  EXPECT_GT(Find<StringGrid>(windows.Debugger(), "CodeGrid")->RowCount(), 1);
  EXPECT_TRUE(errors.isEmpty());
}

// Opening the session of a process it creates, the tool sends only what
// the session needs; the page shows the new process once the user is back.
TEST_F(DebugProcessTest, DebugProcessSendsOnlyWhatTheNewSessionNeeds) {
  const QString any = Describe("any.txt", "INSTRUCTIONS SIZE=32\nWORD = 0H ; 4 0H\nENDOF\n");
  form->settings().instructionSets = {any.toStdString(), any.toStdString(), any.toStdString()};
  Select("demo");
  // Cleared after the selection and before the menu item, so the list below begins with the
  // creation of the process.
  sim.ClearWritten();
  ClickDebug();
  // Each request as its command and selector; a write's data phase follows
  // its request without a CR of its own.
  const QString written = QString::fromStdString(sim.Written());
  const DebugSession& s = windows.Debugger().debugger().sessions().At(0);
  const QString pso = QString::fromStdString(Hex(s.psoSelector.value_or(0), 6));
  // The selector of the new PSO is given out at creation, so it is replaced by a fixed word below
  // and the expected list does not depend on its number.
  QStringList requests;
  QRegularExpressionMatchIterator found =
      QRegularExpression(R"(([A-Z]{2} [0-9A-F]{6})(?: [0-9A-F]{8} \d+)?\r)").globalMatch(written);
  while (found.hasNext()) requests << found.next().captured(1).replace(pso, "pso");
  // Each carriage return in what was sent has to belong to a recognised request. Without this, a
  // request of another form would drop out of the list unnoticed.
  ASSERT_EQ(requests.size(), written.count('\r')) << written.toStdString();
  EXPECT_EQ(requests.join(", ").toStdString(),
            "CP 000030, RO 000030, RO pso, RO pso, RO pso, RO pso, RO pso, RO pso, RO 00000B, RO 000030, "
            "RO 000030, WB 000030, RP 000030")
      << "create; the image's PSO; the context; the code's length; the listing; the entry hold; run";
  EXPECT_TRUE(errors.isEmpty()) << errors.join("; ").toStdString();

  sim.ClearWritten();
  form->activateWindow();
  ASSERT_TRUE(WaitUntil([&] { return form->isActiveWindow(); }));
  EXPECT_NE(sim.Written().find("PL \r"), std::string::npos) << "the page is read again: " << sim.Written();
  // The page knows the process now: Debug process shows its session again.
  Select("demo");
  sim.ClearWritten();
  // The item is clicked directly here. What matters is that no create request goes out and no
  // second session appears.
  ASSERT_TRUE(test::ClickMenuItem(*form, "DebugProcItem"));
  EXPECT_EQ(sim.Written().find("CP "), std::string::npos) << sim.Written();
  EXPECT_EQ(windows.Debugger().debugger().sessions().Count(), 1);
}

TEST_F(DebugProcessTest, AnUnlistedInstructionSetIsAnErrorAndTheProcessIsNotRun) {
  Select("demo");
  // No instruction sets were given to the settings, so there is no description for this process.
  // The window still opens, but nothing may be planted or started without one.
  ClickDebug();
  ASSERT_EQ(errors.size(), 1);
  const DebugSession& s = windows.Debugger().debugger().sessions().At(0);
  // The session is there to be looked at, with no breakpoint in use; the read below confirms that
  // the target's code was left alone too.
  EXPECT_EQ(s.inUse, 0) << "no entry breakpoint";
  uint8_t code[4];
  ASSERT_EQ(sim.Target().Core(1).Objects().Read(s.CodeSelector(), s.InstructionPointer(), code, 4),
            sim::AccessStatus::kOk);
  EXPECT_NE(LittleEndianWord(code), 0xCCu);
}

// The code under the entry hold of the first session, read from the target.
uint32_t CodeUnderHold(sim::TargetCore& core, uint32_t selector, uint32_t ip) {
  uint8_t code[4] = {};
  EXPECT_EQ(core.Objects().Read(selector, ip, code, 4), sim::AccessStatus::kOk);
  return LittleEndianWord(code);
}

TEST_F(DebugProcessTest, QuittingPutsTheBreakpointCodesBackBeforeTheDeviceCloses) {
  const QString any = Describe("any.txt", "INSTRUCTIONS SIZE=32\nWORD = 0H ; 4 0H\nENDOF\n");
  form->settings().instructionSets = {any.toStdString(), any.toStdString(), any.toStdString()};
  Select("demo");
  ClickDebug();
  // A copy and not a reference, because the session is gone by the time its saved instruction is
  // needed for the last check.
  const DebugSession s = windows.Debugger().debugger().sessions().At(0);
  sim::TargetCore& core = sim.Target().Core(1);
  ASSERT_EQ(CodeUnderHold(core, s.CodeSelector(), s.InstructionPointer()), 0xCCu);
  // Closing the debugger window alone leaves the breakpoint code in the target. Only the main
  // window's close puts it back, and it has to do so while the device is still open.
  windows.Debugger().close();  // the sessions outlive their window
  form->close();
  EXPECT_EQ(CodeUnderHold(core, s.CodeSelector(), s.InstructionPointer()), s.breakpoints[0].savedCode);
}

TEST_F(DebugProcessTest, LosingTheBridgeKeepsTheSessionsThatCouldNotPutTheirCodeBack) {
  const QString any = Describe("any.txt", "INSTRUCTIONS SIZE=32\nWORD = 0H ; 4 0H\nENDOF\n");
  form->settings().instructionSets = {any.toStdString(), any.toStdString(), any.toStdString()};
  Select("demo");
  ClickDebug();
  TDebugForm& debugger = windows.Debugger();
  const DebugSession s = debugger.debugger().sessions().At(0);
  sim::TargetCore& core = sim.Target().Core(1);
  // Makes the tool see the loss before the bridge returns: one tick while it is unplugged, then
  // two after it is plugged in, by which the device has to be open again.
  auto loseAndFindAgain = [&] {
    sim.Unplug();
    form->session().Tick();
    sim.Replug();
    form->session().Tick();
    form->session().Tick();
    ASSERT_TRUE(form->session().link().deviceOpen());
  };

  // Hidden: the window is not closed and its sessions are not touched.
  debugger.close();
  loseAndFindAgain();
  ASSERT_EQ(debugger.debugger().sessions().Count(), 1);
  EXPECT_FALSE(debugger.debugger().sessions().At(0).closeFailed);

  // Shown: the window closes; the session that could not put its code back
  // stays, marked, and says so when it is shown again.
  debugger.show();
  // By the time the window closes, the bridge is gone and the saved instruction cannot be written.
  // Dropping the session then would lose the only copy of it while the code 0xCC stays in the
  // target.
  loseAndFindAgain();
  EXPECT_FALSE(debugger.isVisible());
  ASSERT_EQ(debugger.debugger().sessions().Count(), 1);
  EXPECT_TRUE(debugger.debugger().sessions().At(0).closeFailed);
  EXPECT_EQ(CodeUnderHold(core, s.CodeSelector(), s.InstructionPointer()), 0xCCu);
  debugger.show();
  // Called directly so that the status line is filled for the session on show.
  debugger.DebugTabChange();
  EXPECT_TRUE(Find<QLabel>(debugger, "DebugStatus")->text().contains("still in the target"));

  // With the bridge back, closing it puts the code back.
  debugger.CloseItemClick();
  EXPECT_EQ(debugger.debugger().sessions().Count(), 0);
  EXPECT_EQ(CodeUnderHold(core, s.CodeSelector(), s.InstructionPointer()), s.breakpoints[0].savedCode);
}

// Sessions outlive their window: "View" -> "Debugger" and "Debug process" on
// the process it follows bring it back, with nothing sent.
TEST_F(DebugProcessTest, AClosedDebuggerComesBackFromTheViewMenuAndFromDebugProcess) {
  const QString any = Describe("any.txt", "INSTRUCTIONS SIZE=32\nWORD = 0H ; 4 0H\nENDOF\n");
  form->settings().instructionSets = {any.toStdString(), any.toStdString(), any.toStdString()};
  Select("demo");
  ClickDebug();
  TDebugForm& debugger = windows.Debugger();
  debugger.close();
  // The page has to learn that the process now exists; only then does the menu item act on a
  // created process. The selection is made again after the refresh.
  form->RefreshVisiblePage();
  Select("demo");
  sim.ClearWritten();
  ASSERT_TRUE(test::ClickMenuItem(*form, "DebuggerItem"));
  EXPECT_TRUE(debugger.isVisible());
  debugger.close();
  ASSERT_TRUE(test::ClickMenuItem(*form, "DebugProcItem")) << "the process runs, held by its session";
  EXPECT_TRUE(debugger.isVisible());
  EXPECT_EQ(debugger.debugger().sessions().Count(), 1);
  EXPECT_EQ(debugger.CurrentSession(), 0);
  // Neither a create nor a run request may go out: the process is held at a breakpoint, and
  // starting it again would disturb the session.
  EXPECT_EQ(sim.Written().find("CP "), std::string::npos) << sim.Written();
  EXPECT_EQ(sim.Written().find("RP "), std::string::npos) << sim.Written();
}

TEST_F(DebugProcessTest, DebugProcessAfterAKillOpensTheNewProcessAfresh) {
  const QString any = Describe("any.txt", "INSTRUCTIONS SIZE=32\nWORD = 0H ; 4 0H\nENDOF\n");
  form->settings().instructionSets = {any.toStdString(), any.toStdString(), any.toStdString()};
  Select("demo");
  ClickDebug();
  TDebugForm& debugger = windows.Debugger();
  // Copied before the kill, since the old session is replaced and a reference to it would no
  // longer show its values.
  const DebugSession old = debugger.debugger().sessions().At(0);
  sim::TargetCore& core = sim.Target().Core(1);
  // Killed inside the simulated target, behind the tool's back, so the debugger still has a
  // session for a process that is gone.
  ASSERT_EQ(core.KillProcess(0x30), sim::ProcessResult::kOk);
  form->RefreshVisiblePage();
  Select("demo");
  sim.ClearWritten();
  ClickDebug();

  ASSERT_EQ(debugger.debugger().sessions().Count(), 1);
  const DebugSession& s = debugger.debugger().sessions().At(0);
  ASSERT_NE(core.PsoOf(0x30), 0u) << "created again";
  EXPECT_EQ(s.psoSelector, core.PsoOf(0x30)) << "the new process's session";
  // Both processes run the same code object. Had the old breakpoint still been there, the new
  // session would have saved 0xCC as the instruction, and closing it would write that back for
  // good.
  EXPECT_EQ(s.breakpoints[0].savedCode, old.breakpoints[0].savedCode)
      << "the old hold was put back before the new one was planted";
  EXPECT_EQ(CodeUnderHold(core, s.CodeSelector(), s.InstructionPointer()), 0xCCu);
  EXPECT_NE(sim.Written().find("RP 000030"), std::string::npos) << "started: " << sim.Written();
  EXPECT_EQ(Find<QTabBar>(debugger, "DebugTab")->count(), 1);
  EXPECT_TRUE(errors.isEmpty()) << errors.join("; ").toStdString();
}

// "Debug process" keeps the breakpoints under the process's name in the
// main settings file, beside what the tool keeps there; the next session of
// the process has them planted, and one click switches them off.
TEST_F(DebugProcessTest, DebugProcessPlantsTheBreakpointsKeptForTheProcessAndOneClickSwitchesThemOff) {
  const QString any = Describe("any.txt", "INSTRUCTIONS SIZE=32\nWORD = 0H ; 4 0H\nENDOF\n");
  form->settings().instructionSets = {any.toStdString(), any.toStdString(), any.toStdString()};
  const WatchedFile ini(dir.filePath("Veltrane.ini"));
  ini.Write("[Mine]\nKey=1\n");
  TDebugForm& debugger = windows.Debugger();
  StringGrid& code = *Find<StringGrid>(debugger, "CodeGrid");
  StringGrid& list = *Find<StringGrid>(debugger, "BreakpointGrid");
  // One debugging round as a user makes it. The page is refreshed first because the process exists
  // from the second round on.
  const auto debug = [&] {
    form->RefreshVisiblePage();
    Select("demo");
    ClickDebug();
    QApplication::processEvents();
  };
  debug();
  // A copy, since this session is closed before its selectors are used again below.
  const DebugSession s = debugger.debugger().sessions().At(0);
  // The third instruction from the entry, at four bytes each, away from the entry hold so that the
  // two are separate rows in the list.
  const uint32_t offset = s.InstructionPointer() + 8;
  for (int row = 1; row < code.RowCount(); ++row) {
    if (code.Cell(row, 0) == QString::fromStdString(Hex(offset, 8))) code.selectRow(row - 1);
  }
  QTest::keyClick(&code, Qt::Key_F5);
  debugger.CloseItemClick();
  EXPECT_TRUE(ini.Text().startsWith("[Mine]\nKey=1\n")) << ini.Text().toStdString();
  EXPECT_TRUE(ini.Text().contains("[Breakpoints demo]")) << ini.Text().toStdString();

  debug();
  ASSERT_EQ(list.RowCount(), 3);
  EXPECT_EQ(list.Cell(2, 0).toStdString() + list.Cell(2, 8).toStdString(), Hex(offset, 8) + "Kept");
  sim::TargetCore& core = sim.Target().Core(1);
  EXPECT_EQ(CodeUnderHold(core, s.CodeSelector(), offset), 0xCCu) << "planted";
  ini.Age();
  // One click has to do three things: mark the row as off, put the instruction back in the target
  // and store the change in the file.
  QTest::mouseClick(Find<QToolButton>(debugger, "DisableKeptButton"), Qt::LeftButton);
  EXPECT_EQ(list.Cell(2, 2), "Off");
  EXPECT_NE(CodeUnderHold(core, s.CodeSelector(), offset), 0xCCu) << "its code is back";
  EXPECT_TRUE(ini.Written());
  EXPECT_TRUE(ini.Text().contains("1 Enabled=0")) << ini.Text().toStdString();
  // The main window writes the same file when it closes. Its save has to leave both the foreign
  // section and the breakpoint section in place.
  form->close();
  EXPECT_TRUE(ini.Text().startsWith("[Mine]\nKey=1\n")) << ini.Text().toStdString();
  EXPECT_TRUE(ini.Text().contains("1 Enabled=0")) << "the main window's own save keeps it";
  EXPECT_TRUE(errors.isEmpty()) << errors.join("; ").toStdString();
}

// A first start, no settings file yet, beside the build's copy of the shipped
// descriptions.
class FirstStartDebugTest : public DebugProcessTest {
 protected:
  // Hands over the folder of the built descriptions, so the settings name real files from the
  // start and no test has to write its own.
  FirstStartDebugTest() : DebugProcessTest(VELTRANE_BUILD_DIR "/isa") {}
};

// The shipped descriptions over the simulated programs, as a user meets them
// at the first start: the code view lists real instructions and F7 walks the
// program.
TEST_F(FirstStartDebugTest, ShippedDescriptionsListTheProgramThatF7Walks) {
  const std::string isa = VELTRANE_BUILD_DIR "/isa/";
  // The first set uses the X16 description, and the second and third share the X32 one.
  ASSERT_EQ(form->settings().instructionSets,
            (std::vector<std::string>{isa + "x16.txt", isa + "x32.txt", isa + "x32.txt"}));
  Select("demo");
  ClickDebug();
  ASSERT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
  TDebugForm& debugger = windows.Debugger();
  StringGrid& code = *Find<StringGrid>(debugger, "CodeGrid");
  // A reference on purpose: each step changes the instruction pointer, and the function below has
  // to read the current one.
  const DebugSession& s = debugger.debugger().sessions().At(0);
  // The instruction text of the row at the instruction pointer; a word no
  // description line matches would show as bare hex, without the blanks.
  auto textAtIp = [&] {
    for (int row = 1; row < code.RowCount(); ++row) {
      if (code.Cell(row, 0) == QString::fromStdString(Hex(s.InstructionPointer(), 8)))
        return code.Cell(row, 2);
    }
    return QString();
  };
  // Collects the distinct offsets passed. The program may loop, so twelve steps need not reach
  // twelve of them, but more than four show that the steps do not stay in one place.
  std::set<uint32_t> visited;
  for (int step = 0; step < 12; ++step) {
    EXPECT_TRUE(textAtIp().contains("  ")) << "step " << step << ": " << textAtIp().toStdString();
    visited.insert(s.InstructionPointer());
    QTest::keyClick(&code, Qt::Key_F7);
    QApplication::processEvents();
  }
  EXPECT_GT(visited.size(), 4u) << "the steps went on through the program";
  EXPECT_TRUE(errors.isEmpty());
  // Leaves a picture of the window in the build folder for a look by eye. The test fails if it
  // cannot be saved.
  EXPECT_TRUE(debugger.grab().save(VELTRANE_BUILD_DIR "/debugger.png"));
}

}  // namespace
}  // namespace veltrane
