#pragma once

#include <QAbstractTableModel>
#include <algorithm>
#include <string>
#include <vector>

#include "common/PageRows.h"

namespace veltrane {

// The records of a grid page, formatted into cell texts only when the view
// asks. Rows are counted as the pages count them: the header row (when the
// grid has one) first, then one data row per record.
//
// A record whose formatter gives fewer cells than the grid has columns (the
// null descriptor's row) writes only those cells: the cells after them keep
// showing the record that was on that row before, so each row keeps its
// records in layers, the newest on top.
template <typename Record>
class RecordGridModel final : public QAbstractTableModel {
 public:
  using Formatter = TextRow (*)(const Record&);

  RecordGridModel(int columns, std::vector<std::string> header, Formatter format, QObject* parent = nullptr)
      : QAbstractTableModel(parent), columns_(columns), header_(std::move(header)), format_(format) {}

  int HeaderRows() const { return header_.empty() ? 0 : 1; }

  // A reader's outcome: a failed first read changes nothing; otherwise the
  // grid takes the page's row count, rows that stay keep their records, and
  // the page's records replace theirs from its first row on.
  void Show(const RecordPage<Record>& page) {
    if (!page.read) return;
    beginResetModel();
    Forget();
    rows_.resize(DataRow(page.rowCount));
    const size_t first = DataRow(page.firstRow);
    if (first + page.records.size() > rows_.size()) rows_.resize(first + page.records.size());
    for (size_t i = 0; i < page.records.size(); ++i) Put(rows_[first + i], page.records[i]);
    endResetModel();
  }

  // Inserts rows right below the header, above the rows already shown.
  void Prepend(const std::vector<Record>& records) {
    if (records.empty()) return;
    beginInsertRows({}, 0, static_cast<int>(records.size()) - 1);
    Forget();
    std::vector<Layers> added(records.size());
    for (size_t i = 0; i < records.size(); ++i) Put(added[i], records[i]);
    rows_.insert(rows_.begin(), added.begin(), added.end());
    endInsertRows();
  }

  // Only the header row stays.
  void Clear() {
    beginResetModel();
    Forget();
    rows_.clear();
    endResetModel();
  }

  // The record that shows cell `column` of data row `row`, if any.
  const Record* RecordAt(int row, int column = 0) const {
    if (row < 0 || static_cast<size_t>(row) >= rows_.size()) return nullptr;
    const Layers& layers = rows_[row];
    const std::vector<TextRow>& cells = Cells(row);
    for (size_t i = layers.size(); i-- > 0;) {
      if (static_cast<size_t>(column) < cells[i].size()) return &layers[i];
    }
    return nullptr;
  }

  int rowCount(const QModelIndex& parent = {}) const override {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
  }
  int columnCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : columns_; }

  QVariant data(const QModelIndex& index, int role) const override {
    if (role != Qt::DisplayRole || !index.isValid()) return {};
    const std::vector<TextRow>& cells = Cells(index.row());
    const auto column = static_cast<size_t>(index.column());
    for (size_t i = cells.size(); i-- > 0;) {
      if (column < cells[i].size()) return QString::fromStdString(cells[i][column]);
    }
    return QString();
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
  using Layers = std::vector<Record>;

  size_t DataRow(size_t gridRow) const {
    const auto header = static_cast<size_t>(HeaderRows());
    return gridRow > header ? gridRow - header : 0;
  }

  // A record covering every cell its layers below cover hides them for good.
  void Put(Layers& layers, const Record& record) const {
    const size_t cells = format_(record).size();
    std::erase_if(layers, [&](const Record& below) { return format_(below).size() <= cells; });
    layers.push_back(record);
  }

  // The view asks for a row's cells one after another: the last row's texts
  // are kept until the records change.
  const std::vector<TextRow>& Cells(int row) const {
    if (row != cachedRow_) {
      cachedCells_.clear();
      for (const Record& record : rows_[row]) cachedCells_.push_back(format_(record));
      cachedRow_ = row;
    }
    return cachedCells_;
  }

  void Forget() { cachedRow_ = -1; }

  int columns_;
  std::vector<std::string> header_;
  Formatter format_;
  std::vector<Layers> rows_;
  mutable int cachedRow_ = -1;
  mutable std::vector<TextRow> cachedCells_;
};

}  // namespace veltrane
