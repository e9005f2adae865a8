/*
 * Supplies the values that conditions and log texts ask for while they are evaluated.
 * SessionValues wraps two functions: Register, which picks a register, flag or CSR field out of
 * the session's context image, and Memory, which reads the process through the channel. Both
 * return either a 64-bit number or a text saying why there is none, and the evaluator passes that
 * text on.
 */
#include "debug/BreakpointValues.h"

#include <array>
#include <charconv>

#include "link/HexText.h"

namespace veltrane {

namespace {

using Value = ValueSource::Value;

// AFR bit of each flag, as the register panes' columns show them.
struct FlagBit {
  std::string_view name;
  int bit;
};
constexpr FlagBit kFlagBits[] = {{"ZF", 16}, {"CF", 15}, {"SF", 17},  {"OF", 18},
                                 {"IF", 19}, {"NF", 20}, {"DBF", 21}, {"DF", 21}};

// CSR fields by the names of the process state pane.
struct CsrField {
  std::string_view name;
  uint64_t (*value)(const CsrFields&);
};
constexpr CsrField kCsrFields[] = {
    {"STATE", [](const CsrFields& c) -> uint64_t { return c.processState; }},
    {"MESSAGES", [](const CsrFields& c) -> uint64_t { return c.messages; }},
    {"SWITCHING", [](const CsrFields& c) -> uint64_t { return c.processSwitching; }},
    {"INTERRUPTS", [](const CsrFields& c) -> uint64_t { return c.hwInterrupts; }},
    {"SYSERRORS", [](const CsrFields& c) -> uint64_t { return c.sysErrors; }},
    {"CPL", [](const CsrFields& c) -> uint64_t { return c.cpl; }},
    {"TASKID", [](const CsrFields& c) -> uint64_t { return c.taskId; }},
};

// Digits that do not parse leave 0, so the caller must pass a name that was checked before.
int Index(std::string_view digits) {
  int n = 0;
  std::from_chars(digits.data(), digits.data() + digits.size(), n);
  return n;
}

Value Field(const ContextFrame& frame, FrameField field, int index, std::string_view name) {
  if (const auto value = frame.Field(field, index)) return *value;
  return "the process has no " + std::string(name) + " in this mode";
}

// Expects an upper-case name that Condition::KnownName accepts. What is not IP, a CSR field or a
// MAR is taken for a general register without a further check.
Value Register(const DebugSession& s, std::string_view name) {
  if (!s.imageRead) return std::string("the registers could not be read");
  const ContextFrame frame = s.Frame();
  if (name == "IP") return uint64_t{s.InstructionPointer()};
  const uint64_t csr = frame.Csr().value_or(0);
  for (const CsrField& f : kCsrFields) {
    if (name == f.name) return f.value(DecodeCsr(static_cast<uint32_t>(csr)));
  }
  const size_t dot = name.find('.');
  if (name.starts_with("MAR")) {
    const int k = Index(name.substr(3, dot - 3));
    const bool selector = name.substr(dot + 1) == "SEL";
    // MAR0 to MAR6 are pairs in kAdr, the offset first: MAR3.OFF reads index 6 and MAR3.SEL index
    // 7. MAR7 comes from kSp and kSs, at the index held in CSR bits 18 and 19.
    Value v = k < 7 ? Field(frame, FrameField::kAdr, selector ? 2 * k + 1 : 2 * k, name)
                    : Field(frame, selector ? FrameField::kSs : FrameField::kSp,
                            static_cast<int>(csr >> 18 & 3), name);
    // A selector keeps its low 32 bits and an offset its low 40; an error text passes through
    // unchanged.
    if (auto* n = std::get_if<uint64_t>(&v)) *n &= selector ? 0xFFFFFFFFull : 0xFFFFFFFFFFull;
    return v;
  }
  // R<n> or R<n>.<flag>
  const int r = Index(name.substr(1, dot == std::string_view::npos ? name.npos : dot - 1));
  const std::string_view reg = name.substr(0, dot);
  if (dot == std::string_view::npos) return Field(frame, FrameField::kGprLow, r, reg);
  Value afr = Field(frame, FrameField::kAfr, r, reg);
  const auto* bits = std::get_if<uint64_t>(&afr);
  if (bits == nullptr) return afr;
  for (const FlagBit& f : kFlagBits) {
    if (name.substr(dot + 1) == f.name) return (*bits >> f.bit) & 1;
  }
  return "no flag " + std::string(name);
}

Value Memory(const DebugSession& s, Channel& channel, const MemoryRef& ref) {
  std::array<uint8_t, 8> bytes{};
  if (const LinkStatus read = channel.ReadObject(s.route, ref.selector, ref.offset,
                                                 static_cast<uint16_t>(ref.bytes), bytes.data());
      !read) {
    return "the read at " + Hex(ref.selector, 6) + ":" + Hex(ref.offset, 8) + " failed (" +
           read.error().Describe() + ")";
  }
  uint64_t value = 0;
  // The bytes are little-endian, so the last one is shifted in first.
  for (int i = ref.bytes; i-- > 0;) value = value << 8 | bytes[static_cast<size_t>(i)];
  // Sign extension: the one byte FE has bit 7 set and becomes FFFFFFFFFFFFFFFE, which equals -2 in
  // an expression. Eight bytes are left out because they fill the value, and a shift by 64 is
  // undefined.
  if (ref.isSigned && ref.bytes < 8 && (value >> (8 * ref.bytes - 1) & 1))
    value |= ~uint64_t{0} << (8 * ref.bytes);
  return value;
}

}  // namespace

// Both functions hold references, so the session and the channel must outlive the returned source.
ValueSource SessionValues(const DebugSession& session, Channel& channel) {
  return {[&session](std::string_view name) { return Register(session, name); },
          [&session, &channel](const MemoryRef& ref) { return Memory(session, channel, ref); }};
}

}  // namespace veltrane
