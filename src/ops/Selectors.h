#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "link/Settings.h"

namespace veltrane {

// The rows of the pre-defined selectors grid: the system selectors before the
// flash ones, which are set only in the settings file.
inline constexpr std::span<const SystemSelectorKey> kSelectorRows(kSystemSelectorKeys, 6);

// The selector cells' texts, hex 6, in row order.
std::vector<std::string> SelectorTexts(const SystemSelectors& selectors);

// The edited cells taken back. Either every cell is a hexadecimal number of
// at most 8 digits and all are stored, or nothing is stored and the result is
// the first refused cell's row (0 for the first selector row).
std::optional<size_t> ApplySelectorTexts(const std::vector<std::string>& texts, SystemSelectors& selectors);

}  // namespace veltrane
