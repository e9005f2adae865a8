#include "ops/Selectors.h"

#include "link/HexText.h"
#include "ops/HexInput.h"

namespace veltrane {

const std::vector<SelectorRow>& SelectorRows() {
  static const std::vector<SelectorRow> kRows = {
      {"System PSO", &SystemSelectors::systemPso},
      {"Process table", &SystemSelectors::processTable},
      {"Descriptor table", &SystemSelectors::descriptorTable},
      {"Breakpoint log", &SystemSelectors::breakpointLog},
      {"Error log", &SystemSelectors::errorLog},
      {"System registers", &SystemSelectors::systemRegisters},
  };
  return kRows;
}

std::vector<std::string> SelectorTexts(const SystemSelectors& selectors) {
  std::vector<std::string> texts;
  for (const SelectorRow& row : SelectorRows()) texts.push_back(Hex(selectors.*row.selector, 6));
  return texts;
}

std::optional<size_t> ApplySelectorTexts(const std::vector<std::string>& texts, SystemSelectors& selectors) {
  const std::vector<SelectorRow>& rows = SelectorRows();
  SystemSelectors edited = selectors;
  for (size_t i = 0; i < rows.size(); ++i) {
    const auto value = i < texts.size() ? ParseHex32(texts[i]) : std::nullopt;
    if (!value) return i;
    edited.*rows[i].selector = *value;
  }
  selectors = edited;
  return std::nullopt;
}

}  // namespace veltrane
