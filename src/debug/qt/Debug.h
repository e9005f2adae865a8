#pragma once

#include <QWidget>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "common/PageRows.h"
#include "common/qt/DialogBoxes.h"
#include "debug/Debugger.h"
#include "debug/KeptSession.h"
#include "debug/qt/BreakpointDialog.h"
#include "link/Channel.h"
#include "link/SettingsLocation.h"

class QAction;
class QLabel;
class QMenu;
class QPainter;
class QStyleOptionViewItem;
class QTabBar;
class QToolButton;
class QTimer;

namespace veltrane {

class BreakpointListModel;
class StringGrid;

// The debugger window ("Debugger"): one tab per debug session, the code view
// on the left and the register panes on the right. Sessions, listing and
// execution control live in Debugger; this window shows them and turns the
// user's keys into its calls.
class TDebugForm final : public QWidget {
  Q_OBJECT

 public:
  explicit TDebugForm(Channel& channel, QWidget* parent = nullptr);
  ~TDebugForm() override;

  // How the window decodes code; until set, the code view stays empty.
  void SetDecoder(InstructionDecoder decode);
  // Where description errors go (an error dialog by default).
  using ErrorBox = DialogBoxes::ErrorBox;
  void SetErrorBox(ErrorBox box) { errorBox_ = std::move(box); }
  // Where "Go to..." asks its offset and says why it did not go (dialogs by
  // default).
  using InputBox = DialogBoxes::InputBox;
  using MessageBox = DialogBoxes::MessageBox;
  void SetInputBox(InputBox box) { inputBox_ = std::move(box); }
  void SetMessageBox(MessageBox box) { messageBox_ = std::move(box); }
  // Where "Breakpoint properties..." edits a breakpoint (a dialog by default).
  void SetPropertiesBox(PropertiesBox box) { propertiesBox_ = std::move(box); }
  void SetPassLimit(int perSecond) { debugger_.SetPassLimit(perSecond); }
  // Where log points' lines go besides the breakpoints list: the console.
  void SetConsoleLine(std::function<void(std::string_view)> line) { consoleLine_ = std::move(line); }
  // The settings file that keeps each image's breakpoints between sessions;
  // none kept when it could not be read.
  void UseSettings(const SettingsFiles& files);

  // "Debug process": sets the pending request and brings the window up; the
  // request is handled when the window becomes active.
  // `created`: the process was created for it, so a session of the key
  // followed a process that is gone. `image`: the process's name, under
  // which its breakpoints are kept; empty: none kept.
  void DebugProcess(uint32_t key, bool created = false, std::string image = {});
  // "View" -> "Debugger": the window with its sessions, as they are.
  void ShowWindow();
  // While a session's process runs: reads the breakpoint logs, unless an
  // operation holds the link. The poll timer calls it.
  void PollRunning();
  // Selects the session of the pending request, or adds and opens one.
  void FormActivate();
  // The user picked another tab: show that session from what it holds.
  void DebugTabChange();
  // The selected session's process reached a breakpoint.
  void BreakpointHit();
  void BKPTItemClick();
  void RunItemClick();
  void ContinueItemClick();
  void StepItemClick();
  void StepOverItemClick();
  void RTCItemClick();
  // "Go to...": the code view moves to an offset the user types.
  void GotoItemClick();
  // The breakpoints list: a double-click shows the breakpoint in the code
  // view; Delete removes it as the toggle does.
  void BreakpointGridDblClick(int row, int column = 0);
  void BreakpointPropertiesItemClick();
  void EnableBreakpointItemClick();
  void DeleteBreakpointItemClick();
  // The breakpoints that came from the settings file are switched off.
  void DisableKeptItemClick();
  void CloseItemClick();
  // Every session closes (their code put back), then the window. A session
  // whose code could not be put back stays, marked, for a later close.
  void CloseAll();
  // The device goes: every session closes as CloseAll closes it, and one
  // whose code could not be put back ends all the same, as no later close
  // could reach its target. Says which ended so; empty when none did.
  std::string EndSessions();
  void CodeGridSelectCell(int row);

  void SetGPRGrid(InstructionMode mode);
  void RefreshPSO();
  void ShowPSO(int index);

  const Debugger& debugger() const { return debugger_; }
  int CurrentSession() const { return currentSession_; }

 protected:
  void changeEvent(QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  QWidget* BuildRegisterPanel();
  QWidget* BuildCodePanel();
  QAction* AddCommand(const char* name, const QString& caption, const QKeySequence& key,
                      void (TDebugForm::*slot)());
  void ShowCode(int index);
  void ShowBreakpoints();
  // Shows a Go to's outcome: the rows, the row selected, or why not.
  void ShowJump(int index, const Debugger::Jump& jump);
  void SelectCodeRow(int dataRow);
  int SelectedCodeRow() const;
  // Runs a command of the selected session with the link busy; what it
  // says goes to the status line. `touched`: the breakpoint it set or
  // switched by the user's hand.
  void Command(const std::function<std::string(int index)>& command, bool marksChanges,
               std::optional<uint32_t> touched = std::nullopt);
  // Closes one session; false when it stays.
  bool CloseSession(int index);
  void SayAboutSession(int index);
  void Say(const std::string& note);
  // The poll timer runs while any session's process runs.
  void UpdateRunPoll();
  void RemarkChanges(bool keep);
  bool CodeGridDrawCell(QPainter* painter, const QStyleOptionViewItem& option, int row, int column) const;
  bool RegisterDrawCell(const StringGrid& grid, const std::vector<TextRow>& shown,
                        const std::vector<TextRow>& before, bool shaded, QPainter* painter,
                        const QStyleOptionViewItem& option, int row, int column) const;
  void ReportError(const std::string& error);
  // A new session of an image: the breakpoints kept for it are planted.
  void PlantKept(int index, const std::string& image);
  void TouchKept(int index, uint32_t offset);
  // Writes the session's breakpoints to the settings file when they are not
  // those it holds.
  void KeepBreakpoints(int index);

  Channel& channel_;
  Debugger debugger_;
  ErrorBox errorBox_;
  InputBox inputBox_;
  MessageBox messageBox_;

  uint32_t pendingKey_ = 0;
  bool pendingCreated_ = false;
  std::string pendingImage_;
  std::optional<SettingsFiles> settingsFiles_;
  // By session key: the sessions whose breakpoints are kept.
  std::map<uint32_t, KeptSession> kept_;
  int currentSession_ = -1;
  bool debugWindowActive_ = false;
  bool filling_ = false;  // selection changes made by the window itself

  QTabBar* debugTab_ = nullptr;
  StringGrid* codeGrid_ = nullptr;
  BreakpointListModel* breakpointModel_ = nullptr;
  PropertiesBox propertiesBox_;
  std::function<void(std::string_view)> consoleLine_;
  // The last line of each log point, with its time, by session key and offset.
  std::map<std::pair<uint32_t, uint32_t>, std::string> logLines_;
  StringGrid* breakpointGrid_ = nullptr;
  StringGrid* gprGrid_ = nullptr;
  StringGrid* adrGrid_ = nullptr;
  StringGrid* csrGrid_ = nullptr;
  QMenu* codePopMenu_ = nullptr;
  QLabel* status_ = nullptr;
  QToolButton* disableKept_ = nullptr;
  QTimer* runPoll_ = nullptr;

  // The register texts shown, and those shown before the last Run, Step or
  // Run to cursor of this session (empty: nothing to compare with).
  std::vector<TextRow> gprShown_, adrShown_, csrShown_;
  std::vector<TextRow> gprBefore_, adrBefore_, csrBefore_;
};

}  // namespace veltrane
