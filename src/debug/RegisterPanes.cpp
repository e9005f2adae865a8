/*
 * Formats one context frame as text cells for three grids: general registers, address pairs and
 * the process state word. The row functions read fields from the frame, decode them and push cells
 * in the order of the matching header function, so a column has to be added in both places. A
 * field the frame cannot give counts as 0, or as an empty cell for a register's value.
 */
#include "debug/RegisterPanes.h"

#include "link/HexText.h"

namespace veltrane {

namespace {

const char* Enabled(bool on) { return on ? "Enabled" : "Disabled"; }
std::string Bit(uint32_t word, int bit) { return ((word >> bit) & 1) ? "1" : "0"; }

// AFR bits 21 down to 15: DBF (DF), NF, IF, OF, SF, ZF, CF.
void AppendFlags(TextRow& row, uint32_t afr) {
  // Bit 15 shows twice, in its own column and as the top bit of the last cell: an afr of
  // 0x00018000 gives 0 0 0 0 0 1 1 and then 8000.
  for (int bit = 21; bit >= 15; --bit) row.push_back(Bit(afr, bit));
  row.push_back(Hex(afr & 0xFFFF, 4));
}

}  // namespace

const std::vector<std::string>& GprHeader(InstructionMode mode) {
  static const std::vector<std::string> x16 = {"Register", "Value", "Size", "AMODE", "LI", "DBF",     "NF",
                                               "IF",       "OF",    "SF",   "ZF",    "CF", "CF[15:0]"};
  static const std::vector<std::string> x32 = {"Register", "Value", "DF", "NF", "IF",
                                               "OF",       "SF",    "ZF", "CF", "CF[15:0]"};
  return mode == InstructionMode::kX16 ? x16 : x32;
}

std::vector<TextRow> GprRows(const ContextFrame& frame) {
  std::vector<TextRow> rows;
  for (int n = 0; n < RegisterCount(frame.mode()); ++n) {
    const auto afr = static_cast<uint32_t>(frame.Field(FrameField::kAfr, n).value_or(0));
    TextRow row{"R" + std::to_string(n), frame.RegisterText(n).value_or(std::string())};
    // These three cells exist only in the X16 header; in X32 mode the flags follow the value
    // directly, which keeps the cells under their titles.
    if (frame.mode() == InstructionMode::kX16) {
      const AfrFields fields = DecodeAfr(afr);
      row.emplace_back(DataSizeText(fields.dataSize));
      row.emplace_back(AddressingModeText(fields.addressingMode));
      row.push_back(std::to_string(fields.lic));
    }
    AppendFlags(row, afr);
    rows.push_back(std::move(row));
  }
  return rows;
}

const std::vector<std::string>& AdrHeader() {
  static const std::vector<std::string> header = {"Address pair", "Selector", "Offset"};
  return header;
}

std::vector<TextRow> AdrRows(const ContextFrame& frame) {
  // Keeps the low 40 bits, which is what the 10 hex digits of the offset column can show.
  constexpr uint64_t kOffsetMask = (uint64_t{1} << 40) - 1;
  const int cpl = DecodeCsr(static_cast<uint32_t>(frame.Csr().value_or(0))).cpl;
  std::vector<TextRow> rows;
  for (int k = 0; k < kAddressPairs; ++k) {
    const bool stack = k == kAddressPairs - 1;
    // The odd register of a pair holds the selector and the even one the offset: k = 3 reads ADR7
    // and ADR6. The last pair takes both from the stack fields of the current privilege level
    // instead, though its label is still built from the ADR numbers.
    const uint64_t selector = stack ? frame.Field(FrameField::kSs, cpl).value_or(0)
                                    : frame.Field(FrameField::kAdr, 2 * k + 1).value_or(0);
    const uint64_t offset = stack ? frame.Field(FrameField::kSp, cpl).value_or(0)
                                  : frame.Field(FrameField::kAdr, 2 * k).value_or(0);
    rows.push_back({"MAR" + std::to_string(k) + " (ADR" + std::to_string(2 * k + 1) + ":ADR" +
                        std::to_string(2 * k) + ")",
                    Hex(selector & 0xFFFFFFFF, 8), Hex(offset & kOffsetMask, 10)});
  }
  return rows;
}

const std::vector<std::string>& CsrHeader() {
  static const std::vector<std::string> header = {
      "Process state", "Messages", "Proc. switching", "Interrupts", "Sys. errors", "CPL", "Task ID"};
  return header;
}

TextRow CsrRow(const ContextFrame& frame) {
  const CsrFields csr = DecodeCsr(static_cast<uint32_t>(frame.Csr().value_or(0)));
  return {std::string(ProcessStateText(csr.processState)),
          Enabled(csr.messages),
          Enabled(csr.processSwitching),
          Enabled(csr.hwInterrupts),
          Enabled(csr.sysErrors),
          std::to_string(csr.cpl),
          Hex(csr.taskId, 4)};
}

}  // namespace veltrane
