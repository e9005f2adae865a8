#pragma once

#include <string>
#include <vector>

#include "common/PageRows.h"
#include "process/PsoLayout.h"

namespace veltrane {

// The debugger's three register grids, as texts from a context image.

// Column headers of GPRGrid by mode (13 columns in X16 mode, 10 in X32).
const std::vector<std::string>& GprHeader(InstructionMode mode);
// One row per register, R0 first.
std::vector<TextRow> GprRows(const ContextFrame& frame);

inline constexpr int kAddressPairs = 8;
const std::vector<std::string>& AdrHeader();
// MAR0 (ADR1:ADR0) to MAR6 from the address registers; MAR7 the stack of
// the current privilege level.
std::vector<TextRow> AdrRows(const ContextFrame& frame);

const std::vector<std::string>& CsrHeader();
TextRow CsrRow(const ContextFrame& frame);

}  // namespace veltrane
