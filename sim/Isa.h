#pragma once

// The two instruction set modes of the target's processes, as the simulated
// CPU executes them and isa/x16.txt and isa/x32.txt describe them.
//
// X16: 16-bit words, little-endian; a word whose low byte is FC takes a
// second word (a 16-bit immediate), as does the long conditional branch.
//   0000                NOP
//   0FF0 / 1FF0 / 2FF0  RET / HALT (no successor) / BKPT (the breakpoint code)
//   rBF0 / rCF0         JR r / CALLR r (r in bits 12-15)
//   rdd1                LOOP r: r := r - 1; branch to IP + 2 * (dd - 256)
//                       while r was above 1 (dd in bits 4-11)
//   dcr2                B<c> r, short: IP + 2 * d (d signed, bits 12-15, not 1)
//   1cr2 DDDD           LB<c> r, long: IP + 2 * DDDD (signed); IP + 4 otherwise
//   fsd3                ALU rd, rs   (f: MOV ADD SUB AND OR XOR CMP SHL SHR MUL)
//   fid4                ALU rd, #i   (i 0-15; MOVQ ADDQ ... MULQ)
//   fsd5                LD rd,[rs] / ST rd,[rs] / PUSH rd / POP rd (f 0-3)
//   dddddddd d1011100   BRA: IP + 2 * d (d signed, bits 7-15); 005C branches to itself
//   sdFC IIII           LDI / ADDI / SUBI / CMPI / LDHI rd, #IIII (s in bits 12-15)
// c is a condition (bits 8-11): bits 0-2 the flag, bit 3 inverts it.
//
// X32: 32-bit words; op is the low byte, rd bits 8-12, rs bits 16-20.
//   00                  NOP
//   01-0A rd, rs        ALU (MOV ... MUL)
//   10-14 rd, #IIII     LDI / ADDI / SUBI / CMPI / LDHI, immediate in bits 16-31
//   20-23 rd, rs        LD / ST / PUSH / POP
//   C2 / C3             JR r / CALLR r (r in bits 24-28)
//   C4 / C5             B<c> r, IP + 4 * d (d signed, bits 8-23; c bits 29-31;
//                       C5 inverts)
//   C6                  LOOP r, IP + 4 * d (as C4)
//   C8 / C9             RET / HALT
//   CA / CB             BRA / CALL: IP + 4 * d (d signed, bits 8-31)
//   CC                  BKPT
//
// Flags live in each register's AFR: an ALU result in rd sets ZF, SF, OF and
// CF (bit 15 and the carry field, bits 0-15) of AFR rd; a conditional branch
// tests AFR r. Conditions 0-6 test ZF, CF bit 15, SF, OF, IF, NF, DBF; 7
// always holds. Stacks grow down: a call or PUSH stores 4 bytes at SP - 4 of
// the current CPL's stack (SS:SP), RET and POP read 4 bytes at SP.

#include <cstdint>

namespace veltrane::sim::isa {

enum class AluOp : uint8_t { kMov, kAdd, kSub, kAnd, kOr, kXor, kCmp, kShl, kShr, kMul };
inline constexpr int kAluOps = 10;
enum class ImmOp : uint8_t { kLdi, kAddi, kSubi, kCmpi, kLdhi };
inline constexpr int kImmOps = 5;
enum class MemOp : uint8_t { kLoad, kStore, kPush, kPop };
inline constexpr int kMemOps = 4;

// Condition flags, as numbered in a condition code.
enum class Flag : uint8_t { kZero, kCarry, kSign, kOverflow, kInterrupt, kN, kDebug, kAlways };
// AFR bits of flags 0-6.
inline constexpr uint32_t kFlagBits[] = {1u << 16, 1u << 15, 1u << 17, 1u << 18,
                                         1u << 19, 1u << 20, 1u << 21};

// Whether a condition code (flag in bits 0-2) holds for an AFR low word.
inline constexpr bool ConditionHolds(uint32_t code, bool invert, uint32_t afr) {
  const uint32_t flag = code & 7;
  if (flag == 7) return true;
  return ((afr & kFlagBits[flag]) != 0) != invert;
}

namespace x16 {
inline constexpr uint16_t kNop = 0x0000;
inline constexpr uint16_t kRet = 0x0FF0;
inline constexpr uint16_t kHalt = 0x1FF0;
inline constexpr uint16_t kBreakpoint = 0x2FF0;
inline constexpr uint16_t kBranchToSelf = 0x005C;
inline constexpr uint8_t kWideLow = 0xFC;

inline constexpr uint16_t Jump(int r) { return static_cast<uint16_t>(0x0BF0 | (r & 15) << 12); }
inline constexpr uint16_t CallReg(int r) { return static_cast<uint16_t>(0x0CF0 | (r & 15) << 12); }
// back: 1 to 256 words before the loop instruction.
inline constexpr uint16_t Loop(int r, int backWords) {
  return static_cast<uint16_t>(0x0001 | ((256 - backWords) & 0xFF) << 4 | (r & 15) << 12);
}
// words: -8 to 7, not 1 (that pattern is the long form).
inline constexpr uint16_t ShortBranch(Flag flag, bool invert, int r, int words) {
  return static_cast<uint16_t>(0x0002 | (r & 15) << 4 | static_cast<int>(flag) << 8 | (invert ? 0x800 : 0) |
                               (words & 15) << 12);
}
inline constexpr uint32_t LongBranch(Flag flag, bool invert, int r, int words) {
  return 0x1002u | uint32_t(r & 15) << 4 | uint32_t(flag) << 8 | (invert ? 0x800u : 0u) |
         uint32_t(words & 0xFFFF) << 16;
}
inline constexpr uint16_t Alu(AluOp op, int rd, int rs) {
  return static_cast<uint16_t>(0x0003 | (rd & 15) << 4 | (rs & 15) << 8 | static_cast<int>(op) << 12);
}
inline constexpr uint16_t AluQuick(AluOp op, int rd, int imm4) {
  return static_cast<uint16_t>(0x0004 | (rd & 15) << 4 | (imm4 & 15) << 8 | static_cast<int>(op) << 12);
}
inline constexpr uint16_t Mem(MemOp op, int rd, int rs) {
  return static_cast<uint16_t>(0x0005 | (rd & 15) << 4 | (rs & 15) << 8 | static_cast<int>(op) << 12);
}
// words: -256 to 255.
inline constexpr uint16_t Branch(int words) { return static_cast<uint16_t>(0x5C | (words & 0x1FF) << 7); }
inline constexpr uint32_t Wide(ImmOp op, int rd, uint16_t imm) {
  return kWideLow | uint32_t(rd & 15) << 8 | uint32_t(op) << 12 | uint32_t{imm} << 16;
}
}  // namespace x16

namespace x32 {
inline constexpr uint8_t kNop = 0x00;
inline constexpr uint8_t kAluFirst = 0x01;
inline constexpr uint8_t kImmFirst = 0x10;
inline constexpr uint8_t kMemFirst = 0x20;
inline constexpr uint8_t kJump = 0xC2;
inline constexpr uint8_t kCallReg = 0xC3;
inline constexpr uint8_t kBranchIf = 0xC4;
inline constexpr uint8_t kBranchIfNot = 0xC5;
inline constexpr uint8_t kLoop = 0xC6;
inline constexpr uint8_t kRet = 0xC8;
inline constexpr uint8_t kHalt = 0xC9;
inline constexpr uint8_t kBranch = 0xCA;
inline constexpr uint8_t kCall = 0xCB;
inline constexpr uint8_t kBreakpoint = 0xCC;

inline constexpr uint32_t Regs(uint8_t op, int rd, int rs) {
  return op | uint32_t(rd & 31) << 8 | uint32_t(rs & 31) << 16;
}
inline constexpr uint32_t Alu(AluOp op, int rd, int rs) {
  return Regs(static_cast<uint8_t>(kAluFirst + static_cast<int>(op)), rd, rs);
}
inline constexpr uint32_t Imm(ImmOp op, int rd, uint16_t imm) {
  return (kImmFirst + uint32_t(op)) | uint32_t(rd & 31) << 8 | uint32_t{imm} << 16;
}
inline constexpr uint32_t Mem(MemOp op, int rd, int rs) {
  return Regs(static_cast<uint8_t>(kMemFirst + static_cast<int>(op)), rd, rs);
}
inline constexpr uint32_t Jump(int r) { return kJump | uint32_t(r & 31) << 24; }
inline constexpr uint32_t CallReg(int r) { return kCallReg | uint32_t(r & 31) << 24; }
// words: -32768 to 32767.
inline constexpr uint32_t BranchIf(Flag flag, bool invert, int r, int words) {
  return (invert ? kBranchIfNot : kBranchIf) | uint32_t(words & 0xFFFF) << 8 | uint32_t(r & 31) << 24 |
         uint32_t(flag) << 29;
}
inline constexpr uint32_t Loop(int r, int words) {
  return kLoop | uint32_t(words & 0xFFFF) << 8 | uint32_t(r & 31) << 24;
}
// words: 24-bit signed.
inline constexpr uint32_t Branch(int words) { return kBranch | uint32_t(words & 0xFFFFFF) << 8; }
inline constexpr uint32_t Call(int words) { return kCall | uint32_t(words & 0xFFFFFF) << 8; }
}  // namespace x32

}  // namespace veltrane::sim::isa
