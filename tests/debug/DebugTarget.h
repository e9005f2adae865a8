#pragma once

// A debugger over the simulated target, with processes whose code, context
// and registers a test writes itself.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "Cpu.h"
#include "Descriptor.h"
#include "ProcessLayout.h"
#include "SimBridge.h"
#include "TargetCore.h"
#include "debug/Debugger.h"
#include "link/HexText.h"

namespace veltrane::test {

// Decodes every instruction as one code word: 2 bytes for instruction set 0,
// 4 for any other, its text a comment after the ";".
inline DecodedInstruction WordDecoder(std::span<const uint8_t> bytes, int instructionSet) {
  const size_t size = instructionSet == 0 ? 2 : 4;
  if (bytes.size() < size) return {Hex(bytes[0], 2), 1, {}};
  return {"OP  " + Hex(LittleEndianWord(bytes.first(size)), 2 * static_cast<int>(size)) + ";W",
          static_cast<uint32_t>(size),
          {}};
}

struct DebuggedProcess {
  int core = 1;
  uint32_t key = 0;  // CoreSelector of the image
  uint32_t image = 0;
  uint32_t pso = 0;
  uint32_t ip = 0;  // first instruction, in the image
  InstructionMode mode = InstructionMode::kX16;
};

// Writes 8 bytes at a frame offset of the top frame of a PSO.
inline void SetFrameWord(sim::TargetCore& core, uint32_t pso, uint32_t frameOffset, uint64_t value) {
  uint8_t fields[12];
  ASSERT_EQ(core.Objects().Read(pso, kContextStackFieldsOffset, fields, 12), sim::AccessStatus::kOk);
  const uint64_t top = TopFrameOffset(*ReadContextStackFields(fields));
  uint8_t bytes[8];
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
  ASSERT_EQ(core.Objects().Write(pso, top + frameOffset, bytes, 8), sim::AccessStatus::kOk);
}

// Writes a register slot of the top frame of a PSO.
inline void SetFrameField(sim::TargetCore& core, uint32_t pso, InstructionMode mode, FrameField field,
                          int index, uint64_t value) {
  SetFrameWord(core, pso, *FrameFieldOffset(mode, field, index), value);
}

// A stack of `bytes` for the privilege level a PSO's process runs at.
inline void GiveStack(sim::TargetCore& core, uint32_t pso, InstructionMode mode, uint32_t bytes = 64) {
  const auto stack = core.Objects().Create(bytes, sim::ObjectControl(3, true, true), 0, pso);
  ASSERT_TRUE(stack.has_value()) << "no room for a stack";
  const int cpl = sim::LoadContext(core, pso).value_or(sim::CpuContext{}).Cpl();
  SetFrameField(core, pso, mode, FrameField::kSs, cpl, *stack);
  SetFrameField(core, pso, mode, FrameField::kSp, cpl, bytes);
}

class DebugTargetTest : public ::testing::Test {
 protected:
  DebugTargetTest() : channel(link), debugger(channel, WordDecoder) {
    sim.Open(kSimSerial);
    sim.SetTimeouts(kReadTimeoutMs, kWriteTimeoutMs);
    link.UseOpenBridge(sim);
    link.SetCoreList({"Cores", "01", "02", "03", "04"});
    // The debugger hears of its processes' stops, as in the window.
    link.SetBreakpointReceiver([this](const BreakpointEntry& e) { debugger.MatchBreakpoint(e); });
  }

  sim::TargetCore& Core(int id) { return sim.Target().Core(id); }

  // A created (not running) process on `core` whose code is `code`.
  DebuggedProcess Make(int core, InstructionMode mode, const std::vector<uint8_t>& code) {
    sim::ImageSpec wanted;
    wanted.name = "dbg" + std::to_string(++made_);
    wanted.code = code;
    wanted.taskId = static_cast<uint16_t>(0x40 + made_);
    wanted.instructionSet = mode == InstructionMode::kX16 ? 0 : 1;
    DebuggedProcess p;
    p.core = core;
    p.mode = mode;
    const auto image = sim::CreateImage(Core(core), wanted);
    EXPECT_TRUE(image.has_value()) << "no room for a process image";
    p.image = image.value_or(0);
    p.pso = sim::CreatePso(Core(core), p.image, 0).value_or(0);
    EXPECT_NE(p.pso, 0u) << "no room for a PSO";
    p.ip = sim::ImageCodeOffset(Core(core), p.image).value_or(0);
    p.key = (core == 1 ? 0u : uint32_t(core) << 24) | p.image;
    return p;
  }

  // Kills the process and deletes its objects, making room for the next.
  void Discard(const DebuggedProcess& p) {
    Core(p.core).KillProcess(p.image);
    Core(p.core).Objects().Delete(p.image);
  }

  std::vector<uint8_t> CodeAt(const DebuggedProcess& p, uint32_t offset, size_t count) {
    std::vector<uint8_t> bytes(count);
    EXPECT_EQ(Core(p.core).Objects().Read(p.image, offset, bytes.data(), count), sim::AccessStatus::kOk);
    return bytes;
  }

  // A stack of `bytes` for the process's privilege level, for its calls.
  void GiveStack(const DebuggedProcess& p, uint32_t bytes = 64) {
    test::GiveStack(Core(p.core), p.pso, p.mode, bytes);
  }
  // Where the simulated CPU holds the process now.
  uint32_t CpuIp(const DebuggedProcess& p) {
    const auto context = sim::LoadContext(Core(p.core), p.pso);
    EXPECT_TRUE(context.has_value()) << "no context";
    return context ? context->ip : 0;
  }

  // Writes a register slot of the process's top frame.
  void SetFrameField(const DebuggedProcess& p, FrameField field, int index, uint64_t value) {
    test::SetFrameField(Core(p.core), p.pso, p.mode, field, index, value);
  }
  // Writes 8 bytes at a frame offset of the process's top frame.
  void SetFrameWord(const DebuggedProcess& p, uint32_t frameOffset, uint64_t value) {
    test::SetFrameWord(Core(p.core), p.pso, frameOffset, value);
  }

  SimBridge sim;
  TargetLink link;
  Channel channel;
  Debugger debugger;
  int made_ = 0;
};

inline std::vector<uint8_t> Words16(const std::vector<uint16_t>& words) {
  std::vector<uint8_t> bytes;
  for (uint16_t w : words) {
    bytes.push_back(static_cast<uint8_t>(w));
    bytes.push_back(static_cast<uint8_t>(w >> 8));
  }
  return bytes;
}

}  // namespace veltrane::test
