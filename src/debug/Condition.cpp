/*
 * Parses and evaluates the expressions of breakpoint conditions, and the log texts that embed them
 * in braces. Parser reads the text once, by recursive descent, into a tree of constant nodes;
 * names and memory types are checked then, so a typing error is found before a breakpoint is ever
 * hit. Evaluate later walks the tree and asks a ValueSource for registers and memory. Parse errors
 * carry a position, which DescribeError turns into a caret line; evaluation errors are plain texts
 * returned in place of a number.
 */
#include "debug/Condition.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace veltrane {

// One node of the parsed tree; `kind` says which of the other fields count. A unary operator keeps
// its operand in `left` and leaves `right` null.
struct Condition::Node {
  enum class Kind { kNumber, kName, kMemory, kUnary, kBinary };
  Kind kind = Kind::kNumber;
  uint64_t number = 0;
  std::string name;  // kName; the operator of kUnary and kBinary
  MemoryRef memory;
  std::shared_ptr<const Node> left, right;
};

namespace {

using Node = Condition::Node;
using NodePtr = std::shared_ptr<const Node>;

// Each flag here needs its bit in kFlagBits of BreakpointValues.cpp; without one it parses but
// evaluates to an error.
constexpr std::array<std::string_view, 8> kFlags = {"ZF", "CF", "SF", "OF", "IF", "NF", "DBF", "DF"};
// Must match kCsrFields in BreakpointValues.cpp: a name missing there would be read as a general
// register.
constexpr std::array<std::string_view, 7> kCsrNames = {"STATE",     "MESSAGES", "SWITCHING", "INTERRUPTS",
                                                       "SYSERRORS", "CPL",      "TASKID"};

// Binary operators by precedence level, loosest first.
const std::vector<std::vector<std::string_view>> kLevels = {
    {"||"},       {"&&"},     {"|"}, {"^"}, {"&"}, {"==", "!="}, {"<=", ">=", "<", ">"},
    {"<<", ">>"}, {"+", "-"}, {"*"}};

std::string Upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// Reads one or two decimal digits within [low, high]. A leading zero is accepted, so "05" is 5,
// but "005" is too long.
std::optional<int> Number(std::string_view digits, int low, int high) {
  if (digits.empty() || digits.size() > 2) return std::nullopt;
  int n = 0;
  for (char c : digits) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
    n = n * 10 + (c - '0');
  }
  if (n < low || n > high) return std::nullopt;
  return n;
}

// Works on one text and is used for one call of Whole. at_ only moves forward, except that some
// failures set it back to the start of the faulty item so that the error points there. Once error_
// is set, the methods return null and the loops stop.
class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  std::variant<NodePtr, Condition::Error> Whole() {
    NodePtr root = Level(0);
    // Text left after a complete expression is an error: "1 2" stops at the 2.
    if (!error_ && Blank() < text_.size()) Fail("Expected an operator");
    if (error_) return *error_;
    return root;
  }

 private:
  size_t Blank() {
    while (at_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[at_]))) ++at_;
    return at_;
  }
  // Skips blanks even when the operator does not match, which leaves at_ on the next visible
  // character for Fail. Level tries tighter operators first, so without the look at the next
  // character "|" would take half of "||" before the looser level saw it.
  bool Take(std::string_view op) {
    Blank();
    if (text_.substr(at_, op.size()) != op) return false;
    // "<" must not take the first half of "<<" or "<=", "&" of "&&", ...
    if (op.size() == 1 && at_ + 1 < text_.size()) {
      const char next = text_[at_ + 1];
      if ((op == "<" || op == ">") && (next == op[0] || next == '=')) return false;
      if ((op == "&" || op == "|") && next == op[0]) return false;
      if (op == "!" && next == '=') return false;
    }
    at_ += op.size();
    return true;
  }
  NodePtr Fail(std::string message) {
    // Only the first error is kept, because later ones follow from it.
    if (!error_) error_ = Condition::Error{at_, std::move(message)};
    return nullptr;
  }

  // Parses a chain of operators of one level, whose operands come from the next tighter level. As
  // in C, == binds tighter than &, so "R1 & 1 == 1" means R1 & (1 == 1). The loop groups to the
  // left: "8 - 2 - 1" is (8 - 2) - 1 = 5.
  NodePtr Level(size_t level) {
    if (level == kLevels.size()) return Unary();
    NodePtr left = Level(level + 1);
    while (!error_) {
      const auto op = std::find_if(kLevels[level].begin(), kLevels[level].end(),
                                   [&](std::string_view candidate) { return Take(candidate); });
      if (op == kLevels[level].end()) break;
      NodePtr right = Level(level + 1);
      left = std::make_shared<Node>(Node{Node::Kind::kBinary, 0, std::string(*op), {}, left, right});
    }
    // After an error the last node may have a null side, so the tree is dropped.
    return error_ ? nullptr : left;
  }

  // Calls itself for the operand, so prefixes can be stacked, as in "!!R1". They bind tighter than
  // the binary operators: "!R1 == 0" is (!R1) == 0.
  NodePtr Unary() {
    for (std::string_view op : {"!", "-", "~"}) {
      if (Take(op)) {
        NodePtr operand = Unary();
        return error_ ? nullptr
                      : std::make_shared<Node>(Node{Node::Kind::kUnary, 0, std::string(op), {}, operand, {}});
      }
    }
    return Primary();
  }

  NodePtr Primary() {
    Blank();
    if (at_ >= text_.size()) return Fail("Expected a value");
    if (Take("(")) {
      // Parentheses start again at the loosest level and leave no node of their own.
      NodePtr inner = Level(0);
      if (error_) return nullptr;
      if (!Take(")")) return Fail("Expected \")\"");
      return inner;
    }
    const char c = text_[at_];
    if (std::isdigit(static_cast<unsigned char>(c))) return Literal();
    if (std::isalpha(static_cast<unsigned char>(c))) return NameOrMemory();
    return Fail("Expected a value");
  }

  // Reads the whole run of letters and digits, so that "10F" fails at the F instead of ending as
  // 10.
  NodePtr Literal() {
    const size_t start = at_;
    int base = 10;
    if (text_.substr(at_, 2) == "0x" || text_.substr(at_, 2) == "0X") {
      base = 16;
      at_ += 2;
    }
    uint64_t value = 0;
    size_t digits = 0;
    while (at_ < text_.size() && std::isalnum(static_cast<unsigned char>(text_[at_]))) {
      const char d = static_cast<char>(std::toupper(static_cast<unsigned char>(text_[at_])));
      const int v = std::isdigit(static_cast<unsigned char>(d)) ? d - '0'
                    : d >= 'A' && d <= 'F'                      ? d - 'A' + 10
                                                                : 99;
      if (v >= base) return Fail(base == 16 ? "Not a hex digit" : "Not a decimal digit");
      // Tests before multiplying, since the product could wrap. For 18446744073709551615 the last
      // digit 5 gives a limit of 1844674407370955161, which the value just meets; a last digit 6
      // lowers the limit by one and fails.
      if (value > (UINT64_MAX - static_cast<uint64_t>(v)) / static_cast<uint64_t>(base)) {
        at_ = start;
        return Fail("The number does not fit in 64 bits");
      }
      value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(v);
      ++at_;
      ++digits;
    }
    // Only a bare "0x" gets here without digits, because Primary calls this on a digit.
    if (digits == 0) return Fail("Expected hex digits");
    return std::make_shared<Node>(Node{Node::Kind::kNumber, value, {}, {}, {}, {}});
  }

  NodePtr NameOrMemory() {
    const size_t start = at_;
    while (at_ < text_.size() &&
           (std::isalnum(static_cast<unsigned char>(text_[at_])) || text_[at_] == '.' || text_[at_] == '_'))
      ++at_;
    // Names are stored in upper case, the form that KnownName and the value source compare with,
    // so "r1.zf" works. The error below quotes the spelling as typed.
    const std::string name = Upper(text_.substr(start, at_ - start));
    if (Blank() < text_.size() && text_[at_] == '[') return Memory(name, start);
    if (!Condition::KnownName(name)) {
      at_ = start;
      return Fail("Unknown name \"" + std::string(text_.substr(start, name.size())) + "\"");
    }
    return std::make_shared<Node>(Node{Node::Kind::kName, 0, name, {}, {}, {}});
  }

  // Reads hex digits without a prefix, up to 32 bits. On failure at_ is back at the field's first
  // character.
  std::optional<uint32_t> HexField() {
    Blank();
    const size_t start = at_;
    uint64_t value = 0;
    while (at_ < text_.size() && std::isxdigit(static_cast<unsigned char>(text_[at_]))) {
      const char d = static_cast<char>(std::toupper(static_cast<unsigned char>(text_[at_])));
      value = value * 16 +
              static_cast<uint64_t>(std::isdigit(static_cast<unsigned char>(d)) ? d - '0' : d - 'A' + 10);
      if (value > 0xFFFFFFFFu) {
        at_ = start;
        return std::nullopt;
      }
      ++at_;
    }
    if (at_ == start) return std::nullopt;
    return static_cast<uint32_t>(value);
  }

  // Called with at_ on the "[". "u32[1A:10]" becomes a four-byte unsigned read at selector 0x1A,
  // offset 0x10; both are fixed at parse time and cannot be expressions.
  NodePtr Memory(const std::string& type, size_t start) {
    static const struct {
      std::string_view name;
      int bytes;
      bool isSigned;
    } kTypes[] = {{"U8", 1, false}, {"U16", 2, false}, {"U32", 4, false}, {"U64", 8, false},
                  {"I8", 1, true},  {"I16", 2, true},  {"I32", 4, true},  {"I64", 8, true}};
    const auto known =
        std::find_if(std::begin(kTypes), std::end(kTypes), [&](const auto& t) { return t.name == type; });
    if (known == std::end(kTypes)) {
      at_ = start;
      return Fail("Unknown memory type \"" + type + "\" (u8, u16, u32, u64, i8, i16, i32, i64)");
    }
    ++at_;  // [
    MemoryRef ref{known->bytes, known->isSigned, 0, 0};
    const size_t field = Blank();
    const auto selector = HexField();
    if (!selector || *selector > 0xFFFFFF) {
      // A selector that is too large has been read past already, so the error is moved back to its
      // start.
      at_ = field;
      return Fail("Expected a selector of up to 6 hex digits");
    }
    if (!Take(":")) return Fail("Expected \":\"");
    const auto offset = HexField();
    if (!offset) return Fail("Expected a hex offset");
    if (!Take("]")) return Fail("Expected \"]\"");
    ref.selector = *selector;
    ref.offset = *offset;
    return std::make_shared<Node>(Node{Node::Kind::kMemory, 0, type, ref, {}, {}});
  }

  std::string_view text_;
  size_t at_ = 0;
  std::optional<Condition::Error> error_;
};

using Value = ValueSource::Value;

// Works on unsigned 64-bit numbers that wrap around; comparisons give 1 or 0.
Value Apply(const std::string& op, uint64_t a, uint64_t b) {
  if (op == "+") return a + b;
  if (op == "-") return a - b;
  if (op == "*") return a * b;
  if (op == "&") return a & b;
  if (op == "|") return a | b;
  if (op == "^") return a ^ b;
  // C++ leaves a shift by 64 or more undefined, so it is defined as 0 here.
  if (op == "<<") return b >= 64 ? 0 : a << b;
  if (op == ">>") return b >= 64 ? 0 : a >> b;
  if (op == "==") return uint64_t{a == b};
  if (op == "!=") return uint64_t{a != b};
  if (op == "<") return uint64_t{a < b};
  if (op == "<=") return uint64_t{a <= b};
  if (op == ">") return uint64_t{a > b};
  if (op == ">=") return uint64_t{a >= b};
  if (op == "&&") return uint64_t{a != 0 && b != 0};
  if (op == "||") return uint64_t{a != 0 || b != 0};
  return std::string("unknown operator " + op);
}

// A text from any operand ends the evaluation and becomes the result, so a failed read is not
// mistaken for the number 0. The left side is evaluated first.
Value Evaluate(const Node& node, const ValueSource& source) {
  switch (node.kind) {
    case Node::Kind::kNumber:
      return node.number;
    case Node::Kind::kName:
      return source.name ? source.name(node.name) : Value{std::string("no registers to read")};
    case Node::Kind::kMemory:
      return source.memory ? source.memory(node.memory) : Value{std::string("no memory to read")};
    case Node::Kind::kUnary: {
      const Value v = Evaluate(*node.left, source);
      if (!std::holds_alternative<uint64_t>(v)) return v;
      const uint64_t x = std::get<uint64_t>(v);
      if (node.name == "!") return uint64_t{x == 0};
      // Wraps, so -1 has all bits set and equals a sign-extended -1 read from memory.
      if (node.name == "-") return uint64_t{0} - x;
      return ~x;
    }
    case Node::Kind::kBinary: {
      const Value a = Evaluate(*node.left, source);
      if (!std::holds_alternative<uint64_t>(a)) return a;
      // && and || read their right side only when it decides.
      if (node.name == "&&" && std::get<uint64_t>(a) == 0) return uint64_t{0};
      if (node.name == "||" && std::get<uint64_t>(a) != 0) return uint64_t{1};
      const Value b = Evaluate(*node.right, source);
      if (!std::holds_alternative<uint64_t>(b)) return b;
      return Apply(node.name, std::get<uint64_t>(a), std::get<uint64_t>(b));
    }
  }
  return std::string("bad expression");
}

}  // namespace

// Accepts upper-case names only. General registers run from R0 to R31, alone or with a flag; MAR0
// to MAR7 need .SEL or .OFF, so "MAR3" alone is unknown.
bool Condition::KnownName(std::string_view name) {
  if (name == "IP") return true;
  if (std::find(kCsrNames.begin(), kCsrNames.end(), name) != kCsrNames.end()) return true;
  if (name.starts_with("MAR")) {
    const size_t dot = name.find('.');
    if (dot == std::string_view::npos || !Number(name.substr(3, dot - 3), 0, 7)) return false;
    return name.substr(dot + 1) == "SEL" || name.substr(dot + 1) == "OFF";
  }
  if (name.starts_with("R")) {
    const size_t dot = name.find('.');
    if (!Number(name.substr(1, dot == std::string_view::npos ? name.npos : dot - 1), 0, 31)) return false;
    return dot == std::string_view::npos ||
           std::find(kFlags.begin(), kFlags.end(), name.substr(dot + 1)) != kFlags.end();
  }
  return false;
}

std::variant<Condition, Condition::Error> Condition::Parse(std::string_view text) {
  auto parsed = Parser(text).Whole();
  if (auto* error = std::get_if<Error>(&parsed)) return *error;
  Condition condition;
  condition.text_ = std::string(text);
  condition.root_ = std::get<NodePtr>(parsed);
  return condition;
}

ValueSource::Value Condition::Evaluate(const ValueSource& source) const {
  if (!root_) return std::string("empty expression");
  // Qualified, because the member of the same name would hide the free function.
  return veltrane::Evaluate(*root_, source);
}

// The position counts from 0 and the message from 1. "R1 +" fails at 4, which gives "at character
// 5" and a caret after four spaces.
std::string DescribeError(std::string_view text, const Condition::Error& error) {
  return error.message + " at character " + std::to_string(error.at + 1) + ":\n" + std::string(text) + "\n" +
         std::string(error.at, ' ') + "^";
}

std::string ConditionError(std::string_view text) {
  // A blank text means no condition and is valid, although Parse would ask for a value.
  if (text.find_first_not_of(" \t") == std::string_view::npos) return {};
  const auto parsed = Condition::Parse(text);
  if (const auto* error = std::get_if<Condition::Error>(&parsed)) return DescribeError(text, *error);
  return {};
}

std::string LogTextError(std::string_view text) {
  const auto parsed = LogText::Parse(text);
  if (const auto* error = std::get_if<Condition::Error>(&parsed)) return DescribeError(text, *error);
  return {};
}

// Splits the text into literal parts and parsed expressions, in order: "a={R1}" gives "a=" and the
// condition R1. A "}" outside braces is ordinary text, and an empty text gives no parts and no
// error.
std::variant<LogText, Condition::Error> LogText::Parse(std::string_view text) {
  LogText log;
  size_t at = 0;
  while (at < text.size()) {
    const size_t open = text.find('{', at);
    if (open == std::string_view::npos) {
      log.parts_.emplace_back(std::string(text.substr(at)));
      break;
    }
    if (open > at) log.parts_.emplace_back(std::string(text.substr(at, open - at)));
    const size_t close = text.find('}', open);
    if (close == std::string_view::npos) return Condition::Error{open, "Expected \"}\" after this \"{\""};
    auto part = Condition::Parse(text.substr(open + 1, close - open - 1));
    if (auto* error = std::get_if<Condition::Error>(&part)) {
      // The position counted from the expression's start, but callers show the whole log text. In
      // "x {R99}" the brace is at 2, so the error moves from 0 to 3.
      error->at += open + 1;
      return *error;
    }
    log.parts_.emplace_back(std::get<Condition>(std::move(part)));
    at = close + 1;
  }
  return log;
}

// Numbers are written as unsigned decimals. A failed expression puts its reason between "<" and
// ">", and the rest of the line is still written.
std::string LogText::Format(const ValueSource& source) const {
  std::string out;
  for (const auto& part : parts_) {
    if (const auto* literal = std::get_if<std::string>(&part)) {
      out += *literal;
      continue;
    }
    const Value v = std::get<Condition>(part).Evaluate(source);
    out += std::holds_alternative<uint64_t>(v) ? std::to_string(std::get<uint64_t>(v))
                                               : "<" + std::get<std::string>(v) + ">";
  }
  return out;
}

}  // namespace veltrane
