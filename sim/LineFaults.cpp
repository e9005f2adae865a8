/*
 * Turns the text form of line faults into rules and kind lists. Both parsers look names up through
 * LineFaultKindNamed, which compares against LineFaultKindName, so the spelling of a kind lives in
 * one switch. Bad text gives nullopt, not a partial result.
 */
#include "LineFaults.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace veltrane {

const char* LineFaultKindName(LineFaultKind kind) {
  switch (kind) {
    case LineFaultKind::kStray:
      return "stray";
    case LineFaultKind::kCut:
      return "cut";
    case LineFaultKind::kGarble:
      return "garble";
    case LineFaultKind::kLate:
      return "late";
    case LineFaultKind::kSlow:
      return "slow";
    case LineFaultKind::kUnplug:
      return "unplug";
  }
  return "?";
}

std::optional<LineFaultKind> LineFaultKindNamed(std::string_view name) {
  // A kind absent from kAllLineFaultKinds cannot be parsed, even if it has a name.
  for (LineFaultKind kind : kAllLineFaultKinds) {
    if (name == LineFaultKindName(kind)) return kind;
  }
  return std::nullopt;
}

std::optional<LineFaultRule> ParseLineFaultRule(std::string_view text) {
  LineFaultRule rule;
  // Suffixes come off from the right: "cut@ro#3" gives nth 3, then command RO, then kind cut.
  // "cut#3@ro" fails, because its count would be "3@ro".
  if (const size_t hash = text.find('#'); hash != std::string_view::npos) {
    const std::string_view count = text.substr(hash + 1);
    const auto [end, error] = std::from_chars(count.data(), count.data() + count.size(), rule.nth);
    // from_chars stops at the first non-digit, so the end check rejects "3x"; a number too big for
    // int arrives as an error.
    if (count.empty() || error != std::errc() || end != count.data() + count.size() || rule.nth < 1) {
      return std::nullopt;
    }
    text = text.substr(0, hash);
  }
  if (const size_t at = text.find('@'); at != std::string_view::npos) {
    const std::string_view command = text.substr(at + 1);
    if (command.size() != 2 ||
        !std::all_of(command.begin(), command.end(), [](unsigned char c) { return std::isalpha(c); })) {
      return std::nullopt;
    }
    for (char c : command) rule.command += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    text = text.substr(0, at);
  }
  const auto kind = LineFaultKindNamed(text);
  if (!kind) return std::nullopt;
  rule.kind = *kind;
  return rule;
}

std::optional<std::vector<LineFaultKind>> ParseLineFaultKinds(std::string_view text) {
  std::vector<LineFaultKind> kinds;
  while (true) {
    const size_t comma = text.find(',');
    const auto kind = LineFaultKindNamed(text.substr(0, comma));
    // An empty name matches no kind, so empty text and a trailing comma fail here.
    if (!kind || std::find(kinds.begin(), kinds.end(), *kind) != kinds.end()) return std::nullopt;
    kinds.push_back(*kind);
    if (comma == std::string_view::npos) return kinds;
    text = text.substr(comma + 1);
  }
}

}  // namespace veltrane
