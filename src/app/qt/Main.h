#pragma once

#include <QHash>
#include <QMainWindow>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "session/ConsoleLog.h"
#include "session/ConsoleText.h"
#include "app/MainMenu.h"
#include "session/Session.h"
#include "debug/InstructionSet.h"
#include "link/Settings.h"
#include "ops/ProcessControl.h"
#include "pages/PagesHost.h"

class QAction;
class QLabel;
class QListWidget;
class QMenu;
class QSplitter;
class QTimer;

namespace veltrane {

class ConsoleEdit;
class MainPages;
class TISetDlg;
class TAutoForm;
class ObjectFileOps;
class TSelForm;
class TUartForm;
class ToolWindows;

// The main window: core list, the eight pages, the console and the main menu.
// It composes the pages and hands the tool's other windows what they open on.
// The device session behind it is Qt-free (Session); this class only moves
// its results into widgets. Tests find its widgets by their object names.
class TMainForm final : public QMainWindow, private SessionView, private PagesHost {
  Q_OBJECT

 public:
  // An input box: caption, prompt, initial text; none on Cancel.
  using InputBox = std::function<std::optional<QString>(const QString&, const QString&, const QString&)>;
  // A message box with an OK button: caption, text.
  using MessageBox = std::function<void(const QString&, const QString&)>;
  // An error dialog: the text of what failed.
  using ErrorBox = std::function<void(const QString&)>;
  // The open dialog OpnDlg: the chosen file, empty on Cancel.
  using OpenFileBox = std::function<QString()>;
  // A save dialog: caption, file proposed; none on Cancel.
  using SaveDialog = std::function<std::optional<QString>(const QString&, const QString&)>;

  // settingsPath: where the executable's folder puts Veltrane.ini when empty
  // (DefaultSettingsPath). isaDir: the shipped instruction set descriptions,
  // listed when the settings never listed any; none when empty.
  TMainForm(Channel& channel, ToolWindows& windows, QString settingsPath = {}, QString isaDir = {},
            QWidget* parent = nullptr);
  ~TMainForm() override;

  Session& session() { return *session_; }
  const MainSettings& settings() const { return settings_; }
  MainSettings& settings() { return settings_; }
  const QString& settingsPath() const { return settingsPath_; }

  // Connects a main menu item; an item without a handler stays disabled.
  void OnMenu(MenuId item, std::function<void()> handler);
  // Replaces the input box (tests answer it themselves).
  void SetInputBox(InputBox box) { inputBox_ = std::move(box); }
  // Replaces the message box (tests read it themselves).
  void SetMessageBox(MessageBox box) { messageBox_ = std::move(box); }
  void ShowMessage(const QString& caption, const QString& text) { messageBox_(caption, text); }
  void SetErrorBox(ErrorBox box) { errorBox_ = std::move(box); }
  void SetOpenFileBox(OpenFileBox box) { openFileBox_ = std::move(box); }
  // The instruction set descriptions of the list in the settings, loaded
  // on first use and kept while the tool runs.
  InstructionSetCache& instructionSetCache() { return instructionSetCache_; }
  // Replaces the save dialog (tests choose the file themselves).
  void SetSaveDialog(SaveDialog dialog) { saveDialog_ = std::move(dialog); }

  // --- Flash operations ---
  // A confirmation box with Yes and No: caption, text; true for Yes.
  using ConfirmBox = std::function<bool(const QString&, const QString&)>;
  // An input box whose text is hidden as it is typed: caption, prompt; none on Cancel.
  using SecretBox = std::function<std::optional<QString>(const QString&, const QString&)>;
  void SetConfirmBox(ConfirmBox box) { confirmBox_ = std::move(box); }
  void SetSecretBox(SecretBox box) { secretBox_ = std::move(box); }
  void ReadFileItemClick();
  void SaveToFlashItemClick();
  void DelFileItemClick();
  void EraseFlashClick();
  void AutorunItemClick();

  void RefreshVisiblePage() override;
  // Writes a line of the window's own to the console, on a line of its own:
  // after the last line, with the caret left behind it. The text is UTF-8
  // (file names, the system's error texts), not target text.
  void ConsoleLine(std::string_view text);

  void USBItemClick();
  void BinaryItemClick();
  void RefIntItemClick();
  void AutoItemClick();
  void BlockItemClick();
  void ClearAllClick();
  // "Log console to file...": on, after choosing the file; or off.
  void LogItemClick();
  // The process commands, from the main menu and from ProcPopup.
  void ProcessItemClick(ProcessCommand command);
  // "Debug process", from the main menu and from ProcPopup.
  void DebugProcItemClick();
  void PredItemClick();
  void Sendcommand1Click();
  void Currentperformance1Click();
  void ISetsItemClick();

 protected:
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void BuildLayout();
  void BuildMenu();
  void BuildStatusBar();
  void BuildEditPopup();
  void BuildPageShortcuts();
  void ConnectOperations();
  void ConnectFlashOperations();
  std::optional<SelectedProcess> SelectedProcessNow() const;
  // The parameter prompt read as 32-bit hex: none on Cancel (which
  // `cancelled` tells, when given) or when the text was refused, which a
  // message has then said.
  std::optional<uint32_t> AskParameter(bool* cancelled = nullptr);
  void UpdateMenu(QMenu* menu);
  MenuState CurrentMenuState() const;
  QAction* Action(MenuId item) const;
  void ReadSettings();
  void AboutItemClick();
  void WriteSettings();
  void UpdateCaptions();
  void SetFocusOrder();
  void StartConsoleLog(const QString& path);
  void ConsoleLogFailed();
  void Shutdown();

  // SessionView
  void ConsoleAppend(std::string_view text) override;
  std::optional<char> ConsoleLastChar() const override;
  void ConsoleRemoveLast() override;
  void ConsoleCaretToEnd() override;
  void SetConsoleEnabled(bool enabled) override;
  void SetPageControlEnabled(bool enabled) override;
  void ShowFirstPageIfProcesses() override;
  void SetStatusText(std::string_view text) override;
  void SetCoreList(const std::vector<std::string>& entries) override;
  void CloseTargetWindows() override;
  void ShowPerformanceMonitor() override;

  // PagesHost
  void StopMainTimer() override;
  void StartMainTimer() override;
  int SelectedCoreIndex() const override;
  bool SamplingTimerRunning() const override;
  void SetSamplingTimer(bool running) override;
  void ShowPageFailure(const std::string& text) override;

  Channel& channel_;
  QString settingsPath_;
  QString isaDir_;
  MainSettings settings_;
  InstructionSetCache instructionSetCache_{settings_.instructionSets};
  ToolWindows& windows_;
  std::unique_ptr<Session> session_;
  ConsoleLineBreaks lineBreaks_;
  ConsoleLog consoleLog_;
  ConsoleLogSettings logSettings_;
  bool shutDown_ = false;

  QListWidget* cpuBox_ = nullptr;
  MainPages* pages_ = nullptr;
  QSplitter* splitter_ = nullptr;
  ConsoleEdit* mainEdit_ = nullptr;
  QLabel* statusPanels_[2] = {nullptr, nullptr};
  QLabel* pageStatus_ = nullptr;
  QMenu* editPopup_ = nullptr;
  QTimer* mainTimer_ = nullptr;
  QTimer* logTimer_ = nullptr;
  TUartForm* uartForm_ = nullptr;
  TSelForm* selForm_ = nullptr;
  TISetDlg* isetDlg_ = nullptr;
  TAutoForm* autoForm_ = nullptr;
  std::unique_ptr<ObjectFileOps> objectFiles_;

  std::map<MenuId, QAction*> actions_;
  QHash<QAction*, const MenuItemEntry*> menuEntries_;
  std::map<MenuId, std::function<void()>> menuHandlers_;
  InputBox inputBox_;
  MessageBox messageBox_;
  ErrorBox errorBox_;
  OpenFileBox openFileBox_;
  SaveDialog saveDialog_;
  ConfirmBox confirmBox_;
  SecretBox secretBox_;
};

}  // namespace veltrane
