#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "link/Bridge.h"
#include "link/Route.h"

namespace veltrane {

// One breakpoint log entry: where a process stopped, and on which core.
struct BreakpointEntry {
  uint32_t codeOffset = 0;
  uint32_t psoSelector = 0;  // low 24 bits of the logged word
  int coreIndex = 0;         // index of the core list entry it came from (1 = attached core)
};

// The first line of the core list; the core ids follow it.
inline constexpr const char* kCoresLine = "Cores";

inline constexpr int kDefaultBlockSize = 256;
inline constexpr int kMaxBlockSize = 32768;

// What about the link changed.
enum class LinkChange {
  DeviceOpened,
  DeviceClosed,  // closed by the tool or lost (unplugged)
  CoreList,
  Route,
  BinaryMode,
  BlockSize,
};

// Told after the link's state changed; read the new state from the link.
class LinkObserver {
 public:
  virtual ~LinkObserver() = default;
  virtual void LinkChanged(LinkChange change) = 0;
};

// The one connection to the target, shared by every window. Its state changes
// only through these methods, which tell the observers.
class TargetLink {
 public:
  // --- Device ---
  // The backend to open; never null while a device is open.
  void SetBridge(Bridge* bridge) { bridge_ = bridge; }
  Bridge* bridge() const { return bridge_; }
  // Bridge to open, from settings or the USB device dialog.
  void SetDeviceSerial(std::string serial) { deviceSerial_ = std::move(serial); }
  const std::string& deviceSerial() const { return deviceSerial_; }
  // True while the device handle is not 0.
  bool deviceOpen() const { return deviceOpen_; }
  // Opens the bridge named by DeviceSerial and sets up the monitor's line;
  // false leaves the link closed.
  bool OpenDevice();
  // Takes a bridge already opened elsewhere (a test, a benchmark) as the open device.
  void UseOpenBridge(Bridge& bridge);
  // Closes the bridge if a device is open.
  void CloseDevice();
  // The bridge is gone: its handle is dropped without closing it.
  void LoseDevice();
  // The read inactivity limit OpenDevice gives the bridge: a short read ended that long after its last byte.
  int readTimeoutMs() const { return kReadTimeoutMs; }

  // --- Cores ---
  // "Cores" then the CoreIds in the order the target lists them; entry 1 is
  // the core the bridge is attached to. Empty until the target has answered.
  const std::vector<std::string>& coreList() const { return coreList_; }
  void SetCoreList(std::vector<std::string> entries);
  // The target's answer to the core list request: "Cores" then these ids.
  void SetCoreIds(const std::vector<std::string>& ids);
  // Routes to core list entry `index`: 1 or less is the attached core, else
  // "@" + its id. False (nothing changes) for an index outside the list.
  bool SelectCore(int index);
  void SetRoute(Route route);
  // The route of the selected core.
  const Route& route() const { return route_; }

  // --- Transfer settings ---
  // "Use binary raw data transfer"
  bool binaryMode() const { return binaryMode_; }
  void SetBinaryMode(bool on);
  // Largest piece one read or write command moves.
  int blockSize() const { return blockSize_; }
  void SetBlockSize(int bytes);
  bool linkIdle() const { return linkIdle_; }
  void SetLinkIdle(bool idle) { linkIdle_ = idle; }
  // The code the last object write (WO) left: 0 after success, 1 without its
  // echo, 2 without the acknowledgement of its data.
  uint8_t transferErrorCode() const { return transferErrorCode_; }
  void SetTransferErrorCode(uint8_t code) { transferErrorCode_ = code; }

  // --- Breakpoints ---
  // The debugger registers here; until then polled entries are dropped.
  void SetBreakpointReceiver(std::function<void(const BreakpointEntry&)> receiver) {
    breakpointReceiver_ = std::move(receiver);
  }
  bool HasBreakpointReceiver() const { return static_cast<bool>(breakpointReceiver_); }
  void DeliverBreakpoint(const BreakpointEntry& entry) const;

  // --- Observers ---
  // An observer stays registered until removed; it must outlive that.
  void AddObserver(LinkObserver* observer);
  void RemoveObserver(LinkObserver* observer);

 private:
  void Tell(LinkChange change);

  Bridge* bridge_ = nullptr;
  bool deviceOpen_ = false;
  std::string deviceSerial_;
  std::vector<std::string> coreList_;
  Route route_;
  bool binaryMode_ = false;
  bool linkIdle_ = true;
  uint8_t transferErrorCode_ = 0;
  int blockSize_ = kDefaultBlockSize;
  std::function<void(const BreakpointEntry&)> breakpointReceiver_;
  std::vector<LinkObserver*> observers_;
};

// Operations clear LinkIdle while they use the link, so that the performance
// monitor skips its samples meanwhile. They put back what they found: one
// that runs inside a longer use of the link (a transfer) must not let the
// sampling resume in the middle of it.
class LinkBusy {
 public:
  explicit LinkBusy(TargetLink& link) : link_(link), wasIdle_(link.linkIdle()) { link_.SetLinkIdle(false); }
  ~LinkBusy() { link_.SetLinkIdle(wasIdle_); }
  LinkBusy(const LinkBusy&) = delete;
  LinkBusy& operator=(const LinkBusy&) = delete;

 private:
  TargetLink& link_;
  bool wasIdle_;
};

}  // namespace veltrane
