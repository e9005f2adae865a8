// An instruction set description as a user may have written it, and code to
// decode with it. The input is the description text, a NUL byte, then the
// code. A description that loads must decode every position of the code to
// the same text and size as the line-by-line decode, never report a size of
// 0 with a text, and let the listing reach the end of the code.

#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

#include "FeedBridge.h"
#include "debug/Disassembler.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace veltrane;
  using veltrane::fuzz::Require;
  const auto* split = static_cast<const uint8_t*>(std::memchr(data, 0, size));
  const size_t textSize = split == nullptr ? size : static_cast<size_t>(split - data);
  const std::string_view text(reinterpret_cast<const char*>(data), textSize);
  const std::span<const uint8_t> code =
      split == nullptr ? std::span<const uint8_t>() : std::span(data + textSize + 1, size - textSize - 1);

  const InstructionSetDescription description = LoadDescription(DescriptionLines(text), 0, "fuzz");
  if (description.error) return 0;
  Disassembly fast;
  Disassembly direct;
  for (size_t at = 0; at <= code.size(); ++at) {
    Disassemble(description, code.subspan(at), fast);
    DisassembleTopDown(description.lines, code.subspan(at), direct);
    Require(fast.text == direct.text && fast.size == direct.size,
            "the decode table and the line scan differ");
    Require(fast.text.empty() || fast.size >= 1, "a decoded instruction of size 0");
    Require(fast.text.size() < 4096 + 64 * text.size(), "a text longer than the description can make");
  }
  return 0;
}
