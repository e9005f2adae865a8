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

}  // namespace veltrane
