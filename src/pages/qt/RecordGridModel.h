#pragma once

#include <QAbstractTableModel>
#include <optional>
#include <string>
#include <vector>

#include "common/PageRows.h"

namespace veltrane {

// The records of a grid page, formatted into cell texts only when the view
// asks. Rows are counted as the pages count them: the header row (when the
// grid has one) first, then one data row per record. A row shows only its own
// record: a row without one (not received in this refresh) is blank, and a
// record whose formatter gives fewer cells than the grid has columns (the
// null descriptor's row) leaves the other cells blank.
template <typename Record>
class RecordGridModel final : public QAbstractTableModel {
 public:
  using Formatter = TextRow (*)(const Record&);

  RecordGridModel(int columns, std::vector<std::string> header, Formatter format, QObject* parent = nullptr)
      : QAbstractTableModel(parent), columns_(columns), header_(std::move(header)), format_(format) {}

  int HeaderRows() const { return header_.empty() ? 0 : 1; }

  // A reader's outcome replaces everything shown: a failed first read leaves
  // no rows; otherwise the grid takes the page's row count and shows the
  // page's records from its first row on, every other row blank.
  void Show(const RecordPage<Record>& page) {
    beginResetModel();
    Forget();
    rows_.assign(page.read ? DataRow(page.rowCount) : 0, std::nullopt);
    if (page.read) {
      const size_t first = DataRow(page.firstRow);
      if (first + page.records.size() > rows_.size()) rows_.resize(first + page.records.size());
      for (size_t i = 0; i < page.records.size(); ++i) rows_[first + i] = page.records[i];
    }
    endResetModel();
  }

  // The records as the rows below the header, in order.
  void ShowRecords(const std::vector<Record>& records) {
    beginResetModel();
    Forget();
    rows_.assign(records.begin(), records.end());
    endResetModel();
  }

  // Only the header row stays.
  void Clear() { ShowRecords({}); }

  // The record of data row `row`, if it has one.
  const Record* RecordAt(int row) const {
    if (row < 0 || static_cast<size_t>(row) >= rows_.size() || !rows_[row]) return nullptr;
    return &*rows_[row];
  }

  int rowCount(const QModelIndex& parent = {}) const override {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
  }
  int columnCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : columns_; }

  QVariant data(const QModelIndex& index, int role) const override {
    if (role != Qt::DisplayRole || !index.isValid()) return {};
    const TextRow& cells = Cells(index.row());
    const auto column = static_cast<size_t>(index.column());
    return column < cells.size() ? QString::fromStdString(cells[column]) : QString();
  }

  QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
    if (orientation != Qt::Horizontal || section < 0 || section >= columns_) return {};
    if (role == Qt::DisplayRole) {
      return static_cast<size_t>(section) < header_.size() ? QString::fromStdString(header_[section])
                                                           : QString();
    }
    if (role == Qt::TextAlignmentRole) return int(Qt::AlignCenter);
    return {};
  }

 private:
  size_t DataRow(size_t gridRow) const {
    const auto header = static_cast<size_t>(HeaderRows());
    return gridRow > header ? gridRow - header : 0;
  }

  // The view asks for a row's cells one after another: the last row's texts
  // are kept until the records change.
  const TextRow& Cells(int row) const {
    if (row != cachedRow_) {
      cachedCells_ = rows_[row] ? format_(*rows_[row]) : TextRow();
      cachedRow_ = row;
    }
    return cachedCells_;
  }

  void Forget() { cachedRow_ = -1; }

  int columns_;
  std::vector<std::string> header_;
  Formatter format_;
  std::vector<std::optional<Record>> rows_;
  mutable int cachedRow_ = -1;
  mutable TextRow cachedCells_;
};

}  // namespace veltrane
