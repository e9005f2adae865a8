#pragma once

#include <cstdint>

namespace veltrane::sim {

// Where a simulated core keeps its system objects. The selectors are the
// target's well-known defaults; the addresses are this simulation's choice,
// except the system register block, which the hardware pins to the top 128
// bytes of the 45-bit physical address space.
inline constexpr uint32_t kSysRegSelector = 0x03;
inline constexpr uint32_t kSystemPsoSelector = 0x08;
// The operating system's own code, where the system PSO's entries point.
inline constexpr uint32_t kSystemCodeSelector = 0x09;
inline constexpr uint32_t kProcessTableSelector = 0x0A;
inline constexpr uint32_t kDescriptorTableSelector = 0x0B;
inline constexpr uint32_t kInterruptTableSelector = 0x0C;
inline constexpr uint32_t kBreakpointLogSelector = 0x0E;
inline constexpr uint32_t kErrorLogSelector = 0x0F;
inline constexpr uint32_t kFlashControlSelector = 0x10;
inline constexpr uint32_t kFlashDataSelector = 0x11;
inline constexpr uint32_t kFlashWriteBufferSelector = 0x12;
// Selectors below this one are kept for system objects; objects created at
// run time, and the free segments split off the heap, take entries from here.
inline constexpr uint32_t kFirstDynamicSelector = 0x20;

inline constexpr uint64_t kSysRegAddress = 0x1FFFFFFFFF80;
inline constexpr uint32_t kSysRegSize = 128;
inline constexpr uint64_t kDescriptorTableAddress = 0x00010000;
inline constexpr uint32_t kDescriptorCount = 128;  // unless the options ask for another size
inline constexpr uint64_t kHeapAddress = 0x00100000;
inline constexpr uint64_t kHeapSize = 0x00F00000;

inline constexpr uint32_t kProcessTableEntries = 16;  // at least; one more than the processes
inline constexpr uint32_t kInterruptTableEntries = 16;
inline constexpr uint32_t kErrorLogRecords = 64;
inline constexpr uint32_t kErrorRecordSize = 8;
// Breakpoint log object: a 32-bit entry count, 4 spare bytes, then entries of
// two 32-bit words (code offset, PSO selector).
inline constexpr uint32_t kBreakpointLogSize = 256;
inline constexpr uint32_t kBreakpointLogFirstEntry = 8;
inline constexpr uint32_t kBreakpointLogCapacity = (kBreakpointLogSize - kBreakpointLogFirstEntry) / 8;

// Flash on the first core: control registers, the data array (a window on the
// whole serial NOR flash) and the write buffer of one transaction.
inline constexpr uint32_t kFlashControlSize = 32;
inline constexpr uint32_t kFlashSize = 64 * 1024;
inline constexpr uint32_t kFlashWriteBufferSize = 512;
// Flash control registers: the transaction length (16 bits; writing it runs
// one transaction from the write buffer), the read command (writing it fills
// the data array) and the flash's status (bit 0 busy, bit 1 write enabled).
inline constexpr uint32_t kFlashTransactionLength = 0;
inline constexpr uint32_t kFlashReadCommand = 2;
inline constexpr uint32_t kFlashStatus = 3;
// EA erases the flash only with the code the target was set up with; this
// one unless veltrane-target is told another.
inline constexpr const char* kFlashSecurityCode = "ERASE-ALL";

// System register block offsets.
namespace sysreg {
inline constexpr uint32_t kDtBase = 0x00;   // 40 bits, 32-byte units
inline constexpr uint32_t kDtLimit = 0x05;  // 24 bits
inline constexpr uint32_t kCpuNumber = 0x08;
inline constexpr uint32_t kUnitStatus = 0x0B;
inline constexpr uint32_t kLinks = 0x0C;  // north, east, south, west
inline constexpr uint32_t kCsr = 0x10;
inline constexpr uint32_t kCurrentPso = 0x14;    // 24 bits
inline constexpr uint32_t kProcessTable = 0x18;  // 24 bits
inline constexpr uint32_t kProcessTableFlags = 0x1B;
inline constexpr uint32_t kTablePointer = 0x1C;
inline constexpr uint32_t kTableLength = 0x1E;
inline constexpr uint32_t kTotalFree = 0x20;       // 40 bits, 32-byte units
inline constexpr uint32_t kCachedFree = 0x28;      // 40 bits, 32-byte units
inline constexpr uint32_t kInterruptTable = 0x30;  // 24 bits
inline constexpr uint32_t kInterruptFlags = 0x33;
inline constexpr uint32_t kInterruptLength = 0x34;
inline constexpr uint32_t kTimerBase = 0x40;
inline constexpr uint32_t kTimerCurrent = 0x42;
inline constexpr uint32_t kInstructionsAverage = 0x60;  // 24 bits each
inline constexpr uint32_t kInstructionsMinimum = 0x68;
inline constexpr uint32_t kInstructionsMaximum = 0x6C;
inline constexpr uint32_t kPmCodeSelector = 0x70;
inline constexpr uint32_t kPmProcessSelector = 0x74;
inline constexpr uint32_t kPmControl = 0x78;
}  // namespace sysreg

}  // namespace veltrane::sim
