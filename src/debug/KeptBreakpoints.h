#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "debug/HitRule.h"
#include "link/Settings.h"

namespace veltrane {

// A breakpoint as the settings file keeps it between sessions: what the user
// set, not what the target holds.
struct KeptBreakpoint {
  uint32_t offset = 0;
  std::string condition;  // as typed; empty: none
  HitRule rule;
  std::string log;  // empty: it stops
  bool enabled = true;
  bool operator==(const KeptBreakpoint&) const = default;
};

// The breakpoints of one process image, with the checksum of the code they
// were set in: a rebuilt program has other code at their offsets.
struct KeptImage {
  uint32_t checksum = 0;
  std::vector<KeptBreakpoint> breakpoints;
  bool operator==(const KeptImage&) const = default;
};

// The code bytes the checksum covers, from offset 0.
inline constexpr uint16_t kKeptChecksumBytes = 256;
// CRC-32 of the image's first code bytes (fewer when the code is shorter).
uint32_t CodeChecksum(std::span<const uint8_t> code);

// The section that keeps an image's breakpoints: "Breakpoints <name>".
std::string KeptSectionName(std::string_view imageName);
// Nothing when the file keeps none for the image; a key that does not read
// drops only its breakpoint.
std::optional<KeptImage> ReadKeptBreakpoints(const IniFile& file, std::string_view imageName);
void WriteKeptBreakpoints(IniFile& file, std::string_view imageName, const KeptImage& image);

}  // namespace veltrane
