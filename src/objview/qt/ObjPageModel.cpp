/*
 * Gives a Qt table view the viewer's current page without holding a copy of it. Cells are read
 * from the viewer when the view asks, so whoever changes the page must announce it, with
 * PageChanged for a new layout or RowsChanged for new bytes. Edits pass through setData to the
 * edit handler, which does the writing. Without a page there are no rows, but the single-byte
 * columns remain.
 */
#include "objview/qt/ObjPageModel.h"

#include <QBrush>

namespace veltrane {

ObjPageModel::ObjPageModel(const ObjectViewer& viewer, QObject* parent)
    : QAbstractTableModel(parent), viewer_(viewer) {}

ValueType ObjPageModel::Type() const {
  const ObjectPage* page = viewer_.Current();
  return page != nullptr ? page->type : ValueType::kHexByte;
}

void ObjPageModel::PageChanged() {
  // A reset, because the number of columns can differ between types; it also clears the view's
  // selection and current cell.
  beginResetModel();
  endResetModel();
  emit headerDataChanged(Qt::Horizontal, 0, columnCount() - 1);
}

void ObjPageModel::RowsChanged(int first, int last) {
  // Without rows, index() would give invalid indexes, so there is nothing to announce.
  if (rowCount() == 0) return;
  emit dataChanged(index(first, 0), index(last, columnCount() - 1));
}

int ObjPageModel::rowCount(const QModelIndex& parent) const {
  // A valid parent is a cell, and a table's cells have no children.
  return parent.isValid() || viewer_.Current() == nullptr ? 0 : kPageRows;
}

int ObjPageModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : ColumnCount(Type());
}

QVariant ObjPageModel::data(const QModelIndex& index, int role) const {
  const ObjectPage* page = viewer_.Current();
  if (page == nullptr || !index.isValid()) return {};
  switch (role) {
    case Qt::DisplayRole:
      return QString::fromStdString(page->CellText(index.row(), index.column()));
    case Qt::EditRole:
      // The exact value, not the rounded text shown.
      return QString::fromStdString(page->EditText(index.row(), index.column()));
    case Qt::ForegroundRole:
      // Bytes the latest read changed, as debuggers show changed memory.
      return page->Changed(index.row(), index.column()) ? QVariant(QBrush(Qt::red)) : QVariant();
    case Qt::ToolTipRole: {
      const std::string tip = page->ToolTip(index.row(), index.column());
      return tip.empty() ? QVariant() : QVariant(QString::fromStdString(tip));
    }
    default:
      return {};
  }
}

QVariant ObjPageModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || section < 0 || section >= columnCount()) return {};
  if (role == Qt::DisplayRole) return QString::fromStdString(Headings(Type())[static_cast<size_t>(section)]);
  if (role == Qt::TextAlignmentRole) return int(Qt::AlignCenter);
  return {};
}

Qt::ItemFlags ObjPageModel::flags(const QModelIndex& index) const {
  Qt::ItemFlags flags = QAbstractTableModel::flags(index);
  const ObjectPage* page = viewer_.Current();
  if (page != nullptr && viewer_.writingAllowed() && page->WritableOffset(index.row(), index.column()))
    flags |= Qt::ItemIsEditable;
  return flags;
}

bool ObjPageModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (role != Qt::EditRole || !index.isValid() || !editHandler_) return false;
  const bool written = editHandler_(index.row(), index.column(), value.toString());
  // Announced even when the handler refused, so the cell goes back to what the page holds. The
  // whole row, because a byte edited in the single-byte view also shows in the text column.
  RowsChanged(index.row(), index.row());
  return written;
}

}  // namespace veltrane
