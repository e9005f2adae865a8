#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "common/TargetWindows.h"
#include "debug/InstructionSet.h"
#include "link/Channel.h"
#include "link/Settings.h"

class QTimer;

namespace veltrane {

class DialogFolder;
class TObjForm;
class IniFile;
struct SettingsFiles;
class TDebugForm;
class TPMonForm;
class TPSOForm;
class TWatchForm;
class TCompareForm;

// The tool's windows beside the main window, created once at start and hidden
// until asked for. This is where a new window module plugs in: a member here,
// its TargetWindows calls forwarded to it, a line in CloseAll, and a KeepLayout
// line so its place and size (and its named splitters) outlive the run.
class ToolWindows final : public TargetWindows {
 public:
  explicit ToolWindows(Channel& channel);
  ~ToolWindows() override;

  void ViewAsPso(uint32_t key) override;
  void ViewObject(uint32_t key) override;
  void WatchPsoField(uint32_t key, const PsoPlace& place) override;
  // "Debug process": the debugger opens on the process image `key`.
  // `created`: it was created for the debugger just now.
  // `image`: the process's name, under which its breakpoints are kept.
  void DebugProcess(uint32_t key, bool created, const std::string& image);
  void ShowDebugger();
  // The descriptions the debugger decodes with (the main window owns them).
  void UseInstructionSets(InstructionSetCache& cache);
  TDebugForm& Debugger() { return *debugForm_; }
  // The main window's timer, which long operations stop while they let the
  // windows run between their exchanges.
  void UseMainTimer(QTimer* timer);
  void UseBreakpointPassLimit(int perSecond);
  // Where the debugger's log points write their lines: the console.
  void UseConsoleLine(std::function<void(std::string_view)> line);
  // Where the windows' file dialogs open (the main window owns it).
  void UseDialogFolder(DialogFolder& folder);
  // The main window's settings file, once it has read it.
  void UseSettings(const SettingsFiles& files);
  // "Compare with snapshot...": the file against the target; the reason
  // when the file does not open as a snapshot.
  std::string CompareWithSnapshot(const std::string& path, const SystemSelectors& selectors);
  void ShowPerformanceMonitor();
  void ShowWatchList();
  // The sampling timers of the performance monitor and the watch list, which
  // the page refresh stops; starting again restarts those it stopped.
  bool SamplingTimerRunning() const;
  void SetSamplingTimer(bool running);
  // When the bridge is lost, and when the main window closes.
  void CloseAll();
  // Every debug session, shown or not: stopped and its breakpoint codes put
  // back. The main window does this before it closes the device.
  void CloseDebugSessions();
  // Another device was chosen: every window lets go of the old one, shown
  // or hidden, while it is still open. What could not be put back in its
  // target, for the console; empty when all was.
  std::string EndDevice();

  // A window whose layout Veltrane.ini keeps, under its object name.
  void KeepLayout(QWidget* window);
  // At start: the windows open where they were, fitted on today's screens.
  void RestoreLayout(const IniFile& file);
  // At close: a window not shown in this run keeps its keys as they were
  // (fitted to a smaller screen, they would lose the place the user chose).
  void SaveLayout(IniFile& file) const;

 private:
  struct Kept {
    QPointer<QWidget> window;
    bool shown = false;
  };

  Channel& channel_;
  std::unique_ptr<TPSOForm> psoForm_;
  std::unique_ptr<TObjForm> objForm_;
  std::vector<Kept> kept_;
  std::unique_ptr<TDebugForm> debugForm_;
  std::unique_ptr<TPMonForm> pmonForm_;
  std::unique_ptr<TWatchForm> watchForm_;
  std::unique_ptr<TCompareForm> compareForm_;
  bool pmonHeld_ = false;
  bool watchHeld_ = false;
};

}  // namespace veltrane
