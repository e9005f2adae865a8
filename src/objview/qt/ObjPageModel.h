#pragma once

#include <QAbstractTableModel>
#include <functional>

#include "objview/ObjectViewer.h"

namespace veltrane {

// The object viewer's current page as ObjGrid's cells: 16 rows of 16 bytes in
// the page's value type, texts formatted when the view asks. A value cell is
// editable while writing is allowed and the value lies inside the object;
// its editor starts from the value's exact text, and what the user enters
// goes to the edit handler. A float cell's tooltip gives its exact text and
// raw bits; a value that the latest read changed is red.
class ObjPageModel final : public QAbstractTableModel {
  Q_OBJECT

 public:
  // Row (0 to 15), column and the text entered; true when it was written.
  using EditHandler = std::function<bool(int row, int column, const QString& text)>;

  explicit ObjPageModel(const ObjectViewer& viewer, QObject* parent = nullptr);

  void SetEditHandler(EditHandler handler) { editHandler_ = std::move(handler); }
  // Another page, another type, or no page: the layout changes.
  void PageChanged();
  // The same layout with new bytes.
  void RowsChanged(int first = 0, int last = kPageRows - 1);

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role) override;

 private:
  ValueType Type() const;

  const ObjectViewer& viewer_;
  EditHandler editHandler_;
};

}  // namespace veltrane
