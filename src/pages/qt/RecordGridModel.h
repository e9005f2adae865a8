#pragma once

#include <QAbstractTableModel>
#include <algorithm>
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
    std::vector<std::optional<Record>> rows(page.read ? DataRow(page.rowCount) : 0);
    if (page.read) {
      const size_t first = DataRow(page.firstRow);
      if (first + page.records.size() > rows.size()) rows.resize(first + page.records.size());
      for (size_t i = 0; i < page.records.size(); ++i) rows[first + i] = page.records[i];
    }
    Replace(std::move(rows));
  }

  // The records as the rows below the header, in order.
  void ShowRecords(const std::vector<Record>& records) {
    Replace(std::vector<std::optional<Record>>(records.begin(), records.end()));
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

  // The row count is set and every cell rewritten, as a refresh of a grid
  // does: no reset, so the view keeps its current row (and with it the
  // commands on the selected row) where that row still exists.
  void Replace(std::vector<std::optional<Record>> rows) {
    const int before = static_cast<int>(rows_.size());
    const int after = static_cast<int>(rows.size());
    Forget();
    if (after < before) {
      beginRemoveRows({}, after, before - 1);
      rows_.resize(static_cast<size_t>(after));
      endRemoveRows();
    }
    if (after > before) beginInsertRows({}, before, after - 1);
    rows_ = std::move(rows);
    if (after > before) endInsertRows();
    const int kept = std::min(before, after);
    if (kept > 0 && columns_ > 0) emit dataChanged(index(0, 0), index(kept - 1, columns_ - 1));
  }

  int columns_;
  std::vector<std::string> header_;
  Formatter format_;
  std::vector<std::optional<Record>> rows_;
  mutable int cachedRow_ = -1;
  mutable TextRow cachedCells_;
};

}  // namespace veltrane
