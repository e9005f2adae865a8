#pragma once

#include <string>
#include <string_view>

namespace veltrane {

// Monitor output to console lines. The monitor ends its lines with CR LF, a
// typed Enter echoes as CR, and a chunk may end between the CR and its LF: CR,
// LF and CR LF each become one "\n", also when split across chunks. Every other
// byte, control characters included, passes as it came.
class ConsoleLineBreaks {
 public:
  std::string Convert(std::string_view chunk);
  // The console was cleared or edited: a following LF is a line of its own.
  void Reset() { afterCr_ = false; }

 private:
  bool afterCr_ = false;
};

// The keys a text pasted into the console types, as if typed one by one:
// each printable character as its Windows-1251 byte (one without a byte is
// left out, as when typed), Tab, and Enter (CR) for each line end (LF, CR or
// CR LF, so that a text copied on any system gives one Enter a line). Other
// control characters are left out.
std::string PastedKeys(std::u32string_view text);

}  // namespace veltrane
