/*
 * Interprets two instruction sets on the registers kept in the top context frame of a PSO. A run
 * loads the frame into a CpuContext, repeats fetch and execute on that copy, and writes it back
 * once at the end if any instruction was executed. A look ahead sends a single instruction through
 * the same Executor, but with a memory that drops writes and a context that is thrown away. The
 * Outcome of each instruction decides whether the run goes on and how the breakpoint hold is
 * treated.
 */
#include "Cpu.h"

#include <algorithm>
#include <vector>

#include "Bytes.h"
#include "Isa.h"

namespace veltrane::sim {

namespace {

using isa::AluOp;
using isa::ImmOp;
using isa::MemOp;

// The 12 bytes from here are three 4-byte fields, at 52, 56 and 60. LoadContext adds the first and
// the last to find the top frame.
constexpr uint32_t kStackFields = 52;  // ContextStackOffset, Limit, Pointer

// Object memory as an instruction sees it.
class Memory {
 public:
  virtual ~Memory() = default;
  // False means the access failed; the Executor turns that into a fault before it changes a
  // register.
  virtual bool Read(uint32_t selector, uint64_t offset, uint8_t* out, size_t count) const = 0;
  virtual bool Write(uint32_t selector, uint64_t offset, const uint8_t* data, size_t count) = 0;
};

// A run fetches through a window of the code: one object read serves many
// instructions, where each read walks the object's segment chain.
class WindowedMemory final : public Memory {
 public:
  explicit WindowedMemory(CpuMemory& core) : core_(core) {}
  // Tries the window, then a refill, then the object itself. The direct read is still needed after
  // a successful refill: an X16 fetch of 4 bytes at offset 254 gets the window 0 to 255, which
  // ends 2 bytes too early. Data loads are 4 bytes too, so a load from another object replaces the
  // code window.
  bool Read(uint32_t selector, uint64_t offset, uint8_t* out, size_t count) const override {
    if (selector == windowSelector_ && offset >= windowAt_ && offset + count <= windowAt_ + window_.size()) {
      std::copy_n(window_.begin() + static_cast<std::ptrdiff_t>(offset - windowAt_), count, out);
      return true;
    }
    if (count <= 4 && Fill(selector, offset & ~uint64_t{kWindow - 1}) && offset >= windowAt_ &&
        offset + count <= windowAt_ + window_.size()) {
      std::copy_n(window_.begin() + static_cast<std::ptrdiff_t>(offset - windowAt_), count, out);
      return true;
    }
    return core_.ReadObjectBytes(selector, offset, out, count);
  }
  bool Write(uint32_t selector, uint64_t offset, const uint8_t* data, size_t count) override {
    // Code that writes into its own object must not go on running from old bytes. An empty window
    // matches no read, so the next fetch reads the object again.
    if (selector == windowSelector_) window_.clear();
    return core_.WriteObjectBytes(selector, offset, data, count);
  }

 private:
  // Has to stay a power of two, because Read rounds offsets down with kWindow - 1 as a mask.
  static constexpr uint64_t kWindow = 256;

  // The window at `at`, cut at the end of the object.
  bool Fill(uint32_t selector, uint64_t at) const {
    window_.clear();
    windowSelector_ = selector;
    windowAt_ = at;
    // Halves the size until the read lies within the object. For a 100-byte object 256 and 128
    // fail and 64 succeeds, so offsets 64 to 99 are not covered and Read fetches them directly.
    for (uint64_t size = kWindow; size >= 4; size /= 2) {
      window_.resize(size);
      if (core_.ReadObjectBytes(selector, at, window_.data(), size)) return true;
    }
    window_.clear();
    return false;
  }

  CpuMemory& core_;
  // Mutable because Read is const and the window is only a cache. Selector 0 at the start cannot
  // give a false hit, since the window is empty.
  mutable uint32_t windowSelector_ = 0;
  mutable uint64_t windowAt_ = 0;
  mutable std::vector<uint8_t> window_;
};

// Reads the target, keeps nothing it would write: a look ahead.
class PeekMemory final : public Memory {
 public:
  explicit PeekMemory(const CpuMemory& core) : core_(core) {}
  bool Read(uint32_t selector, uint64_t offset, uint8_t* out, size_t count) const override {
    return core_.ReadObjectBytes(selector, offset, out, count);
  }
  // Reports success so that a store, push or call in a look ahead gets as far as its next address.
  bool Write(uint32_t, uint64_t, const uint8_t*, size_t) override { return true; }

 private:
  const CpuMemory& core_;
};

// A field the mode does not have gives 0, the start of the frame, so callers keep their indexes
// within the mode's register counts.
uint32_t Offset(InstructionMode mode, FrameField field, int index) {
  return FrameFieldOffset(mode, field, index).value_or(0);
}

// Keeps the low bits, flips the sign bit and subtracts its weight. For 4 bits, 0xE becomes 14 ^ 8
// = 6, and 6 - 8 = -2; 7 becomes 15 - 8 = 7.
template <typename T>
int64_t SignExtend(T value, int bits) {
  const uint64_t v = static_cast<uint64_t>(value) & ((uint64_t{1} << bits) - 1);
  const uint64_t sign = uint64_t{1} << (bits - 1);
  return static_cast<int64_t>(v ^ sign) - static_cast<int64_t>(sign);
}

// Wraps modulo 2^32, so a negative distance works through the unsigned sum: 0x10 advanced by -4 is
// 0x0C.
uint32_t Advance(uint32_t ip, int64_t bytes) {
  return static_cast<uint32_t>(ip + static_cast<uint64_t>(bytes));
}

// Only kMoved counts as an executed step. With the other outcomes the IP still points at the
// instruction that ended the run.
enum class Outcome { kMoved, kSpin, kHalt, kBreakpoint, kFault };

// Works on the caller's context and memory by reference. What distinguishes a real run from a look
// ahead is therefore only what is passed in here.
class Executor {
 public:
  Executor(CpuContext& c, Memory& m) : c_(c), m_(m) {}

  // Executes the instruction w (the 4 bytes at the IP, or 2 in X16 mode
  // when only 2 are there; `bytes` says how many).
  Outcome Execute(uint32_t w, int bytes) {
    const uint32_t from = c_.ip;
    const Outcome o = c_.mode == InstructionMode::kX16 ? X16(w, bytes) : X32(w);
    if (o == Outcome::kMoved && c_.ip == from) return Outcome::kSpin;
    if (o == Outcome::kMoved) c_.adr[12] = c_.ip;  // the code address pair follows the IP
    return o;
  }

 private:
  // Decodes one or two halfwords. Fixed patterns are tested before the switch on the lowest digit,
  // because forms such as the register jump and call end in digit 0, which the switch treats as
  // undefined. Displacements count halfwords from the instruction's own address, so 0 means a
  // branch to itself.
  Outcome X16(uint32_t w, int bytes) {
    const uint32_t h = w & 0xFFFF;
    const int nibble = static_cast<int>(h & 15);
    const int r4 = static_cast<int>(h >> 4 & 15);
    const int r8 = static_cast<int>(h >> 8 & 15);
    const int r12 = static_cast<int>(h >> 12 & 15);
    // A conditional branch whose top digit is 1 is the long form, with its displacement in the
    // second halfword. The short form thus cannot express a distance of 1, which would only lead
    // to the next instruction anyway.
    const bool wide = (h & 0xFF) == isa::x16::kWideLow || (nibble == 2 && (h & 0xF000) == 0x1000);
    // At the end of an object only 2 bytes may have been fetched, and then the second halfword
    // does not exist.
    if (wide && bytes < 4) return Outcome::kFault;
    const uint32_t next = Advance(c_.ip, wide ? 4 : 2);
    const uint16_t imm = static_cast<uint16_t>(w >> 16);
    if (h == isa::x16::kNop) return Go(next);
    if (h == isa::x16::kRet) return Return();
    if (h == isa::x16::kHalt) return Outcome::kHalt;
    if (h == isa::x16::kBreakpoint) return Outcome::kBreakpoint;
    if ((h & 0x0FFF) == 0x0BF0) return Go(Low32(r12));
    if ((h & 0x0FFF) == 0x0CF0) return Call(next, Low32(r12));
    if ((h & 0x7F) == 0x5C) return Go(Advance(c_.ip, 2 * SignExtend(h >> 7, 9)));
    if ((h & 0xFF) == isa::x16::kWideLow) return Immediate(static_cast<int>(h >> 12), r8, imm, next);
    switch (nibble) {
      case 1: {
        // Tested before the decrement and on the low 32 bits only. A counter of 3 jumps back at 3
        // and at 2 and falls through at 1, so the body runs three times and the counter ends at 0.
        // A counter of 0 falls through and wraps to all ones.
        const bool again = Low32(r12) > 1;
        c_.gprLow[r12] -= 1;
        // This distance is always backward, from -256 to -1 halfwords: 0xFE gives -2, which is 4
        // bytes back.
        return Go(again ? Advance(c_.ip, 2 * (static_cast<int64_t>(h >> 4 & 0xFF) - 256)) : next);
      }
      case 2: {
        const bool holds = isa::ConditionHolds(h >> 8 & 7, (h & 0x800) != 0, Afr(r4));
        if (!holds) return Go(next);
        // For the short form the top digit is signed: 0xE is -2 halfwords, so the target is 4
        // bytes before this instruction.
        const int64_t words = (h & 0xF000) == 0x1000 ? SignExtend(imm, 16) : SignExtend(h >> 12, 4);
        return Go(Advance(c_.ip, 2 * words));
      }
      case 3:
        // The range check comes before the cast, so an operation code past the last one faults
        // instead of reaching the ALU.
        return r12 < isa::kAluOps ? Alu(static_cast<AluOp>(r12), r4, Value(r8), GprHighOf(r8), next)
                                  : Outcome::kFault;
      case 4:
        return r12 < isa::kAluOps ? Alu(static_cast<AluOp>(r12), r4, static_cast<uint64_t>(r8), 0, next)
                                  : Outcome::kFault;
      case 5:
        return r12 < isa::kMemOps ? Mem(static_cast<MemOp>(r12), r4, r8, next) : Outcome::kFault;
      default:
        return Outcome::kFault;
    }
  }

  // Decodes one 4-byte word with the operation in the low byte. The register fields and
  // displacements below overlap, and each operation uses only those that belong to it.
  Outcome X32(uint32_t w) {
    const uint8_t op = static_cast<uint8_t>(w);
    const int rd = static_cast<int>(w >> 8 & 31);
    const int rs = static_cast<int>(w >> 16 & 31);
    const int r = static_cast<int>(w >> 24 & 31);
    const uint32_t next = Advance(c_.ip, 4);
    // Bits 8 to 23, counted in 4-byte words from this instruction: 0xFFFF is -1, so 4 bytes back.
    // That leaves bits 24 to 28 for the register and 29 to 31 for the flag of a conditional
    // branch.
    const int64_t d16 = 4 * SignExtend(w >> 8, 16);
    using namespace isa::x32;
    switch (op) {
      case kNop:
        return Go(next);
      case kJump:
        return Go(Low32(r));
      case kCallReg:
        return Call(next, Low32(r));
      case kBranchIf:
      case kBranchIfNot:
        return Go(isa::ConditionHolds(w >> 29, op == kBranchIfNot, Afr(r)) ? Advance(c_.ip, d16) : next);
      case kLoop: {
        const bool again = Low32(r) > 1;
        c_.gprLow[r] -= 1;
        return Go(again ? Advance(c_.ip, d16) : next);
      }
      case kRet:
        return Return();
      case kHalt:
        return Outcome::kHalt;
      case kBranch:
        return Go(Advance(c_.ip, 4 * SignExtend(w >> 8, 24)));
      case kCall:
        return Call(next, Advance(c_.ip, 4 * SignExtend(w >> 8, 24)));
      case kBreakpoint:
        return Outcome::kBreakpoint;
      default:
        break;
    }
    // ALU, immediate and memory operations each take a block of consecutive codes, and the
    // distance from the block's first code is the operation.
    if (op >= kAluFirst && op < kAluFirst + isa::kAluOps)
      return Alu(static_cast<AluOp>(op - kAluFirst), rd, Value(rs), GprHighOf(rs), next);
    if (op >= kImmFirst && op < kImmFirst + isa::kImmOps)
      return Immediate(op - kImmFirst, rd, static_cast<uint16_t>(w >> 16), next);
    if (op >= kMemFirst && op < kMemFirst + isa::kMemOps)
      return Mem(static_cast<MemOp>(op - kMemFirst), rd, rs, next);
    return Outcome::kFault;
  }

  Outcome Go(uint32_t ip) {
    c_.ip = ip;
    return Outcome::kMoved;
  }

  uint64_t Value(int r) const { return c_.gprLow[static_cast<size_t>(r)]; }
  uint64_t GprHighOf(int r) const { return c_.gprHigh[static_cast<size_t>(r)]; }
  uint32_t Low32(int r) const { return static_cast<uint32_t>(Value(r)); }
  uint32_t Afr(int r) const { return static_cast<uint32_t>(c_.afr[static_cast<size_t>(r)]); }

  // Writing a register clears its upper half unless the caller passes one. A register move and
  // LDHI pass it on; arithmetic results and loads do not.
  void Put(int r, uint64_t value, uint64_t high = 0) {
    c_.gprLow[static_cast<size_t>(r)] = value;
    c_.gprHigh[static_cast<size_t>(r)] = high;
  }

  // Each general register has its own flags, in the AFR with the same number, so a conditional
  // branch must name the register that was the destination of the operation. Bits 0 to 18 are
  // replaced: carry goes to bit 15, zero to 16, sign to 17, overflow to 18. Higher bits stay.
  void SetFlags(int r, uint64_t result, bool carry, bool overflow) {
    uint64_t& afr = c_.afr[static_cast<size_t>(r)];
    afr &= ~uint64_t{0x7FFFF};  // carry field, ZF, SF, OF
    afr |= (carry ? 0x8000u : 0u) | (result == 0 ? 1u << 16 : 0u) | (result >> 63 != 0 ? 1u << 17 : 0u) |
           (overflow ? 1u << 18 : 0u);
  }

  // The first operand is also the destination. MOV returns early and so leaves the flags alone,
  // while CMP sets them as SUB does but keeps the register.
  Outcome Alu(AluOp op, int rd, uint64_t b, uint64_t bHigh, uint32_t next) {
    const uint64_t a = Value(rd);
    uint64_t r = 0;
    bool carry = false, overflow = false;
    switch (op) {
      case AluOp::kMov:
        Put(rd, b, bHigh);
        return Go(next);
      case AluOp::kAdd:
        r = a + b;
        carry = r < a;
        // Signed overflow means both operands have the sign the result lacks: the largest positive
        // value plus 1 sets it, with no carry.
        overflow = ((a ^ r) & (b ^ r)) >> 63 != 0;
        break;
      case AluOp::kSub:
      case AluOp::kCmp:
        r = a - b;
        // For subtraction the carry is a borrow: 3 - 5 sets it, and the result -2 sets the sign
        // flag.
        carry = a < b;
        overflow = ((a ^ b) & (a ^ r)) >> 63 != 0;
        break;
      case AluOp::kAnd:
        r = a & b;
        break;
      case AluOp::kOr:
        r = a | b;
        break;
      case AluOp::kXor:
        r = a ^ b;
        break;
      case AluOp::kShl:
        // The count is taken modulo 64, so 64 shifts by nothing. A count of 0 is kept apart
        // because the carry would then need a shift by 64, which C++ leaves undefined. Otherwise
        // the carry is the last bit shifted out: bit 63 for a left shift by 1.
        r = (b & 63) == 0 ? a : a << (b & 63);
        carry = (b & 63) != 0 && (a >> (64 - (b & 63)) & 1) != 0;
        break;
      case AluOp::kShr:
        r = (b & 63) == 0 ? a : a >> (b & 63);
        carry = (b & 63) != 0 && (a >> ((b & 63) - 1) & 1) != 0;
        break;
      case AluOp::kMul:
        r = a * b;
        break;
    }
    SetFlags(rd, r, carry, overflow);
    if (op != AluOp::kCmp) Put(rd, r);
    return Go(next);
  }

  // The 16-bit value is zero-extended, so the arithmetic forms add, subtract or compare 0 to
  // 65535.
  Outcome Immediate(int op, int rd, uint16_t imm, uint32_t next) {
    switch (static_cast<ImmOp>(op)) {
      case ImmOp::kLdi:
        Put(rd, imm);
        return Go(next);
      case ImmOp::kAddi:
        return Alu(AluOp::kAdd, rd, imm, 0, next);
      case ImmOp::kSubi:
        return Alu(AluOp::kSub, rd, imm, 0, next);
      case ImmOp::kCmpi:
        return Alu(AluOp::kCmp, rd, imm, 0, next);
      case ImmOp::kLdhi:
        // Replaces bits 16 to 31 and keeps the rest, so LDI 0x5678 followed by LDHI 0x1234 gives
        // 0x12345678. In the other order LDI would clear what LDHI had set.
        Put(rd, (Value(rd) & 0xFFFFFFFF0000FFFFull) | uint64_t{imm} << 16, GprHighOf(rd));
        return Go(next);
    }
    return Outcome::kFault;
  }

  // The stack of the current privilege level.
  uint32_t StackSelector() const { return static_cast<uint32_t>(c_.ss[static_cast<size_t>(c_.Cpl())]); }

  // The stack grows down: with the pointer at 0x100 the value goes to 0xFC. The pointer moves only
  // after the write succeeded, so a failed push leaves the context as it was. Only its low 32 bits
  // change.
  bool Push(uint32_t value) {
    uint64_t& sp = c_.sp[static_cast<size_t>(c_.Cpl())];
    const uint32_t at = static_cast<uint32_t>(sp) - 4;
    uint8_t b[4];
    StoreLE(b, 4, value);
    if (!m_.Write(StackSelector(), at, b, 4)) return false;
    sp = (sp & ~uint64_t{0xFFFFFFFF}) | at;
    return true;
  }

  std::optional<uint32_t> Pop() {
    uint64_t& sp = c_.sp[static_cast<size_t>(c_.Cpl())];
    const uint32_t at = static_cast<uint32_t>(sp);
    uint8_t b[4];
    if (!m_.Read(StackSelector(), at, b, 4)) return std::nullopt;
    sp = (sp & ~uint64_t{0xFFFFFFFF}) | static_cast<uint32_t>(at + 4);
    return static_cast<uint32_t>(LoadLE(b, 4));
  }

  // The return address is pushed before the IP changes, so a fault leaves the process at the call
  // itself.
  Outcome Call(uint32_t returnTo, uint32_t target) { return Push(returnTo) ? Go(target) : Outcome::kFault; }

  Outcome Return() {
    const auto to = Pop();
    return to ? Go(*to) : Outcome::kFault;
  }

  // Data through address pair 0: the selector in ADR 1, the base offset in ADR 0.
  Outcome Mem(MemOp op, int rd, int rs, uint32_t next) {
    const auto selector = static_cast<uint32_t>(c_.adr[1]);
    // The register adds an unsigned 32-bit distance, and the sum wraps at 40 bits.
    const uint64_t at = (c_.adr[0] + Low32(rs)) & 0xFFFFFFFFFF;
    uint8_t b[4];
    switch (op) {
      case MemOp::kLoad:
        if (!m_.Read(selector, at, b, 4)) return Outcome::kFault;
        // A load fills the low 32 bits and zeroes the rest of the register; the flags stay as they
        // are.
        Put(rd, LoadLE(b, 4));
        return Go(next);
      case MemOp::kStore:
        StoreLE(b, 4, Low32(rd));
        return m_.Write(selector, at, b, 4) ? Go(next) : Outcome::kFault;
      case MemOp::kPush:
        return Push(Low32(rd)) ? Go(next) : Outcome::kFault;
      case MemOp::kPop: {
        const auto value = Pop();
        if (!value) return Outcome::kFault;
        Put(rd, *value);
        return Go(next);
      }
    }
    return Outcome::kFault;
  }

  CpuContext& c_;
  Memory& m_;
};

struct Fetched {
  uint32_t word = 0;
  int bytes = 0;
};

std::optional<Fetched> Fetch(const CpuContext& c, const Memory& m) {
  uint8_t b[4];
  if (m.Read(c.CodeSelector(), c.ip, b, 4)) return Fetched{static_cast<uint32_t>(LoadLE(b, 4)), 4};
  // The last X16 instruction of an object may end 2 bytes before a 4-byte read would.
  if (c.mode == InstructionMode::kX16 && m.Read(c.CodeSelector(), c.ip, b, 2))
    return Fetched{static_cast<uint32_t>(LoadLE(b, 2)), 2};
  return std::nullopt;
}

// Executes one instruction on a context loaded just for this call, so changed registers are lost
// with it. Given bytes replace the fetch, which matters where the code object holds a breakpoint.
std::optional<uint32_t> Peek(const CpuMemory& core, uint32_t psoSelector,
                             std::optional<std::span<const uint8_t>> codeAtIp) {
  auto context = LoadContext(core, psoSelector);
  if (!context) return std::nullopt;
  PeekMemory memory(core);
  std::optional<Fetched> f;
  if (codeAtIp) {
    const int bytes = static_cast<int>(std::min<size_t>(codeAtIp->size(), 4));
    // Needs at least one whole instruction unit. A wide X16 instruction given with fewer than 4
    // bytes passes here and faults in the Executor, which also gives nothing.
    if (bytes < (context->mode == InstructionMode::kX16 ? 2 : 4)) return std::nullopt;
    f = Fetched{static_cast<uint32_t>(LoadLE(codeAtIp->data(), bytes)), bytes};
  } else {
    f = Fetch(*context, memory);
  }
  if (!f) return std::nullopt;
  const uint32_t ip = context->ip;
  Executor executor(*context, memory);
  const Outcome o = executor.Execute(f->word, f->bytes);
  if (o == Outcome::kFault) return std::nullopt;
  return o == Outcome::kMoved ? context->ip : ip;
}

}  // namespace

// Reads in three steps, since each depends on the one before: the stack fields locate the frame,
// its CSR tells the mode, and the mode gives the frame's size and field offsets. A frame offset of
// 0x100 with a pointer of 0x40 puts the frame at 0x140.
std::optional<CpuContext> LoadContext(const CpuMemory& core, uint32_t psoSelector) {
  uint8_t fields[12];
  if (!core.ReadObjectBytes(psoSelector, kStackFields, fields, sizeof fields)) return std::nullopt;
  CpuContext c;
  c.frameAt = LoadLE(fields, 4) + LoadLE(fields + 8, 4);
  uint8_t csr[4];
  if (!core.ReadObjectBytes(psoSelector, c.frameAt + kCsrOffset, csr, 4)) return std::nullopt;
  c.csr = static_cast<uint32_t>(LoadLE(csr, 4));
  c.mode = FrameMode(c.csr, ModeRule::kAnySetRule);
  std::vector<uint8_t> f(FrameSize(c.mode));
  if (!core.ReadObjectBytes(psoSelector, c.frameAt, f.data(), f.size())) return std::nullopt;
  c.ip = static_cast<uint32_t>(LoadLE(&f[kIpOffset], 4));
  for (int k = 0; k < kPrivilegeLevels; ++k) {
    c.sp[static_cast<size_t>(k)] = LoadLE(&f[Offset(c.mode, FrameField::kSp, k)], 8);
    c.ss[static_cast<size_t>(k)] = LoadLE(&f[Offset(c.mode, FrameField::kSs, k)], 8);
  }
  // Registers the mode does not have keep the zeros they were initialized with.
  for (int n = 0; n < RegisterCount(c.mode); ++n) {
    const auto i = static_cast<size_t>(n);
    c.gprLow[i] = LoadLE(&f[Offset(c.mode, FrameField::kGprLow, n)], 8);
    c.gprHigh[i] = LoadLE(&f[Offset(c.mode, FrameField::kGprHigh, n)], 8);
    c.afr[i] = LoadLE(&f[Offset(c.mode, FrameField::kAfr, n)], 8);
  }
  for (int n = 0; n < kAddressRegisterCount; ++n)
    c.adr[static_cast<size_t>(n)] = LoadLE(&f[Offset(c.mode, FrameField::kAdr, n)], 8);
  return c;
}

// Writes to the place and in the layout that LoadContext found, so frameAt and mode must not
// change in between.
bool StoreContext(CpuMemory& core, uint32_t psoSelector, const CpuContext& c) {
  // The frame from its CSR on; FrameLength and MessageParameter stay as they are.
  std::vector<uint8_t> f(FrameSize(c.mode));
  StoreLE(&f[kCsrOffset], 8, c.csr);
  StoreLE(&f[kIpOffset], 8, c.ip);
  for (int k = 0; k < kPrivilegeLevels; ++k) {
    StoreLE(&f[Offset(c.mode, FrameField::kSp, k)], 8, c.sp[static_cast<size_t>(k)]);
    StoreLE(&f[Offset(c.mode, FrameField::kSs, k)], 8, c.ss[static_cast<size_t>(k)]);
  }
  for (int n = 0; n < RegisterCount(c.mode); ++n) {
    const auto i = static_cast<size_t>(n);
    StoreLE(&f[Offset(c.mode, FrameField::kGprLow, n)], 8, c.gprLow[i]);
    StoreLE(&f[Offset(c.mode, FrameField::kGprHigh, n)], 8, c.gprHigh[i]);
    StoreLE(&f[Offset(c.mode, FrameField::kAfr, n)], 8, c.afr[i]);
  }
  for (int n = 0; n < kAddressRegisterCount; ++n)
    StoreLE(&f[Offset(c.mode, FrameField::kAdr, n)], 8, c.adr[static_cast<size_t>(n)]);
  // The upper half of a CSR slot is not the CPU's: keep what the frame holds.
  uint8_t csrHigh[4];
  // The 8-byte store above zeroed this half, so it is read back before the frame is written. If
  // the read fails, the zeros remain.
  if (core.ReadObjectBytes(psoSelector, c.frameAt + kCsrOffset + 4, csrHigh, 4))
    std::copy(csrHigh, csrHigh + 4, &f[kCsrOffset + 4]);
  return core.WriteObjectBytes(psoSelector, c.frameAt + kCsrOffset, &f[kCsrOffset], f.size() - kCsrOffset);
}

// The hold is what limits the log to one entry per arrival. It is released when the process moved
// on or spins, and set again only after a hit was logged.
CpuRun RunProcessCode(CpuMemory& core, uint32_t psoSelector, int maxSteps) {
  CpuRun run;
  auto context = LoadContext(core, psoSelector);
  if (!context) {
    run.stop = CpuStop::kNoContext;
    return run;
  }
  WindowedMemory memory(core);
  Executor executor(*context, memory);
  const uint32_t startIp = context->ip;
  // Leaving through this condition keeps the default stop, kBudget. A budget of 0 executes nothing
  // and writes nothing back.
  while (run.steps < maxSteps) {
    const auto f = Fetch(*context, memory);
    const Outcome o = f ? executor.Execute(f->word, f->bytes) : Outcome::kFault;
    if (o == Outcome::kMoved) {
      ++run.steps;
      continue;
    }
    if (o == Outcome::kSpin) {
      core.ReleaseHold(psoSelector);  // what it executed was no breakpoint
      run.stop = CpuStop::kSpinning;
    } else if (o == Outcome::kBreakpoint) {
      if (run.steps > 0) core.ReleaseHold(psoSelector);  // it left and came back: a new hit
      // One log entry per arrival: a process still held where it logged adds none.
      const CodePlace here{context->CodeSelector(), context->ip};
      // The hold is set only if the entry went into the log. When the log is full the process
      // stays unheld, so the next run tries to log the hit again.
      if (core.HeldAt(psoSelector) != here && core.AddBreakpoint(context->ip, psoSelector))
        core.SetHeld(psoSelector, here);
      run.stop = CpuStop::kBreakpoint;
    } else {
      run.stop = o == Outcome::kHalt ? CpuStop::kHalted : CpuStop::kFault;
    }
    break;
  }
  run.ip = context->ip;
  // A process that moved and stopped elsewhere is no longer at its logged breakpoint, so coming
  // back counts as a new hit.
  if (run.steps > 0 && run.stop != CpuStop::kBreakpoint) core.ReleaseHold(psoSelector);
  if (run.steps > 0 || context->ip != startIp) StoreContext(core, psoSelector, *context);
  return run;
}

std::optional<uint32_t> PeekNextIp(const CpuMemory& core, uint32_t psoSelector) {
  return Peek(core, psoSelector, std::nullopt);
}

// An empty span differs from giving none: it is too short for either mode, so the result is
// nothing and the target's code is not read.
std::optional<uint32_t> PeekNextIp(const CpuMemory& core, uint32_t psoSelector,
                                   std::span<const uint8_t> codeAtIp) {
  return Peek(core, psoSelector, codeAtIp);
}

}  // namespace veltrane::sim
