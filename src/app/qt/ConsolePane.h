#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <optional>
#include <string_view>

#include "link/Settings.h"
#include "session/ConsoleLog.h"
#include "session/ConsoleText.h"

class QMenu;
class QTimer;
class QWidget;

namespace veltrane {

class ConsoleEdit;

// The console MainEdit with its popup (EditPopup) and the console log: every
// text the console shows, the target's and the window's own, reaches the
// log file too while logging is on.
class ConsolePane final : public QObject {
 public:
  // A message box with an OK button: caption, text.
  using MessageBox = std::function<void(const QString&, const QString&)>;
  // A save dialog: caption, file proposed; none on Cancel.
  using SaveDialog = std::function<std::optional<QString>(const QString&, const QString&)>;

  // window: the main window, parent of the popup. showLogging: puts the
  // check of "Log console to file..." as logging now is. message: says why
  // the log stopped.
  ConsolePane(QWidget* window, std::function<void(bool)> showLogging, MessageBox message);
  ~ConsolePane() override;

  ConsoleEdit* Edit() const { return mainEdit_; }

  // Target text (Windows-1251), as it comes.
  void Append(std::string_view text);
  // A line of the window's own (UTF-8), on a line of its own: after the last
  // line, with the caret left behind it.
  void Line(std::string_view text);
  std::optional<char> LastChar() const;
  void RemoveLast();
  void CaretToEnd();
  void ClearAllClick();

  // "Log console to file...": on, after choosing the file; or off.
  void LogItemClick(const SaveDialog& saveDialog);
  const ConsoleLogSettings& logSettings() const { return logSettings_; }
  // At start: logging goes on as the settings left it, once the window is up.
  void ReadSettings(const IniFile& file);
  void WriteSettings(IniFile& file) const;
  // At close: the log file gets what it still lacks, and nothing more.
  void Stop();

 private:
  void StartLog(const QString& path);
  void LogFailed();

  std::function<void(bool)> showLogging_;
  MessageBox message_;
  ConsoleEdit* mainEdit_ = nullptr;
  QMenu* editPopup_ = nullptr;
  QTimer* logTimer_ = nullptr;
  ConsoleLineBreaks lineBreaks_;
  ConsoleLog consoleLog_;
  ConsoleLogSettings logSettings_;
  bool stopped_ = false;
};

}  // namespace veltrane
