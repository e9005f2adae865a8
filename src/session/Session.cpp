#include "session/Session.h"

#include <algorithm>

#include "link/HexText.h"
#include "link/ObjectTransfer.h"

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
  return !serial.empty() && serial.size() <= kMaxDeviceSerialLength;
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
  l.SetBlockSize(kDefaultBlockSize);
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
  view_.SetStatusText(l.deviceOpen() ? l.deviceSerial() : std::string());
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
  if (!DeviceSerialAcceptable(l.deviceSerial())) return;
  if (!l.OpenDevice()) {
    ReportOpenFailure();
    return;
  }
  reportedOpenFailure_.clear();
  SetConsole(true);
  if (!firstContact_) {
    // Wakes the monitor's prompt; later reconnections wait for the target.
    KeyPress(static_cast<char>(kCR));
    firstContact_ = true;
  }
  refreshCountdownMs_ = refreshInterval_ * 1000;
}

// The timer retries a failed open every tick; the reason is told once, and
// again only when it changes (the port appears but is held, say).
void Session::ReportOpenFailure() {
  TargetLink& l = link();
  const std::string text = DescribeOpenFailure(l.bridge()->LastOpenError(), l.deviceSerial());
  if (text.empty() || text == reportedOpenFailure_) return;
  reportedOpenFailure_ = text;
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
  reportedOpenFailure_.clear();
  const bool another = serial && DeviceSerialAcceptable(*serial) && *serial != link().deviceSerial();
  if (another) {
    view_.EndTargetWindows();
    ForgetTarget();
  }
  link().CloseDevice();
  SetPageControl(false);
  SetConsole(false);
  if (another) link().SetDeviceSerial(std::move(*serial));
}

void Session::Shutdown() { link().CloseDevice(); }

bool Session::ToggleBinary() {
  link().SetBinaryMode(!link().binaryMode());
  return link().binaryMode();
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
  link().SetBlockSize(BlockSizeFromAnswer(answer, link().blockSize()));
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
