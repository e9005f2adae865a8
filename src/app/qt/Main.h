#pragma once

#include <QHash>
#include <QMainWindow>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "app/MainMenu.h"
#include "common/qt/DialogBoxes.h"
#include "debug/InstructionSet.h"
#include "link/SettingsLocation.h"
#include "ops/ProcessControl.h"
#include "pages/PagesHost.h"
#include "session/Session.h"

class QAction;
class QLabel;
class QListWidget;
class QMenu;
class QSplitter;
class QTimer;

namespace veltrane {

class ConsolePane;
class MainPages;
class TISetDlg;
class TAutoForm;
class ObjectFileOps;
class SnapshotOps;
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
  using InputBox = DialogBoxes::InputBox;
  using MessageBox = DialogBoxes::MessageBox;
  using ErrorBox = DialogBoxes::ErrorBox;
  using OpenFileBox = DialogBoxes::OpenFileBox;
  using SaveDialog = DialogBoxes::SaveDialog;
  using ConfirmBox = DialogBoxes::ConfirmBox;
  using SecretBox = DialogBoxes::SecretBox;

  // settingsPath: the one file read and written; when empty, the files the
  // settings rule finds for this executable (FindOwnSettingsFiles).
  // isaDir: the shipped instruction set descriptions, listed when the
  // settings never listed any; none when empty.
  TMainForm(Channel& channel, ToolWindows& windows, QString settingsPath = {}, QString isaDir = {},
            QWidget* parent = nullptr);
  ~TMainForm() override;

  Session& session() { return *session_; }
  const MainSettings& settings() const { return settings_; }
  MainSettings& settings() { return settings_; }
  const SettingsFiles& settingsFiles() const { return settingsFiles_; }

  // Connects a main menu item; an item without a handler stays disabled.
  void OnMenu(MenuId item, std::function<void()> handler);
  // The boxes the operations ask and tell through; tests put their own.
  void SetInputBox(InputBox box) { boxes_.input = std::move(box); }
  void SetMessageBox(MessageBox box) { boxes_.message = std::move(box); }
  void SetErrorBox(ErrorBox box) { boxes_.error = std::move(box); }
  void SetOpenFileBox(OpenFileBox box) { boxes_.openFile = std::move(box); }
  void SetSaveDialog(SaveDialog dialog) { boxes_.save = std::move(dialog); }
  void SetConfirmBox(ConfirmBox box) { boxes_.confirm = std::move(box); }
  void SetSecretBox(SecretBox box) { boxes_.secret = std::move(box); }
  void ShowMessage(const QString& caption, const QString& text) { boxes_.message(caption, text); }
  // Where every file dialog of the tool opens; Veltrane.ini keeps it.
  DialogFolder& dialogFolder() { return dialogFolder_; }
  // The instruction set descriptions of the list in the settings, loaded
  // on first use and kept while the tool runs.
  InstructionSetCache& instructionSetCache() { return instructionSetCache_; }

  // --- Flash operations (FlashOps.cpp) ---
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

  // --- Link items (LinkOps.cpp) ---
  void USBItemClick();
  void BinaryItemClick();
  void RefIntItemClick();
  void AutoItemClick();
  void BlockItemClick();

  // --- Operations on target objects (MainOps.cpp) ---
  // The process commands, from the main menu and from ProcPopup.
  void ProcessItemClick(ProcessCommand command);
  // "Debug process", from the main menu and from ProcPopup.
  void DebugProcItemClick();
  void PredItemClick();
  void Sendcommand1Click();
  void Currentperformance1Click();
  void ISetsItemClick();
  void CompareSnapshotItemClick();

 protected:
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  // Where the window opens before the settings say otherwise.
  static constexpr WindowPosition kDesignedPosition{120, 80, 960, 680, false};

  void BuildLayout();
  void BuildMenu();
  void BuildStatusBar();
  void ConnectLinkOperations();
  void ConnectOperations();
  void ConnectFlashOperations();
  std::optional<SelectedProcess> SelectedProcessNow() const;
  // "Debug process" also shows a process's session where one follows it.
  bool ProcessItemEnabled(ProcessCommand command, const std::optional<SelectedProcess>& process) const;
  // The debug session the selected process is followed in; -1 when none.
  int DebugSessionOf(const SelectedProcess& process) const;
  // The parameter prompt read as 32-bit hex: none on Cancel (which
  // `cancelled` tells, when given) or when the text was refused, which a
  // message has then said.
  std::optional<uint32_t> AskParameter(bool* cancelled = nullptr);
  void UpdateMenu(QMenu* menu);
  MenuState CurrentMenuState() const;
  QAction* Action(MenuId item) const;
  void UpdateCaptions();
  void SetFocusOrder();
  void Shutdown();
  // Veltrane.ini (MainSettingsFile.cpp).
  void ReadSettings();
  void WriteSettings();
  void AboutItemClick();

  // SessionView
  void ConsoleAppend(std::string_view text) override;
  std::optional<char> ConsoleLastChar() const override;
  void ConsoleRemoveLast() override;
  void ConsoleCaretToEnd() override;
  void SetConsoleEnabled(bool enabled) override;
  void SetPageControlEnabled(bool enabled) override;
  void ShowFirstPageIfProcesses() override;
  void SetStatusText(std::string_view text) override;
  void ShowSnapshot(std::string_view caption) override;
  void SetCoreList(const std::vector<std::string>& entries) override;
  void CloseTargetWindows() override;
  void EndTargetWindows() override;
  void ShowPerformanceMonitor() override;

  // PagesHost
  void StopMainTimer() override;
  void StartMainTimer() override;
  int SelectedCoreIndex() const override;
  bool SamplingTimerRunning() const override;
  void SetSamplingTimer(bool running) override;
  void ShowPageFailure(const std::string& text) override;

  Channel& channel_;
  SettingsFiles settingsFiles_;
  bool settingsRead_ = false;  // a file that could not be read is never written over
  QString isaDir_;
  MainSettings settings_;
  InstructionSetCache instructionSetCache_{settings_.instructionSets};
  ToolWindows& windows_;
  std::unique_ptr<Session> session_;
  DialogFolder dialogFolder_;
  DialogBoxes boxes_;
  bool shutDown_ = false;
  // The target changed while another window was in front: the page is
  // refreshed when this window is active again.
  bool refreshOnActivation_ = false;

  QListWidget* cpuBox_ = nullptr;
  MainPages* pages_ = nullptr;
  QSplitter* splitter_ = nullptr;
  ConsolePane* console_ = nullptr;
  QLabel* statusPanels_[2] = {nullptr, nullptr};
  QLabel* pageStatus_ = nullptr;
  QTimer* mainTimer_ = nullptr;
  TUartForm* uartForm_ = nullptr;
  TSelForm* selForm_ = nullptr;
  TISetDlg* isetDlg_ = nullptr;
  TAutoForm* autoForm_ = nullptr;
  std::unique_ptr<ObjectFileOps> objectFiles_;
  std::unique_ptr<SnapshotOps> snapshots_;

  std::map<MenuId, QAction*> actions_;
  QHash<QAction*, const MenuItemEntry*> menuEntries_;
  std::map<MenuId, std::function<void()>> menuHandlers_;
};

}  // namespace veltrane
