/*
 * Converts system selectors to hex cell texts and back; both directions walk kSelectorRows, so a
 * cell's index always names the same field.
 */
#include "ops/Selectors.h"

#include "link/HexText.h"
#include "ops/HexInput.h"

namespace veltrane {

std::vector<std::string> SelectorTexts(const SystemSelectors& selectors) {
  std::vector<std::string> texts;
  for (const SystemSelectorKey& row : kSelectorRows) texts.push_back(Hex(selectors.*row.field, 6));
  return texts;
}

std::optional<size_t> ApplySelectorTexts(const std::vector<std::string>& texts, SystemSelectors& selectors) {
  // Cells are parsed into a copy, so a refused one leaves the caller's selectors untouched.
  SystemSelectors edited = selectors;
  for (size_t i = 0; i < kSelectorRows.size(); ++i) {
    // A missing text is refused like an unreadable one.
    const auto value = i < texts.size() ? ParseHex32(texts[i]) : std::nullopt;
    if (!value) return i;
    edited.*kSelectorRows[i].field = *value;
  }
  selectors = edited;
  return std::nullopt;
}

}  // namespace veltrane
