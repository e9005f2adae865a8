#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace veltrane {

// A typed memory read of an expression: `u32[003C:10]`, selector and offset
// in hex, as the watch list writes them.
struct MemoryRef {
  int bytes = 4;
  bool isSigned = false;
  uint32_t selector = 0;
  uint32_t offset = 0;
};

// What an expression reads when it is evaluated. A value that cannot be had
// gives the reason instead.
struct ValueSource {
  using Value = std::variant<uint64_t, std::string>;
  // Names as Condition::Parse accepted them, upper case: R0..R31, R3.ZF, IP,
  // MAR0.SEL, MAR0.OFF, CPL, TASKID ...
  std::function<Value(std::string_view name)> name;
  std::function<Value(const MemoryRef& ref)> memory;
};

// An integer expression over registers and memory: hex (0x) and decimal
// numbers, == != < <= > >= && || ! ~ + - * & | ^ << >> and parentheses,
// with C's precedence, on unsigned 64-bit values (true is 1).
class Condition {
 public:
  struct Error {
    size_t at = 0;  // the character the parse stopped at
    std::string message;
  };
  // Nothing but the reason when `text` is no expression.
  static std::variant<Condition, Error> Parse(std::string_view text);
  // Whether a name is one an expression may read.
  static bool KnownName(std::string_view upperName);

  // The value, or why it could not be had.
  ValueSource::Value Evaluate(const ValueSource& source) const;
  const std::string& text() const { return text_; }

  struct Node;

 private:
  std::string text_;
  std::shared_ptr<const Node> root_;
};

// "Expected a number at character 5" with a caret line under the text.
std::string DescribeError(std::string_view text, const Condition::Error& error);

// Why a condition or a log text is refused, with a caret under the
// character; empty when it parses. A blank condition means none.
std::string ConditionError(std::string_view text);
std::string LogTextError(std::string_view text);

// A log point's text: literal parts and `{expression}` parts.
class LogText {
 public:
  static std::variant<LogText, Condition::Error> Parse(std::string_view text);
  // The text with each expression's value in hex (0x when above 9); a part
  // that cannot be had shows `<why>`.
  std::string Format(const ValueSource& source) const;

 private:
  std::vector<std::variant<std::string, Condition>> parts_;
};

}  // namespace veltrane
