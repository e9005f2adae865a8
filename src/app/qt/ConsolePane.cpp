/*
 * Shows console text in an edit and copies it to a log file while logging runs. Append takes the
 * target's bytes and Line the window's own UTF-8; both pass through the shared line break
 * converter, then go to the document and the log. Logging starts in StartLog, from the menu item
 * or from the saved settings, and a timer flushes it. A failed start, write or flush ends in
 * LogFailed, which keeps the timer, the log, the enabled setting and the menu check in step.
 */
#include "app/qt/ConsolePane.h"

#include <QAction>
#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QMenu>
#include <QTextCursor>
#include <QTimer>
#include <chrono>

#include "app/qt/ConsoleEdit.h"
#include "common/Cp1251.h"
#include "common/qt/MenuKeys.h"

namespace veltrane {

namespace {

// The console log reaches its file at least this often.
constexpr int kLogFlushMs = 1000;

QString TargetText(std::string_view text) { return QString::fromStdString(Cp1251ToUtf8(text)); }

}  // namespace

ConsolePane::ConsolePane(QWidget* window, std::function<void(bool)> showLogging, MessageBox message)
    : QObject(window), showLogging_(std::move(showLogging)), message_(std::move(message)) {
  logTimer_ = new QTimer(this);
  logTimer_->setObjectName("LogTimer");
  logTimer_->setInterval(kLogFlushMs);
  connect(logTimer_, &QTimer::timeout, this, [this] {
    if (!consoleLog_.Flush()) LogFailed();
  });

  // Gets no parent here, and the destructor does not delete it, so the widget it is placed in has
  // to own it.
  mainEdit_ = new ConsoleEdit;
  mainEdit_->setObjectName("MainEdit");

  editPopup_ = new QMenu(window);
  editPopup_->setObjectName("EditPopup");
  QAction* copy = editPopup_->addAction("Copy", mainEdit_, &ConsoleEdit::copy);
  copy->setObjectName("Copy1");
  QAction* paste = editPopup_->addAction("Paste", mainEdit_, &ConsoleEdit::PasteAsKeys);
  paste->setObjectName("Paste1");
  editPopup_->addAction("Clear all", this, [this] { ClearAllClick(); })->setObjectName("Clearall1");
  KeepMnemonics(editPopup_);
  connect(editPopup_, &QMenu::aboutToShow, this, [this, copy, paste] {
    copy->setEnabled(mainEdit_->textCursor().hasSelection());
    // Pasted keys go to the target, so only while the console is connected.
    paste->setEnabled(mainEdit_->isEnabled() && !QGuiApplication::clipboard()->text().isEmpty());
  });
  mainEdit_->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(mainEdit_, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& pos) { editPopup_->exec(mainEdit_->mapToGlobal(pos)); });
}

ConsolePane::~ConsolePane() = default;

void ConsolePane::Append(std::string_view text) {
  // A separate cursor does the inserting, so the user's selection and caret are not used as the
  // place to write.
  QTextCursor cursor(mainEdit_->document());
  cursor.movePosition(QTextCursor::End);
  const std::string shown = lineBreaks_.Convert(text);
  cursor.insertText(TargetText(shown));
  if (consoleLog_.running() && !consoleLog_.Append(shown, std::chrono::system_clock::now())) LogFailed();
}

void ConsolePane::Line(std::string_view text) {
  // Text ending in "abc" gets a break first; an empty document or one already ending in a break
  // does not. Going through Append puts the break in the log too.
  if (const auto last = LastChar(); last && *last != '\n') Append("\n");
  QTextCursor cursor(mainEdit_->document());
  cursor.movePosition(QTextCursor::End);
  const std::string shown = lineBreaks_.Convert(text);
  cursor.insertText(QString::fromStdString(shown));
  // This text is already UTF-8, so it takes AppendUtf8 and skips the Windows-1251 conversion that
  // Append needs.
  if (consoleLog_.running() && !consoleLog_.AppendUtf8(shown, std::chrono::system_clock::now())) LogFailed();
  CaretToEnd();
}

std::optional<char> ConsolePane::LastChar() const {
  const QTextDocument* document = mainEdit_->document();
  // The document always ends in one paragraph separator of its own.
  const int count = document->characterCount();
  // An empty document counts 1 and has no last character; one holding "a" counts 2, and the
  // character is at index 0.
  if (count < 2) return std::nullopt;
  const QChar last = document->characterAt(count - 2);
  if (last == QChar::ParagraphSeparator || last == QChar::LineSeparator) return '\n';
  // Line can insert characters that Windows-1251 lacks; those are reported as '?'.
  return static_cast<char>(UnicodeToCp1251(last.unicode()).value_or('?'));
}

void ConsolePane::RemoveLast() {
  QTextCursor cursor(mainEdit_->document());
  cursor.movePosition(QTextCursor::End);
  cursor.deletePreviousChar();
  // The converter is shared by successive calls, so it starts afresh once the text it last handled
  // has changed.
  lineBreaks_.Reset();
  consoleLog_.RemoveLast();
}

void ConsolePane::CaretToEnd() {
  mainEdit_->moveCursor(QTextCursor::End);
  mainEdit_->ensureCursorVisible();
}

void ConsolePane::ClearAllClick() {
  mainEdit_->clear();
  lineBreaks_.Reset();
}

void ConsolePane::LogItemClick(const SaveDialog& saveDialog) {
  if (consoleLog_.running()) {
    logTimer_->stop();
    consoleLog_.Stop();
    logSettings_.enabled = false;
    showLogging_(false);
    return;
  }
  // Qt has already toggled the checkable item by the click, so the check is taken back until a log
  // really starts; Cancel then leaves it off.
  showLogging_(false);
  const auto chosen = saveDialog("Log console to file", QString::fromStdString(logSettings_.file));
  if (!chosen) return;
  // Set before StartLog, because LogFailed names this path in its message. It is kept after a
  // failure and proposed in the next dialog.
  logSettings_.file = chosen->toStdString();
  StartLog(*chosen);
}

void ConsolePane::StartLog(const QString& path) {
  const bool started = consoleLog_.Start(path.toStdString());
  logSettings_.enabled = started;
  showLogging_(started);
  if (!started) {
    LogFailed();
    return;
  }
  logTimer_->start();
}

// The file cannot be written: the log stops, and says so once.
void ConsolePane::LogFailed() {
  // Everything is stopped before the message, so a timer tick or new text arriving while the box
  // is open cannot report the failure again.
  logTimer_->stop();
  consoleLog_.Stop();
  logSettings_.enabled = false;
  showLogging_(false);
  message_("Log console to file",
           QString("The console log cannot be written to %1; logging is off.")
               .arg(QDir::toNativeSeparators(QString::fromStdString(logSettings_.file))));
}

void ConsolePane::ReadSettings(const IniFile& file) {
  logSettings_ = ReadConsoleLogSettings(file);
  if (!logSettings_.enabled) return;
  // After construction, so a message about the file finds its window.
  QTimer::singleShot(0, this, [this] {
    // Checked again when the timer fires: by then Stop may have run, or the user may have started
    // a log from the menu.
    if (!stopped_ && !consoleLog_.running()) StartLog(QString::fromStdString(logSettings_.file));
  });
}

void ConsolePane::WriteSettings(IniFile& file) const { WriteConsoleLogSettings(file, logSettings_); }

void ConsolePane::Stop() {
  // Keeps a start still pending from ReadSettings from reopening the log. The enabled setting is
  // left alone, so WriteSettings still records that logging was on.
  stopped_ = true;
  logTimer_->stop();
  consoleLog_.Stop();
}

}  // namespace veltrane
