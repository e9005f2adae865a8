#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veltrane {

// The ways a USB-serial line misbehaves, as the simulated target can play them.
enum class LineFaultKind {
  kStray,   // a few bytes (CR LF, a prompt "> ") arrive before the reply
  kCut,     // the reply stops half way; the rest never comes
  kGarble,  // one hex digit of a text-form dump becomes a character that is not hex
  kLate,    // the whole reply arrives after the host's read timeout
  kSlow,    // the reply's echo comes at once, the rest after several hundred ms (a slow flash erase)
  kUnplug,  // the reply stops half way and the bridge is gone
};

inline constexpr LineFaultKind kAllLineFaultKinds[] = {LineFaultKind::kStray, LineFaultKind::kCut,
                                                       LineFaultKind::kGarble, LineFaultKind::kLate,
                                                       LineFaultKind::kSlow, LineFaultKind::kUnplug};

// The kind's option name: "stray", "cut", "garble", "late", "slow", "unplug".
const char* LineFaultKindName(LineFaultKind kind);
std::optional<LineFaultKind> LineFaultKindNamed(std::string_view name);

// The bytes a stray fault puts before a reply.
inline constexpr std::string_view kStrayBytes = "\r\n> ";
// A late reply starts this long after its request: past the 200 ms read timeout.
inline constexpr int64_t kLateDelayUs = 250'000;
// A slow reply's result follows its echo after this long: three read timeouts and more.
inline constexpr int64_t kSlowDelayUs = 700'000;

// One planned fault: the nth reply (from 1) to a command gets it. An empty
// command counts every reply, key echoes included. A WO or WB answers twice,
// once to its line and once to its data, and both replies count.
struct LineFaultRule {
  LineFaultKind kind = LineFaultKind::kCut;
  std::string command;  // two letters, upper case
  int nth = 1;

  bool operator==(const LineFaultRule&) const = default;
};

// "KIND", "KIND@COMMAND", "KIND#N" or "KIND@COMMAND#N"; nullopt when the text
// is none of these (unknown kind, command not two letters, N not from 1).
std::optional<LineFaultRule> ParseLineFaultRule(std::string_view text);
// "kind,kind,...": nullopt on an unknown or repeated name.
std::optional<std::vector<LineFaultKind>> ParseLineFaultKinds(std::string_view text);

// Every fault a target plays: planned ones, and random ones that strike each
// reply with probability `rate`, picked from `randomKinds` by a generator
// seeded with `seed`, so that a run can be played again.
struct LineFaultOptions {
  std::vector<LineFaultRule> rules;
  double rate = 0.0;
  uint64_t seed = 1;
  // Random faults leave the bridge plugged in unless unplug is asked for.
  std::vector<LineFaultKind> randomKinds = {LineFaultKind::kStray, LineFaultKind::kCut,
                                            LineFaultKind::kGarble, LineFaultKind::kLate,
                                            LineFaultKind::kSlow};
};

}  // namespace veltrane
