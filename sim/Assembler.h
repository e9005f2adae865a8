#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Isa.h"
#include "process/PsoLayout.h"

namespace veltrane::sim {

// Writes code for one mode with labels, the way the simulated processes'
// programs and the tests' small programs are made. origin is the offset in
// the code object where the first byte goes: label addresses (LoadAddress)
// are object offsets.
class Assembler {
 public:
  Assembler(InstructionMode mode, uint32_t origin) : mode_(mode), origin_(origin) {}

  InstructionMode Mode() const { return mode_; }
  uint32_t Here() const { return origin_ + static_cast<uint32_t>(code_.size()); }
  void Label(const std::string& name) { labels_[name] = Here(); }

  void Nop();
  void Halt();
  void Breakpoint();
  void Ret();
  void Alu(isa::AluOp op, int rd, int rs);
  // X16: rd op a 4-bit value. X32 uses its 16-bit form (MOV, ADD, SUB, CMP only).
  void Quick(isa::AluOp op, int rd, int imm4);
  void Imm(isa::ImmOp op, int rd, uint16_t imm);
  void LoadAddress(int rd, const std::string& label);
  void Mem(isa::MemOp op, int rd, int rs);
  void Jump(int r);
  void CallReg(int r);
  void Branch(const std::string& label);
  // X32 only: the relative call.
  void Call(const std::string& label);
  // X16: the short form unless wide; X32 has one form.
  void BranchIf(isa::Flag flag, bool invert, int r, const std::string& label, bool wide = false);
  void Loop(int r, const std::string& label);
  void Raw(uint32_t word, int bytes);

  // The code; nothing when a label is missing or out of its instruction's
  // reach, or an instruction the mode lacks was asked for.
  std::optional<std::vector<uint8_t>> Finish() const;

 private:
  enum class Fix { kX16Short, kX16Long, kX16Branch, kX16Loop, kX32Disp16, kX32Disp24, kAbsolute16 };
  struct Fixup {
    Fix kind;
    size_t at;  // byte position of the instruction
    std::string label;
  };
  void Emit(uint32_t word, int bytes);
  void EmitFixed(uint32_t word, int bytes, Fix kind, const std::string& label);

  InstructionMode mode_;
  uint32_t origin_;
  std::vector<uint8_t> code_;
  std::map<std::string, uint32_t> labels_;
  std::vector<Fixup> fixups_;
  bool invalid_ = false;
};

}  // namespace veltrane::sim
