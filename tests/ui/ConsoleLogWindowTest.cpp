/*
 * Drives the main window's console log item from choosing a file to the saved setting. The first
 * test runs a command on the simulated target, closes the window and compares the stamped log with
 * the text the console showed. A second window on the same settings file then has to append to
 * that log. The other test covers a file that cannot be opened, a cancelled dialog and a device
 * that fails on writing.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QDateTime>
#include <QFile>
#include <QRegularExpression>

#include "app/qt/ConsoleEdit.h"
#include "link/Settings.h"
#include "ui/ToolOverBridges.h"

namespace veltrane {
namespace {

class ConsoleLogWindowTest : public ::testing::Test, protected test::ToolOverBridges {
 protected:
  QAction* LogItem() { return test::Find<QAction>(*form, "LogItem"); }
  void ChooseFile(const QString& path) {
    form->SetSaveDialog([path](const QString&, const QString&) -> std::optional<QString> { return path; });
  }
  // Loads the settings file from disk at each call, so the tests see what was saved and not what
  // the window holds in memory.
  ConsoleLogSettings Settings() {
    IniFile file(dir.filePath("Veltrane.ini").toStdString());
    file.Load();
    return ReadConsoleLogSettings(file);
  }
};

TEST_F(ConsoleLogWindowTest, LogHoldsEveryConsoleLineStampedInOrderAfterARunOnTheSimulatedTarget) {
  const QString logPath = dir.filePath("console.log");
  ChooseFile(logPath);
  const QDateTime before = QDateTime::currentDateTime().addMSecs(-1);
  LogItem()->trigger();
  ASSERT_TRUE(LogItem()->isChecked());

  ConnectToSim();
  auto* edit = test::Find<ConsoleEdit>(*form, "MainEdit");
  edit->setFocus();
  QTest::keyClicks(edit, "GS 0");
  QTest::keyClick(edit, Qt::Key_Return);
  form->session().Tick();
  form->ConsoleLine("\r\n\xD0\x90\xD0\xB9 written by the tool\r\n");
  const QString shown = edit->toPlainText();
  ASSERT_TRUE(shown.contains("Core 01 of 4")) << shown.toStdString();
  form->close();
  const QDateTime after = QDateTime::currentDateTime().addMSecs(1);

  QFile file(logPath);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QString log = QString::fromUtf8(file.readAll());
  ASSERT_TRUE(log.endsWith('\n'));
  const QRegularExpression stamped(R"(^(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}) (.*)$)");
  QStringList texts;
  QDateTime previous = before;
  // The last line feed is cut off first. Otherwise the split would yield an empty last line, which
  // has no stamp and would fail the match.
  for (const QString& line : log.chopped(1).split('\n')) {
    const QRegularExpressionMatch match = stamped.match(line);
    ASSERT_TRUE(match.hasMatch()) << line.toStdString();
    const QDateTime at = QDateTime::fromString(match.captured(1), "yyyy-MM-dd HH:mm:ss.zzz");
    ASSERT_TRUE(at.isValid()) << line.toStdString();
    EXPECT_GE(at, previous) << "in order, and not before the log began: " << line.toStdString();
    EXPECT_LE(at, after) << line.toStdString();
    previous = at;
    texts << match.captured(2);
  }
  EXPECT_EQ(texts.join('\n'), shown.endsWith('\n') ? shown.chopped(1) : shown)
      << "the log holds what the console showed, line for line";
  EXPECT_TRUE(texts.contains(QString::fromUtf8("\u0410\u0439 written by the tool")))
      << "the tool's own lines are UTF-8, unlike the target's";

  EXPECT_TRUE(Settings().enabled);
  EXPECT_EQ(Settings().file, logPath.toStdString());

  // The next start logs on into the same file.
  ToolWindows windows2{channel};
  // Built on the same settings file, this window has to switch the log on by itself; no file is
  // chosen here.
  TMainForm again(channel, windows2, dir.filePath("Veltrane.ini"));
  ASSERT_TRUE(test::WaitUntil([&] { return test::Find<QAction>(again, "LogItem")->isChecked(); }));
  again.ConsoleLine("next run\r\n");
  again.close();
  // The file is still open from the first reading, so going back to its start reads the old text
  // together with what was appended.
  file.seek(0);
  const QString appended = QString::fromUtf8(file.readAll());
  EXPECT_TRUE(appended.startsWith(log));
  EXPECT_TRUE(appended.endsWith(" next run\n")) << appended.toStdString();
}

TEST_F(ConsoleLogWindowTest, AFileThatCannotBeWrittenTurnsTheItemOffWithAMessage) {
  QStringList messages;
  form->SetMessageBox(
      [&](const QString& caption, const QString& text) { messages << caption + ": " + text; });
  ChooseFile(dir.filePath("no such folder/console.log"));
  LogItem()->trigger();
  EXPECT_FALSE(LogItem()->isChecked());
  ASSERT_EQ(messages.size(), 1);
  EXPECT_TRUE(messages[0].contains("no such folder")) << messages[0].toStdString();

  form->SetSaveDialog([](const QString&, const QString&) -> std::optional<QString> { return std::nullopt; });
  LogItem()->trigger();
  EXPECT_FALSE(LogItem()->isChecked()) << "Cancel leaves the log off";

  // On Linux this device opens normally and fails writes as if the disk were full. Systems without
  // it skip the step.
  if (QFile::exists("/dev/full")) {
    ChooseFile("/dev/full");
    LogItem()->trigger();
    ASSERT_TRUE(LogItem()->isChecked()) << "the device opens";
    form->ConsoleLine("lost\r\n");
    EXPECT_TRUE(test::WaitUntil([&] { return !LogItem()->isChecked(); }, 3000))
        << "the flush of the next second found the device full";
    // The missing folder and the full device each gave one message; the cancelled dialog gave
    // none.
    EXPECT_EQ(messages.size(), 2);
  }
  form->close();
  EXPECT_FALSE(Settings().enabled);
}

}  // namespace
}  // namespace veltrane
