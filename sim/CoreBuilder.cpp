#include "CoreBuilder.h"

#include <cstring>
#include <string>
#include <vector>

#include "Bytes.h"
#include "Descriptor.h"
#include "ProcessLayout.h"
#include "TargetCore.h"

namespace veltrane::sim {

namespace {

// Link status byte of a working link: 2 lanes of 16 bits, established, enabled.
constexpr uint8_t kLinkUp = 0x02 | (1 << 3) | 0x40 | 0x80;
constexpr int kMeshWidth = 2;

void BuildRegisters(TargetCore& core, int coreCount) {
  const int index = core.Id() - 1;
  const int x = index % kMeshWidth;
  const int y = index / kMeshWidth;
  auto exists = [&](int nx, int ny) {
    return nx >= 0 && nx < kMeshWidth && ny >= 0 && ny * kMeshWidth + nx < coreCount;
  };
  const bool links[4] = {exists(x, y - 1), exists(x + 1, y), exists(x, y + 1), exists(x - 1, y)};

  core.Memory().Fill(kSysRegAddress, 0, kSysRegSize);
  core.SetReg(sysreg::kDtBase, 5, kDescriptorTableAddress / 32);
  core.SetReg(sysreg::kDtLimit, 3, kDescriptorCount);
  core.SetReg(sysreg::kCpuNumber, 1, static_cast<uint64_t>(core.Id()));
  core.SetReg(sysreg::kUnitStatus, 1, 0x87);
  for (int d = 0; d < 4; ++d) core.SetReg(sysreg::kLinks + d, 1, links[d] ? kLinkUp : 0);
  core.SetReg(sysreg::kCsr, 4, 0x00F00000);
  core.SetReg(sysreg::kCurrentPso, 3, kSystemPsoSelector);
  core.SetReg(sysreg::kProcessTable, 3, kProcessTableSelector);
  core.SetReg(sysreg::kProcessTableFlags, 1, 0x80);
  core.SetReg(sysreg::kTableLength, 2, kProcessTableEntries);
  core.SetReg(sysreg::kInterruptTable, 3, kInterruptTableSelector);
  core.SetReg(sysreg::kInterruptFlags, 1, 0x80);
  core.SetReg(sysreg::kInterruptLength, 2, kInterruptTableEntries);
  core.SetReg(sysreg::kTimerBase, 2, 10000);
  core.SetReg(sysreg::kPmControl, 4, 10000);  // 100 us measure interval
}

void BuildTable(TargetCore& core) {
  ObjectSpace& objects = core.Objects();
  core.Memory().Fill(kDescriptorTableAddress, 0, kDescriptorCount * Descriptor::kSize);
  objects.Map(kSysRegSelector, kSysRegAddress, kSysRegSize, ObjectControl(0, true, true));
  objects.Map(kDescriptorTableSelector, kDescriptorTableAddress, kDescriptorCount * Descriptor::kSize,
              ObjectControl(0, true, true));
  // The whole heap starts as one free segment.
  objects.Put(1, Descriptor::FreeSegment(kHeapAddress / 32, static_cast<uint32_t>(kHeapSize / 32)));
}

void BuildSystemObjects(TargetCore& core) {
  ObjectSpace& objects = core.Objects();
  const uint8_t rw = ObjectControl(0, true, true);
  CreateBarePso(core, kSystemPsoSelector, 0x00F00000);
  objects.Create(kProcessTableEntries * 4, rw, 0, 0, kProcessTableSelector);
  objects.Create(kInterruptTableEntries * 8, rw, 0, 0, kInterruptTableSelector);
  objects.Create(kBreakpointLogSize, rw, 0, 0, kBreakpointLogSelector);
  objects.Create(kErrorLogRecords * kErrorRecordSize, rw, 0, 0, kErrorLogSelector);
}

void BuildFlash(TargetCore& core) {
  ObjectSpace& objects = core.Objects();
  const uint8_t rw = ObjectControl(0, true, true);
  objects.Create(kFlashControlSize, rw, 0, 0, kFlashControlSelector);
  objects.Create(kFlashSize, ObjectControl(0, true, false), 0, 0, kFlashDataSelector);
  objects.Create(kFlashWriteBufferSize, rw, 0, 0, kFlashWriteBufferSelector);
  core.AttachFlash();
}

std::vector<uint8_t> CodeFor(const std::string& name, size_t size) {
  // Placeholder code bytes, distinct per process so dumps tell them apart.
  std::vector<uint8_t> code(size);
  for (size_t i = 0; i < size; ++i) code[i] = static_cast<uint8_t>(name[i % name.size()] + i / name.size());
  return code;
}

void WriteWord(TargetCore& core, uint32_t selector, uint32_t offset, int bytes, uint64_t value) {
  uint8_t b[8];
  StoreLE(b, bytes, value);
  core.Objects().Write(selector, offset, b, static_cast<size_t>(bytes));
}

void BuildProcesses(TargetCore& core) {
  // shell: active, its image in two segments, owning one data object.
  const auto shell = CreateImage(core, {"shell", CodeFor("shell", 768), 0x0001, 3, 16});
  const auto logger = CreateImage(core, {"logger", CodeFor("logger", 256), 0x0002, 3, 0});
  CreateImage(core, {"demo", CodeFor("demo", 256), 0x0003, 3, 0});
  if (!shell || !logger) return;
  const auto shellPso = CreatePso(core, *shell, 0);
  CreatePso(core, *logger, 0);
  if (!shellPso) return;
  core.Objects().Create(256, ObjectControl(3, true, true), 0x0001, *shellPso);
  // A stream buffer owned by the shell.
  const auto buffer = core.Objects().Create(256, ObjectControl(3, true, true), 0x0001, *shellPso);
  if (buffer) {
    Descriptor d;
    core.Objects().Get(*buffer, d);
    core.Objects().Put(*buffer, Descriptor::Stream(d.base, ObjectControl(3, true, true), 0x0001, *shellPso,
                                                   0xFF, 10, 2));
  }

  WriteWord(core, kProcessTableSelector, 0, 4, kSystemPsoSelector);
  WriteWord(core, kProcessTableSelector, 4, 4, *shellPso);
  // Interrupt 0 goes to the system PSO, interrupt 1 to the shell's procedure 1.
  WriteWord(core, kInterruptTableSelector, 0, 4, kSystemPsoSelector);
  WriteWord(core, kInterruptTableSelector, 8, 4, *shellPso);
  WriteWord(core, kInterruptTableSelector, 12, 4, 1);
}

void BuildFlashContents(TargetCore& core) {
  FlashStore* flash = core.Flash();
  if (!flash) return;
  const std::string readme = "Veltrane simulated target flash store\r\n";
  flash->Save("readme.txt", {readme.begin(), readme.end()});
  const auto code = CodeFor("shell", 768);
  flash->Save("shell.bin", code);
  // Autorun table: sector 0, the first entry at offset 64: start shell on core 01.
  std::vector<uint8_t> entry(64, 0xFF);
  const char name[] = "shell";
  std::memcpy(entry.data(), name, sizeof name);
  entry[58] = 0xFF;
  entry[59] = 0x01;
  StoreLE(&entry[60], 4, 0);
  std::vector<uint8_t> program = {0x02, 0x00, 0x00, 0x40};
  program.insert(program.end(), entry.begin(), entry.end());
  const uint8_t enable = 0x06;
  flash->Transaction(&enable, 1);
  flash->Transaction(program.data(), program.size());
  core.SyncFlashDataArray();
}

}  // namespace

void BuildCore(TargetCore& core, int coreCount) {
  BuildRegisters(core, coreCount);
  BuildTable(core);
  BuildSystemObjects(core);
  if (core.Id() == 1) BuildFlash(core);
  BuildProcesses(core);
  BuildFlashContents(core);
  core.RefreshFreeMemory();
}

}  // namespace veltrane::sim
