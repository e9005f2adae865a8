#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "link/Channel.h"
#include "link/TargetLink.h"
#include "snapshot/SnapshotFile.h"

namespace veltrane {

// A console the monitor's output is moved into: the main window's, or a
// terminal's.
class ConsoleView {
 public:
  virtual ~ConsoleView() = default;

  // Console text as the target sent it (Windows-1251 bytes).
  virtual void ConsoleAppend(std::string_view text) = 0;
  // The console's last character, '\n' after a line break; none when empty.
  virtual std::optional<char> ConsoleLastChar() const = 0;
  virtual void ConsoleRemoveLast() = 0;
};

// Monitor output in a console: text with an event marker shows nothing (the
// breakpoint log is polled instead); a leading backspace takes back the
// console's last character, unless a line already ended; anything else is
// appended, `hidden` shown as asterisks. True when text was appended.
bool ShowMonitorText(ConsoleView& view, std::string_view text, std::string_view hidden);

// Moves what waits in the bridge, which nobody asked for, into the console
// (a marker seen during an exchange has the breakpoint log polled first).
// False when nothing was waiting.
bool MoveConsoleOutput(Channel& channel, ConsoleView& view, std::string_view hidden);

// What the device session needs from the main window. The window owns the
// widgets; the session decides what they show.
class SessionView : public ConsoleView {
 public:
  virtual void ConsoleCaretToEnd() = 0;
  virtual void SetConsoleEnabled(bool enabled) = 0;

  virtual void SetPageControlEnabled(bool enabled) = 0;
  virtual void ShowFirstPageIfProcesses() = 0;
  virtual void RefreshVisiblePage() = 0;

  virtual void SetStatusText(std::string_view text) = 0;
  // A snapshot was opened (its caption), or another device chosen (empty):
  // the window says which snapshot it shows, and lists code with its
  // instruction set descriptions.
  virtual void ShowSnapshot(std::string_view caption) = 0;
  virtual void SetCoreList(const std::vector<std::string>& entries) = 0;

  // The object viewer, debugger, performance monitor and PSO viewer: closed
  // when the bridge is lost.
  virtual void CloseTargetWindows() = 0;
  // Another device was chosen: everything the windows hold of the device
  // ends, shown or hidden, while it is still open (the debug sessions
  // first, so that their breakpoint codes go back into its target).
  virtual void EndTargetWindows() = 0;
  virtual void ShowPerformanceMonitor() = 0;
};

inline constexpr int kMainTimerMs = 300;
inline constexpr int kMinRefreshInterval = 1;
inline constexpr int kMaxRefreshInterval = 60;

std::string RefreshIntervalCaption(int seconds);
// The refresh interval after the user answered `answer`: 1..60 is taken,
// anything else keeps `current`.
int RefreshIntervalFromAnswer(std::string_view answer, int current);
// A device the dialog may choose: not empty, and short enough for the
// driver; a snapshot (snapshot:FILE) of any path length.
bool DeviceSerialAcceptable(std::string_view serial);
// A pseudo-terminal's path (/dev/pts/N): once gone, its number may be given
// to any other program's terminal, so such a device is opened again only
// when the user chooses it.
bool IsPseudoTerminalPath(std::string_view device);
// The console line that says a pseudo-terminal device is gone.
std::string PseudoTerminalGoneLine(std::string_view device);
// The console line that says why no CR woke the target after an open: the
// user left a line typed, which a CR would end.
inline constexpr std::string_view kWakeByKeyLine =
    "Press a key in the console to wake the target (Veltrane sent no CR: it would run the line left "
    "typed in the monitor).";
// A bridge the USB device dialog lists: its serial number, which is what a
// choice stores, and what tells it apart from the others.
struct DeviceListing {
  std::string serial;
  std::string description;
  bool operator==(const DeviceListing&) const = default;
};
// The bridges the USB device dialog lists, in index order; an index whose
// serial cannot be read is skipped.
std::vector<DeviceListing> ListDevices(Bridge& bridge);

// The one device session: opening the bridge named by DeviceSerial, noticing
// its loss, moving the monitor's output into the console, fetching the core
// list, and the autorefresh countdown. Driven by the main timer's Tick().
class Session {
 public:
  // The session shows what the channel hands to the console: bytes that
  // belong to no reply.
  Session(Channel& channel, SessionView& view);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  TargetLink& link() { return channel_.link(); }
  const TargetLink& link() const { return channel_.link(); }

  void Tick();
  void ConsoleReceive();
  // The same, with every occurrence of `hidden` shown as asterisks: the
  // monitor echoes what it was sent, secrets included.
  void ConsoleReceive(std::string_view hidden);
  // One typed character (CR for Enter, 0x08 for Backspace), unrouted.
  void KeyPress(char c);
  // A click on core list entry `index`.
  void SelectCore(int index);
  // Status bar double-click: core entries without asking the target.
  void ShowCoresWithoutTarget();

  // USB device dialog: before it shows, and its answer (none on Cancel).
  // The device stays open while the user chooses. The answer closes it;
  // another device first ends the windows' hold on the old one and resets
  // the core list and route, as losing the bridge does. Cancel, or the same
  // device again, keeps all that: the next tick opens the device again (a
  // pseudo-terminal that went away only once a device is chosen).
  void PrepareDeviceChoice();
  void ChooseDevice(std::optional<std::string> serial);
  // Main window closing: closes the device if one is open.
  void Shutdown();
  // A pseudo-terminal that went away: nothing is opened until the user
  // chooses a device.
  bool waitingForChoice() const { return waitingForChoice_; }

  // The user's transfer form and block size. The link asks in them, except
  // while a snapshot is open: it is asked in the form it was taken with,
  // and the user's own come back with the next device.
  bool ToggleBinary();
  bool binary() const { return userBinary_; }
  void SetBinary(bool on);
  bool ToggleAutorefresh();
  bool autorefresh() const { return autorefresh_; }

  int refreshInterval() const { return refreshInterval_; }
  void SetRefreshInterval(int seconds);
  // The user's answer to the refresh interval input box.
  void RefreshIntervalAnswer(std::string_view answer);
  int blockSize() const { return userBlockSize_; }
  void SetBlockSize(int bytes);
  void BlockSizeAnswer(std::string_view answer);
  // "Snapshot FILE, taken TIME on DEVICE" while a snapshot is open; empty
  // otherwise.
  const std::string& snapshotCaption() const { return snapshotCaption_; }

  bool consoleEnabled() const { return consoleEnabled_; }
  bool pageControlEnabled() const { return pageControlEnabled_; }
  bool firstContact() const { return firstContact_; }
  int refreshCountdownMs() const { return refreshCountdownMs_; }

 private:
  void OpenDevice();
  void ReadSnapshotFacts();
  void UseSnapshot(SnapshotTransfer transfer, std::string caption);
  void ApplyTransfer();
  void WakeTarget();
  void ReportOpenFailure();
  void StopAtGonePseudoTerminal();
  void ConsoleNote(const std::string& text);
  void WatchDevice();
  void LoseDevice();
  // The core list, the route and the Processes page go with the device.
  void ForgetTarget();
  void FetchCoreList();
  void SetConsole(bool enabled);
  void SetPageControl(bool enabled);
  void PublishCoreList();
  void ShowMonitorText(std::string_view text, std::string_view hidden);

  Channel& channel_;
  SessionView& view_;
  bool consoleEnabled_ = false;
  bool pageControlEnabled_ = false;
  bool firstContact_ = false;
  bool autorefresh_ = false;
  int refreshInterval_ = 1;
  int refreshCountdownMs_ = 0;
  // The reasons told since the user last chose a device: a port that comes
  // and goes is explained once, not on each of its returns.
  std::set<std::string> toldOpenFailures_;
  bool waitingForChoice_ = false;
  bool userBinary_ = false;
  int userBlockSize_ = kDefaultBlockSize;
  // Of the open snapshot; read on each open, since the file may have been
  // saved anew under the same name.
  SnapshotTransfer snapshotTransfer_;
  std::string snapshotCaption_;
  // Keys typed into the monitor's line since its last CR (backspaces taken
  // off): a CR sent on an open would run that line.
  int keysSinceCr_ = 0;
};

}  // namespace veltrane
