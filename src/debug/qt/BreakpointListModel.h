#pragma once

#include <QAbstractTableModel>
#include <vector>

#include "debug/BreakpointList.h"

namespace veltrane {

// The debugger's breakpoints list: one row per breakpoint of the session
// shown, formatted when the view asks.
class BreakpointListModel final : public QAbstractTableModel {
 public:
  using QAbstractTableModel::QAbstractTableModel;
  // A double-click there edits the breakpoint's properties.
  static constexpr int kConditionColumn = 5;

  void Show(std::vector<BreakpointRecord> records);
  // The record of a data row; nullptr outside the list.
  const BreakpointRecord* RecordAt(int row) const;

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

 private:
  std::vector<BreakpointRecord> records_;
};

}  // namespace veltrane
