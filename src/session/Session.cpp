#include "session/Session.h"

#include <algorithm>

#include "link/HexText.h"
#include "link/ObjectTransfer.h"
#include "snapshot/SnapshotFile.h"

namespace veltrane {

namespace {

constexpr char kBackspace = 0x08;

}  // namespace

std::string RefreshIntervalCaption(int seconds) {
  return "Refresh interval : " + std::to_string(seconds) + "s";
}

int RefreshIntervalFromAnswer(std::string_view answer, int current) {
  int64_t value = 0;
  if (!ParseDecimal(answer, value)) return current;
  if (value < kMinRefreshInterval || value > kMaxRefreshInterval) return current;
  return static_cast<int>(value);
}

bool DeviceSerialAcceptable(std::string_view serial) {
  // A snapshot's path never reaches a driver; the file system bounds it.
  if (IsSnapshotDevice(serial)) return serial.size() > std::string_view(kSnapshotDevicePrefix).size();
  return !serial.empty() && serial.size() <= kMaxDeviceSerialLength;
}

bool IsPseudoTerminalPath(std::string_view device) { return device.starts_with("/dev/pts/"); }

std::string PseudoTerminalGoneLine(std::string_view device) {
  return "\"" + std::string(device) +
         "\" is gone. Veltrane does not open a pseudo-terminal again on its own, since another program "
         "may be given its number: once its server runs again, choose it in \"Settings\" > \"USB "
         "Device...\".";
}

std::vector<DeviceListing> ListDevices(Bridge& bridge) {
  std::vector<DeviceListing> devices;
  const int count = bridge.DeviceCount();
  for (int index = 0; index < count; ++index) {
    std::string serial;
    if (bridge.DeviceSerialAt(index, serial)) devices.push_back({serial, bridge.DeviceDescriptionAt(index)});
  }
  return devices;
}

Session::Session(Channel& channel, SessionView& view) : channel_(channel), view_(view) {
  TargetLink& l = link();
  l.SetRoute(Route::Attached());
  l.SetBlockSize(userBlockSize_);
  l.SetDeviceSerial({});
  l.SetLinkIdle(true);
  view_.SetStatusText("");
  SetConsole(false);
  SetPageControl(false);
  channel_.SetConsoleSink([this](std::string_view bytes) { ShowMonitorText(bytes, {}); });
}

Session::~Session() { channel_.SetConsoleSink({}); }

void Session::Tick() {
  if (!consoleEnabled_) {
    OpenDevice();
  } else {
    WatchDevice();
  }
  TargetLink& l = link();
  const std::string& caption = snapshotCaption_.empty() ? l.deviceSerial() : snapshotCaption_;
  view_.SetStatusText(l.deviceOpen() ? caption : std::string());
  if (l.coreList().size() == 1) FetchCoreList();
  if (pageControlEnabled_ && l.coreList().empty()) {
    l.SetCoreList({kCoresLine});
    PublishCoreList();
  }
}

void Session::OpenDevice() {
  TargetLink& l = link();
  // A name longer than the driver takes (only a hand-edited settings file
  // holds one) is kept but never opened.
  if (waitingForChoice_ || !DeviceSerialAcceptable(l.deviceSerial())) return;
  if (!l.OpenDevice()) {
    ReportOpenFailure();
    return;
  }
  ReadSnapshotFacts();
  SetConsole(true);
  refreshCountdownMs_ = refreshInterval_ * 1000;
  if (IsSnapshotDevice(l.deviceSerial())) {
    // A snapshot has no monitor to wake (a CR would be refused): its pages
    // read at once.
    SetPageControl(true);
    view_.RefreshVisiblePage();
    return;
  }
  WakeTarget();
}

// On each open a snapshot says what it holds and what it lacks, and is read
// in the form it was taken with.
void Session::ReadSnapshotFacts() {
  const std::string& device = link().deviceSerial();
  const auto metadata = IsSnapshotDevice(device) ? ReadSnapshotMetadata(device) : std::nullopt;
  if (!metadata) {
    UseSnapshot({}, {});
    return;
  }
  const std::string path = device.substr(std::string_view(kSnapshotDevicePrefix).size());
  UseSnapshot(SnapshotTransferOf(*metadata), SnapshotCaption(path, *metadata));
  if (const std::string notRead = NotReadLine(ReadSnapshotFailedReads(device)); !notRead.empty())
    ConsoleNote(snapshotCaption_ + ": " + notRead);
}

void Session::UseSnapshot(SnapshotTransfer transfer, std::string caption) {
  snapshotTransfer_ = transfer;
  snapshotCaption_ = std::move(caption);
  ApplyTransfer();
  view_.ShowSnapshot(snapshotCaption_);
}

void Session::ApplyTransfer() {
  link().SetBinaryMode(snapshotTransfer_.binary.value_or(userBinary_));
  link().SetBlockSize(snapshotTransfer_.blockSize.value_or(userBlockSize_));
}

// Every open, the first of the run, after a device choice or a replug, sends
// a CR through the key press path: the monitor's answer wakes the pages.
// Only a line the user left typed in the monitor holds it back, since the CR
// would run that line; the user is told what to do instead.
void Session::WakeTarget() {
  if (keysSinceCr_ > 0) {
    ConsoleNote(std::string(kWakeByKeyLine));
    return;
  }
  KeyPress(static_cast<char>(kCR));
  firstContact_ = true;
}

// The timer retries a failed open every tick; each reason is told once per
// device choice (the port appears but is held, say, then goes again).
void Session::ReportOpenFailure() {
  TargetLink& l = link();
  const OpenError error = l.bridge()->LastOpenError();
  if (error.failure == OpenFailure::NoSuchPort && IsPseudoTerminalPath(l.deviceSerial())) {
    StopAtGonePseudoTerminal();
    return;
  }
  const std::string text = DescribeOpenFailure(error, l.deviceSerial());
  if (text.empty() || !toldOpenFailures_.insert(text).second) return;
  ConsoleNote(text);
}

void Session::StopAtGonePseudoTerminal() {
  waitingForChoice_ = true;
  ConsoleNote(PseudoTerminalGoneLine(link().deviceSerial()));
}

// A line of the tool's own, on a line of its own.
void Session::ConsoleNote(const std::string& text) {
  if (const auto last = view_.ConsoleLastChar(); last && *last != '\n') view_.ConsoleAppend("\n");
  view_.ConsoleAppend(text + "\n");
  view_.ConsoleCaretToEnd();
}

void Session::WatchDevice() {
  if (!link().bridge()->ModemStatus()) LoseDevice();
  if (consoleEnabled_) ConsoleReceive();
  if (consoleEnabled_ && pageControlEnabled_ && autorefresh_) {
    refreshCountdownMs_ -= kMainTimerMs;
    if (refreshCountdownMs_ <= 0) {
      view_.RefreshVisiblePage();
      refreshCountdownMs_ = refreshInterval_ * 1000;
    }
  }
}

// The bridge is gone: its handle is dropped without closing it.
void Session::LoseDevice() {
  link().LoseDevice();
  SetConsole(false);
  SetPageControl(false);
  ForgetTarget();
  view_.CloseTargetWindows();
  if (IsPseudoTerminalPath(link().deviceSerial())) StopAtGonePseudoTerminal();
}

void Session::ForgetTarget() {
  TargetLink& l = link();
  l.SetCoreList({});
  PublishCoreList();
  view_.ShowFirstPageIfProcesses();
  l.SetRoute(Route::Attached());
}

void Session::FetchCoreList() {
  auto cores = channel_.ListCores();
  if (!cores) return;
  link().SetCoreIds(*cores);
  PublishCoreList();
}

void Session::ConsoleReceive() { ConsoleReceive({}); }

bool MoveConsoleOutput(Channel& channel, ConsoleView& view, std::string_view hidden) {
  TargetLink& l = channel.link();
  if (!l.deviceOpen()) return false;
  // A marker that came ahead of a reply during an exchange is polled here at the latest.
  channel.PollBreakpointLogIfMarked();
  uint32_t waiting = 0;
  if (!l.bridge()->QueueStatus(waiting) || waiting == 0) return false;
  const size_t wanted = std::min<size_t>(waiting, channel.BufferSize() - 1);
  if (channel.Receive(wanted).value_or(0) == 0) return false;
  std::string_view text = channel.Reply();
  text = text.substr(0, text.find('\0'));
  if (text.find(static_cast<char>(kEventMarker)) != std::string_view::npos) {
    channel.PollBreakpointLog();
  } else {
    ShowMonitorText(view, text, hidden);
  }
  return true;
}

bool ShowMonitorText(ConsoleView& view, std::string_view text, std::string_view hidden) {
  text = text.substr(0, text.find('\0'));
  if (text.empty() || text.find(static_cast<char>(kEventMarker)) != std::string_view::npos) return false;
  if (text.front() == kBackspace) {
    // The monitor's answer to a typed backspace; a line already ended stays.
    const auto last = view.ConsoleLastChar();
    if (last && *last != '\n') view.ConsoleRemoveLast();
    return false;
  }
  std::string shown(text);
  for (size_t at = hidden.empty() ? std::string::npos : shown.find(hidden); at != std::string::npos;
       at = shown.find(hidden, at + hidden.size())) {
    shown.replace(at, hidden.size(), std::string(hidden.size(), '*'));
  }
  view.ConsoleAppend(shown);
  return true;
}

void Session::ConsoleReceive(std::string_view hidden) {
  if (!MoveConsoleOutput(channel_, view_, hidden)) return;
  view_.ConsoleCaretToEnd();
  if (!pageControlEnabled_) {
    SetPageControl(true);
    view_.RefreshVisiblePage();
  }
}

void Session::ShowMonitorText(std::string_view text, std::string_view hidden) {
  if (veltrane::ShowMonitorText(view_, text, hidden)) view_.ConsoleCaretToEnd();
}

void Session::KeyPress(char c) {
  if (!consoleEnabled_) return;
  if (c == static_cast<char>(kCR)) {
    keysSinceCr_ = 0;
  } else if (c == kBackspace) {
    keysSinceCr_ = std::max(0, keysSinceCr_ - 1);
  } else {
    ++keysSinceCr_;
  }
  channel_.KeyPress(c);
  ConsoleReceive();
}

void Session::SelectCore(int index) {
  if (!link().SelectCore(index)) return;
  if (pageControlEnabled_) view_.RefreshVisiblePage();
}

void Session::ShowCoresWithoutTarget() {
  link().SetCoreList({kCoresLine, "02", "03"});
  PublishCoreList();
  view_.ShowPerformanceMonitor();
}

void Session::PrepareDeviceChoice() {
  SetPageControl(false);
  SetConsole(false);
}

void Session::ChooseDevice(std::optional<std::string> serial) {
  // A choice made again is answered again.
  toldOpenFailures_.clear();
  const bool chosen = serial && DeviceSerialAcceptable(*serial);
  if (chosen) waitingForChoice_ = false;
  const bool another = chosen && *serial != link().deviceSerial();
  if (another) {
    view_.EndTargetWindows();
    ForgetTarget();
    // What was typed went to the old device's monitor.
    keysSinceCr_ = 0;
  }
  link().CloseDevice();
  SetPageControl(false);
  SetConsole(false);
  if (another) {
    link().SetDeviceSerial(std::move(*serial));
    UseSnapshot({}, {});
  }
}

void Session::Shutdown() { link().CloseDevice(); }

bool Session::ToggleBinary() {
  SetBinary(!userBinary_);
  return userBinary_;
}

void Session::SetBinary(bool on) {
  userBinary_ = on;
  ApplyTransfer();
}

void Session::SetBlockSize(int bytes) {
  userBlockSize_ = bytes;
  ApplyTransfer();
}

bool Session::ToggleAutorefresh() {
  autorefresh_ = !autorefresh_;
  return autorefresh_;
}

void Session::SetRefreshInterval(int seconds) { refreshInterval_ = seconds; }

void Session::RefreshIntervalAnswer(std::string_view answer) {
  refreshInterval_ = RefreshIntervalFromAnswer(answer, refreshInterval_);
  refreshCountdownMs_ = refreshInterval_ * 1000;
}

void Session::BlockSizeAnswer(std::string_view answer) {
  SetBlockSize(BlockSizeFromAnswer(answer, userBlockSize_));
}

void Session::SetConsole(bool enabled) {
  consoleEnabled_ = enabled;
  view_.SetConsoleEnabled(enabled);
}

void Session::SetPageControl(bool enabled) {
  pageControlEnabled_ = enabled;
  view_.SetPageControlEnabled(enabled);
}

void Session::PublishCoreList() { view_.SetCoreList(link().coreList()); }

}  // namespace veltrane
