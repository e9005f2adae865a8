/*
 * Turns a snapshot of breakpoint records into the rows and texts a Qt table view asks for. Show
 * replaces the whole snapshot, and data then looks up the row with RecordAt and formats one cell
 * with Text at each request. Nothing is written back to the debugger, so a change appears only
 * after the next Show.
 */
#include "debug/qt/BreakpointListModel.h"

#include "debug/qt/BreakpointDialog.h"
#include "link/HexText.h"

namespace veltrane {

namespace {

// The order is the column order on screen and must match kHeader.
// BreakpointListModel::kConditionColumn repeats the value of kCondition, 5, so a column put in
// before it has to move both.
enum Column { kOffset, kInstruction, kHit, kHits, kPasses, kCondition, kRule, kLog, kKept, kColumns };
const char* const kHeader[kColumns] = {"Offset",    "Instruction", "Hit", "Hits", "Passes/s",
                                       "Condition", "Hit rule",    "Log", "Kept"};

QString Text(const BreakpointRecord& record, int column) {
  switch (column) {
    case kOffset:
      return QString::fromStdString(Hex(record.offset, 8));
    case kInstruction:
      return QString::fromStdString(record.instruction);
    // The first match wins: a temporary breakpoint that was hit shows "*", not "Return", and a
    // temporary one that is off still shows "Return".
    case kHit:
      // A temporary breakpoint is Step over's, at the return address.
      return record.hit ? "*" : record.temporary ? "Return" : !record.enabled ? "Off" : "";
    case kHits:
      return QString::number(record.hits);
    case kPasses:
      return QString::number(record.passesPerSecond);
    case kCondition:
      return QString::fromStdString(record.condition);
    case kRule:
      return HitRuleText(record.rule);
    case kLog:
      // The text until it has written a line, then its last line.
      return QString::fromStdString(record.lastLog.empty() ? record.log : record.lastLog);
    case kKept:
      // It came from the settings file, which kept it from an earlier session.
      return record.fromSettings ? "Kept" : "";
    default:
      return {};
  }
}

}  // namespace

void BreakpointListModel::Show(std::vector<BreakpointRecord> records) {
  beginResetModel();
  // Pointers handed out earlier by RecordAt die here with the old vector.
  records_ = std::move(records);
  endResetModel();
}

const BreakpointRecord* BreakpointListModel::RecordAt(int row) const {
  if (row < 0 || static_cast<size_t>(row) >= records_.size()) return nullptr;
  return &records_[static_cast<size_t>(row)];
}

int BreakpointListModel::rowCount(const QModelIndex& parent) const {
  // The table is flat: a valid parent is a cell, and cells have no children.
  return parent.isValid() ? 0 : static_cast<int>(records_.size());
}

int BreakpointListModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : kColumns;
}

QVariant BreakpointListModel::data(const QModelIndex& index, int role) const {
  // An invalid index has row -1, for which RecordAt gives nullptr and the cell stays empty.
  const BreakpointRecord* record = RecordAt(index.row());
  if (role != Qt::DisplayRole || record == nullptr) return {};
  return Text(*record, index.column());
}

QVariant BreakpointListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || section < 0 || section >= kColumns) return {};
  if (role == Qt::DisplayRole) return QString(kHeader[section]);
  if (role == Qt::TextAlignmentRole) return int(Qt::AlignCenter);
  return {};
}

}  // namespace veltrane
