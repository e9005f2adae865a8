#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "debug/Debugger.h"

namespace veltrane {

// One debug session's part of the settings file: which of its breakpoints
// are the user's, and which of them the file holds. The entry hold and the
// holds a step leaves behind are the debugger's own and are not kept; a
// breakpoint is the user's once it was set, switched or edited by hand, or
// came from the file.
class KeptSession {
 public:
  explicit KeptSession(std::string image) : image_(std::move(image)) {}
  const std::string& image() const { return image_; }

  // Plants the breakpoints `file` keeps for the image in the session at
  // `index`; what PlantKept says about them. Nothing is read from the target
  // when the file keeps none for the image. What the session has then is
  // what the file holds.
  std::string Plant(Debugger& debugger, int index, const IniFile& file);
  // The user set, switched or edited the breakpoint at `offset`.
  void Touch(uint32_t offset) { user_.insert(offset); }
  // The user's breakpoints are not those the file holds.
  bool Changed(const Debugger& debugger, int index);
  // Puts the user's breakpoints into `file`, reading the image's checksum
  // first when it is not known yet; why not, or empty.
  std::string Write(Debugger& debugger, int index, IniFile& file);
  // The file was saved with what Write put in it.
  void Saved(const Debugger& debugger, int index) { saved_ = Current(debugger, index); }

 private:
  // The user's breakpoints as the session has them now. A breakpoint of the
  // user's that is gone (deleted, or taken by Run or Step) is forgotten, so
  // that a hold left later at its offset is not taken for it.
  std::vector<KeptBreakpoint> Current(const Debugger& debugger, int index);

  std::string image_;
  std::optional<uint32_t> checksum_;
  std::set<uint32_t> user_;
  std::vector<KeptBreakpoint> saved_;
};

}  // namespace veltrane
