/*
 * Fills one core's simulated memory with the state of a machine that has just come up. BuildCore
 * limits the options first, then writes the register block, the descriptor table and the system
 * objects, and after those the processes and the flash contents. The registers name tables by
 * selector before those objects exist, so both sides have to use the same constants and the same
 * length calculation. Objects are created only once the descriptor table holds its heap entry, and
 * flash contents are written only where the core has a flash.
 */
#include "CoreBuilder.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "Bytes.h"
#include "Descriptor.h"
#include "ProcessLayout.h"
#include "ProcessSet.h"
#include "TargetCore.h"

namespace veltrane::sim {

namespace {

// Link status bytes of working links: 2 lanes of 16 bits north and south,
// 4 lanes of 32 bits east and west; established and enabled.
constexpr uint8_t kLinkEstablished = 0x40;
constexpr uint8_t kLinkEnabled = 0x80;
// The lane count sits in the low bits and the width code starts at bit 3: 2 + 8 + 0x40 + 0x80
// gives 0xCA here, and 4 + 16 + 0xC0 gives 0xD4 for the horizontal link.
constexpr uint8_t kVerticalLink = 2 | 1 << 3 | kLinkEstablished | kLinkEnabled;
constexpr uint8_t kHorizontalLink = 4 | 2 << 3 | kLinkEstablished | kLinkEnabled;
constexpr int kMeshWidth = 2;
// PMControlWord: a 100 us measure interval (10 ns units), process switching time included.
constexpr uint32_t kPmControlWord = 0x80000000 | 10000;

// Counts one slot more than there are processes, because slot 0 belongs to the system PSO. The
// length register and the table object both take their size from here, so they cannot disagree.
uint32_t ProcessTableLength(int processes) {
  return std::max<uint32_t>(kProcessTableEntries, static_cast<uint32_t>(processes) + 1);
}

void BuildRegisters(TargetCore& core, int coreCount, const SimTargetOptions& options) {
  const int index = core.Id() - 1;
  const int x = index % kMeshWidth;
  const int y = index / kMeshWidth;
  // A neighbour must lie in the grid and below coreCount. With 3 cores, core 2 sits at (1, 0); its
  // southern neighbour would have index 1 * 2 + 1 = 3, which is not below 3, so that link byte is
  // 0.
  auto exists = [&](int nx, int ny) {
    return nx >= 0 && nx < kMeshWidth && ny >= 0 && ny * kMeshWidth + nx < coreCount;
  };
  const uint8_t links[4] = {
      exists(x, y - 1) ? kVerticalLink : uint8_t{0}, exists(x + 1, y) ? kHorizontalLink : uint8_t{0},
      exists(x, y + 1) ? kVerticalLink : uint8_t{0}, exists(x - 1, y) ? kHorizontalLink : uint8_t{0}};

  // Clearing comes first so that registers not set below read 0; done later, it would wipe the
  // values.
  core.Memory().Fill(kSysRegAddress, 0, kSysRegSize);
  // The base is stored in units of 32 bytes, so the table's address has to be a multiple of 32.
  core.SetReg(sysreg::kDtBase, 5, kDescriptorTableAddress / 32);
  core.SetReg(sysreg::kDtLimit, 3, options.descriptors);
  core.SetReg(sysreg::kCpuNumber, 1, static_cast<uint64_t>(core.Id()));
  core.SetReg(sysreg::kUnitStatus, 1, 0x87);
  for (int d = 0; d < 4; ++d) core.SetReg(sysreg::kLinks + static_cast<uint32_t>(d), 1, links[d]);
  // The monitor runs in the system process.
  core.SetReg(sysreg::kCsr, 4, Csr(0, 0, kStateMain, 0));
  core.SetReg(sysreg::kCurrentPso, 3, kSystemPsoSelector);
  core.SetReg(sysreg::kProcessTable, 3, kProcessTableSelector);
  core.SetReg(sysreg::kProcessTableFlags, 1, 0x80);
  core.SetReg(sysreg::kTablePointer, 2, 0);
  core.SetReg(sysreg::kTableLength, 2, ProcessTableLength(options.processes));
  core.SetReg(sysreg::kInterruptTable, 3, kInterruptTableSelector);
  core.SetReg(sysreg::kInterruptFlags, 1, 0x80);
  core.SetReg(sysreg::kInterruptLength, 2, kInterruptTableEntries);
  core.SetReg(sysreg::kTimerBase, 2, 10000);
  core.SetReg(sysreg::kPmControl, 4, kPmControlWord);
}

void BuildTable(TargetCore& core, const SimTargetOptions& options) {
  ObjectSpace& objects = core.Objects();
  // The table is cleared before the first descriptors go in. Its size follows the same descriptor
  // count as the limit register.
  core.Memory().Fill(kDescriptorTableAddress, 0, uint64_t{options.descriptors} * Descriptor::kSize);
  objects.Map(kSysRegSelector, kSysRegAddress, kSysRegSize, ObjectControl(0, true, true));
  objects.Map(kDescriptorTableSelector, kDescriptorTableAddress,
              uint64_t{options.descriptors} * Descriptor::kSize, ObjectControl(0, true, true));
  // The whole heap starts as one free segment.
  objects.Put(1, Descriptor::FreeSegment(kHeapAddress / 32, static_cast<uint32_t>(kHeapSize / 32)));
}

void BuildSystemObjects(TargetCore& core, const SimTargetOptions& options) {
  ObjectSpace& objects = core.Objects();
  const uint8_t rw = ObjectControl(0, true, true);
  // The entry offsets below run up to 0x300, so they all fall inside the 1024 bytes asked for
  // here.
  const auto kernel = PlaceholderCode("kernel", 1024);
  objects.Create(kernel.size(), ObjectControl(0, true, false), 0, 0, kSystemCodeSelector);
  objects.Write(kSystemCodeSelector, 0, kernel.data(), kernel.size());
  // The system PSO's entries: timer and link interrupts, system calls, panic.
  CreateBarePso(
      core, kSystemPsoSelector, Csr(0, 0, kStateMain, 0),
      {{EntryControlByte(0, EntryKind::kInterrupt), kSystemCodeSelector, 0x000},
       {EntryControlByte(0, EntryKind::kInterrupt), kSystemCodeSelector, 0x100},
       {EntryControlByte(3, EntryKind::kProcedure, {true, true, true, true}), kSystemCodeSelector, 0x200},
       {EntryControlByte(0, EntryKind::kSystemMessage), kSystemCodeSelector, 0x300}});
  objects.Create(uint64_t{ProcessTableLength(options.processes)} * 4, rw, 0, 0, kProcessTableSelector);
  objects.Create(kInterruptTableEntries * 8, rw, 0, 0, kInterruptTableSelector);
  objects.Create(kBreakpointLogSize, rw, 0, 0, kBreakpointLogSelector);
  objects.Create(kErrorLogRecords * kErrorRecordSize, rw, 0, 0, kErrorLogSelector);
  // Slots are 4 bytes, little-endian, so the selector goes in the first byte and has to fit in 8
  // bits.
  const uint8_t slot[4] = {kSystemPsoSelector, 0, 0, 0};
  objects.Write(kProcessTableSelector, 0, slot, sizeof slot);
}

void BuildFlash(TargetCore& core) {
  ObjectSpace& objects = core.Objects();
  const uint8_t rw = ObjectControl(0, true, true);
  objects.Create(kFlashControlSize, rw, 0, 0, kFlashControlSelector);
  objects.Create(kFlashSize, ObjectControl(0, true, false), 0, 0, kFlashDataSelector);
  objects.Create(kFlashWriteBufferSize, rw, 0, 0, kFlashWriteBufferSelector);
  core.AttachFlash();
}

void BuildFlashContents(TargetCore& core, const SimTargetOptions& options) {
  FlashStore* flash = core.Flash();
  if (!flash) return;
  flash->SetSecurityCode(options.flashSecurityCode);
  flash->SetListsSizes(options.catalogueSizes);
  const std::string readme = "Veltrane simulated target flash store\r\n";
  flash->Save("readme.txt", {readme.begin(), readme.end()});
  flash->Save("shell.bin", PlaceholderCode("shell", 768));
  // Autorun table: sector 0, the first entry at offset 64: start shell on core 01.
  std::vector<uint8_t> entry(64, 0xFF);
  const char name[] = "shell";
  // The size counts the terminating zero, so bytes 0 to 5 hold the name and its end. Bytes up to
  // 58 stay 0xFF, byte 59 is the core number and bytes 60 to 63 are zero.
  std::memcpy(entry.data(), name, sizeof name);
  entry[58] = 0xFF;
  entry[59] = 0x01;
  StoreLE(&entry[60], 4, 0);
  flash->Preload(0x40, entry);
  // Comes after the last Save and Preload, so that no change to the store follows it.
  core.SyncFlashDataArray();
}

}  // namespace

void BuildCore(TargetCore& core, int coreCount, const SimTargetOptions& requested) {
  // The steps below work on this limited copy, so sizes derived in different places agree. A
  // request for -3 processes becomes 0.
  SimTargetOptions options = requested;
  options.processes = std::clamp(options.processes, 0, SimTargetOptions::kMaxProcesses);
  options.descriptors =
      std::clamp(options.descriptors, SimTargetOptions::kMinDescriptors, SimTargetOptions::kMaxDescriptors);
  BuildRegisters(core, coreCount, options);
  BuildTable(core, options);
  BuildSystemObjects(core, options);
  if (core.Id() == 1) BuildFlash(core);
  BuildProcesses(core, options.processes);
  BuildFlashContents(core, options);
  core.SetErrorInterval(std::max<int64_t>(options.errorIntervalUs, 0));
  core.RefreshFreeMemory();
}

}  // namespace veltrane::sim
