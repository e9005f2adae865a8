/*
 * Builds X16 or X32 machine code by appending each instruction, low byte first, to one buffer. An
 * instruction that names a label goes in with a placeholder and a fixup, so labels may be defined
 * after their use. Finish then patches the distances or addresses into a copy of the buffer. A
 * request the mode cannot encode sets a flag and emits nothing, and the failure shows only when
 * Finish returns no code. One mode applies to the whole buffer, as it also sets the unit of
 * distance.
 */
#include "Assembler.h"

#include "Bytes.h"

namespace veltrane::sim {

namespace {

bool X16(InstructionMode mode) { return mode == InstructionMode::kX16; }

}  // namespace

// At most 4 bytes fit the local buffer. A word of 0x1234 with a length of 2 is stored as 34 12.
void Assembler::Emit(uint32_t word, int bytes) {
  uint8_t b[4];
  StoreLE(b, bytes, word);
  code_.insert(code_.end(), b, b + bytes);
}

void Assembler::EmitFixed(uint32_t word, int bytes, Fix kind, const std::string& label) {
  // The fixup is recorded before the word is emitted, while the code size is still the offset of
  // this instruction's first byte.
  fixups_.push_back({kind, code_.size(), label});
  Emit(word, bytes);
}

void Assembler::Raw(uint32_t word, int bytes) { Emit(word, bytes); }

void Assembler::Nop() { X16(mode_) ? Emit(isa::x16::kNop, 2) : Emit(isa::x32::kNop, 4); }
void Assembler::Halt() { X16(mode_) ? Emit(isa::x16::kHalt, 2) : Emit(isa::x32::kHalt, 4); }
void Assembler::Breakpoint() { X16(mode_) ? Emit(isa::x16::kBreakpoint, 2) : Emit(isa::x32::kBreakpoint, 4); }
void Assembler::Ret() { X16(mode_) ? Emit(isa::x16::kRet, 2) : Emit(isa::x32::kRet, 4); }

void Assembler::Alu(isa::AluOp op, int rd, int rs) {
  X16(mode_) ? Emit(isa::x16::Alu(op, rd, rs), 2) : Emit(isa::x32::Alu(op, rd, rs), 4);
}

// X16 has a short immediate form for the operation. X32 goes through its 16-bit immediate
// instructions, which cover only these four.
void Assembler::Quick(isa::AluOp op, int rd, int imm4) {
  if (X16(mode_)) return Emit(isa::x16::AluQuick(op, rd, imm4), 2);
  switch (op) {
    case isa::AluOp::kMov:
      return Imm(isa::ImmOp::kLdi, rd, static_cast<uint16_t>(imm4));
    case isa::AluOp::kAdd:
      return Imm(isa::ImmOp::kAddi, rd, static_cast<uint16_t>(imm4));
    case isa::AluOp::kSub:
      return Imm(isa::ImmOp::kSubi, rd, static_cast<uint16_t>(imm4));
    case isa::AluOp::kCmp:
      return Imm(isa::ImmOp::kCmpi, rd, static_cast<uint16_t>(imm4));
    default:
      invalid_ = true;  // X32 has no immediate form of the other operations
      return;
  }
}

void Assembler::Imm(isa::ImmOp op, int rd, uint16_t imm) {
  // The instruction takes 4 bytes in either mode.
  X16(mode_) ? Emit(isa::x16::Wide(op, rd, imm), 4) : Emit(isa::x32::Imm(op, rd, imm), 4);
}

void Assembler::LoadAddress(int rd, const std::string& label) {
  EmitFixed(X16(mode_) ? isa::x16::Wide(isa::ImmOp::kLdi, rd, 0) : isa::x32::Imm(isa::ImmOp::kLdi, rd, 0), 4,
            Fix::kAbsolute16, label);
}

void Assembler::Mem(isa::MemOp op, int rd, int rs) {
  X16(mode_) ? Emit(isa::x16::Mem(op, rd, rs), 2) : Emit(isa::x32::Mem(op, rd, rs), 4);
}

void Assembler::Jump(int r) { X16(mode_) ? Emit(isa::x16::Jump(r), 2) : Emit(isa::x32::Jump(r), 4); }
void Assembler::CallReg(int r) { X16(mode_) ? Emit(isa::x16::CallReg(r), 2) : Emit(isa::x32::CallReg(r), 4); }

void Assembler::Branch(const std::string& label) {
  X16(mode_) ? EmitFixed(isa::x16::Branch(0), 2, Fix::kX16Branch, label)
             : EmitFixed(isa::x32::Branch(0), 4, Fix::kX32Disp24, label);
}

void Assembler::Call(const std::string& label) {
  if (X16(mode_)) {
    invalid_ = true;  // X16 calls through a register: LoadAddress, then CallReg
    return;
  }
  EmitFixed(isa::x32::Call(0), 4, Fix::kX32Disp24, label);
}

// The wide form matters only in X16, and the caller must choose it: the short form reaches from 16
// bytes back to 14 bytes ahead, and Finish fails on a farther label instead of widening the
// branch.
void Assembler::BranchIf(isa::Flag flag, bool invert, int r, const std::string& label, bool wide) {
  if (!X16(mode_)) return EmitFixed(isa::x32::BranchIf(flag, invert, r, 0), 4, Fix::kX32Disp16, label);
  wide ? EmitFixed(isa::x16::LongBranch(flag, invert, r, 0), 4, Fix::kX16Long, label)
       : EmitFixed(isa::x16::ShortBranch(flag, invert, r, 0), 2, Fix::kX16Short, label);
}

void Assembler::Loop(int r, const std::string& label) {
  // The 256 is only a placeholder; Finish clears those bits and writes the real distance.
  X16(mode_) ? EmitFixed(isa::x16::Loop(r, 256), 2, Fix::kX16Loop, label)
             : EmitFixed(isa::x32::Loop(r, 0), 4, Fix::kX32Disp16, label);
}

std::optional<std::vector<uint8_t>> Assembler::Finish() const {
  if (invalid_) return std::nullopt;
  // Patching a copy leaves the placeholders in place, so Finish can be called again.
  std::vector<uint8_t> code = code_;
  for (const Fixup& f : fixups_) {
    const auto target = labels_.find(f.label);
    if (target == labels_.end()) return std::nullopt;
    // Distances count from the start of the branching instruction, not from its end. With origin
    // 0x100, an instruction at offset 8 and a label at 0x100 give -8 bytes: -4 units in X16, -2 in
    // X32.
    const int64_t bytes = int64_t{target->second} - (int64_t{origin_} + static_cast<int64_t>(f.at));
    const int64_t unit = X16(mode_) ? 2 : 4;
    // An absolute address may have any alignment, but a branch distance must be a whole number of
    // units.
    if (f.kind != Fix::kAbsolute16 && bytes % unit != 0) return std::nullopt;
    const int64_t units = bytes / unit;
    uint8_t* p = &code[f.at];
    auto in = [&](int64_t low, int64_t high) { return units >= low && units <= high; };
    switch (f.kind) {
      case Fix::kX16Short:
        // A distance of 1 is refused even though it lies within the range.
        if (!in(-8, 7) || units == 1) return std::nullopt;
        // The distance goes into the high four bits of the second byte, which must still be clear:
        // -3 becomes 13 and sets 0xD0.
        p[1] = static_cast<uint8_t>(p[1] | (units & 15) << 4);
        break;
      case Fix::kX16Long:
        if (!in(-32768, 32767)) return std::nullopt;
        StoreLE(p + 2, 2, static_cast<uint64_t>(units));
        break;
      case Fix::kX16Branch:
        if (!in(-256, 255)) return std::nullopt;
        // This form has no register or flag to preserve, so the whole word is encoded again.
        StoreLE(p, 2, isa::x16::Branch(static_cast<int>(units)));
        break;
      case Fix::kX16Loop:
        if (!in(-256, -1)) return std::nullopt;
        // Only backward loops can be encoded, as 256 plus the distance in bits 4 to 11: -4 gives
        // 252, or 0x0FC0 in place. The mask keeps the other bits, the register among them.
        StoreLE(p, 2, (LoadLE(p, 2) & 0xF00F) | static_cast<uint64_t>((256 + units) & 0xFF) << 4);
        break;
      case Fix::kX32Disp16:
        if (!in(-32768, 32767)) return std::nullopt;
        // X32 distances start at the second byte, so the first byte stays as emitted.
        StoreLE(p + 1, 2, static_cast<uint64_t>(units));
        break;
      case Fix::kX32Disp24:
        if (!in(-(1 << 23), (1 << 23) - 1)) return std::nullopt;
        StoreLE(p + 1, 3, static_cast<uint64_t>(units));
        break;
      case Fix::kAbsolute16:
        // The load holds 16 bits, so a label above 0xFFFF is refused, not cut off.
        if (target->second > 0xFFFF) return std::nullopt;
        StoreLE(p + 2, 2, target->second);
        break;
    }
  }
  return code;
}

}  // namespace veltrane::sim
