#pragma once

#include <QAbstractTableModel>
#include <QStyledItemDelegate>
#include <QTableView>
#include <functional>
#include <string>
#include <vector>

namespace veltrane {

// Text cells of a string grid. Rows are counted as the pages count them:
// the fixed header rows first (shown in the view's header), then data rows.
class StringGridModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  StringGridModel(int columns, int fixedRows, QObject* parent = nullptr);

  int RowCount() const { return fixedRows_ + static_cast<int>(rows_.size()); }
  int ColumnCount() const { return columns_; }
  int FixedRows() const { return fixedRows_; }
  // Keeps the cells of rows that stay; new rows start empty.
  void SetRowCount(int rows);
  // Keeps the cells of columns that stay; header texts included.
  void SetColumnCount(int columns);
  QString Cell(int row, int column) const;
  void SetCell(int row, int column, const QString& text);
  // Writes one row of cells (missing cells become empty), growing the grid.
  void SetRow(int row, const std::vector<std::string>& cells);
  // Writes rows from `firstRow` on in one step (fast for big tables); a row
  // with fewer cells than columns leaves the rest as they were.
  void SetRows(int firstRow, const std::vector<std::vector<std::string>>& rows);
  // Inserts rows right below the header, above the rows already shown.
  void PrependRows(const std::vector<std::vector<std::string>>& rows);

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

 private:
  std::vector<QString> MakeRow(const std::vector<std::string>& cells) const;

  int columns_;
  int fixedRows_;
  std::vector<QString> header_;
  std::vector<std::vector<QString>> rows_;
};

// Per-grid drawing hook: return true when it painted the cell itself.
using CellDrawHook = std::function<bool(QPainter*, const QStyleOptionViewItem&, int row, int column)>;

// The shared cell drawing rule: an empty cell is left as the grid paints it;
// other texts are centred ((cell - text) / 2, rounded towards zero, so a text
// wider than its cell is clipped on both sides) in the grid's own font.
//
// The label style is the same rule for a list of "label: value" items (the
// PSO viewer's header list): the value, after the first colon and the blank
// behind it, is bold; the item is filled with the list's base colour, the
// text black, and every item has one fixed size.
class CenteredCellDelegate : public QStyledItemDelegate {
  Q_OBJECT

 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void SetHook(CellDrawHook hook) { hook_ = std::move(hook); }
  void SetLabelStyle(QSize itemSize) { labelItemSize_ = itemSize; }
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

 private:
  bool LabelStyle() const { return labelItemSize_.isValid(); }

  CellDrawHook hook_;
  QSize labelItemSize_;
};

// The one string grid of Veltrane's windows: a table of text cells, centred,
// no grid lines, whole-row selection, fixed header rows. Its cells come from
// any table model; rows are counted as the pages count them, the header row
// (shown in the view's header, from the model's header data) first.
class StringGrid : public QTableView {
  Q_OBJECT

 public:
  // A grid of text cells that its window writes (cells()).
  StringGrid(int columns, int fixedRows, QWidget* parent = nullptr);
  // A grid over `model` (it becomes the grid's child when it has no parent).
  StringGrid(QAbstractTableModel* model, int fixedRows, QWidget* parent = nullptr);

  // The text cells; only for a grid made with the text-cell constructor.
  StringGridModel& cells() { return *textModel_; }
  const StringGridModel& cells() const { return *textModel_; }
  // Header rows counted.
  int RowCount() const;
  // The text of a cell, header rows counted; empty outside the grid.
  QString Cell(int row, int column) const;
  void SetDrawHook(CellDrawHook hook) { delegate_->SetHook(std::move(hook)); }
  // Text grids only.
  void SetHeader(const std::vector<std::string>& texts);
  // Every column `width` wide, but never narrower than its widest text
  // (header included) plus the text margin: a grid too narrow for its texts
  // scrolls rather than cutting digits off.
  void SetDefaultColumnWidth(int width);
  // Each column as wide as its widest text (header included) plus `margin`,
  // which becomes the text margin.
  void SizeColumnsToText(int margin);
  void SetUserResizableColumns(bool resizable);
  // The grid row of the current selection (header rows counted), -1 if none.
  int SelectedRow() const;
  // The model row of the current selection, -1 if none.
  int SelectedDataRow() const;

  // Copy: the selected cells as tab-separated text, one grid row a line, the
  // column headings first when the grid shows them; whole rows in a
  // whole-row grid, every cell in a grid without selection. Ctrl+C copies
  // them, and so does "Copy" in the grid's popup: a grid without a popup of
  // its own gets one holding its window's right-click commands and "Copy";
  // a window that gives the grid its own popup adds the item with
  // AddCopyItem(popup).
  QString SelectionText() const;
  // Ends the in-place editor of the current cell, if one is open: its text
  // goes to the model first when `commit`, otherwise it is dropped. A window
  // calls it before it moves what the cells show, so that an editor never
  // stays over a cell that now holds another value.
  void FinishEditing(bool commit);
  void CopySelection() const;
  QAction* AddCopyItem(QMenu* popup);

  // For a grid whose rows all moved `by` places up (down when negative), as
  // a scrolled page's do: `announce` tells the view of the new cells without
  // repainting them, the painted rows move with their contents, and only the
  // rows that came in, the `stale` rows (model rows whose look changed beyond
  // the move) and the selection's cells, before and after, are painted.
  void ShiftRows(int by, const std::vector<int>& stale, const std::function<void()>& announce);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                   const QList<int>& roles = QList<int>()) override;

 private:
  void Configure();
  // The widest text of each column in the grid's font, header included;
  // measured once after each change of the model.
  const std::vector<int>& TextWidths() const;

  bool shifting_ = false;
  int fixedRows_;
  int textMargin_ = 4;
  mutable std::vector<int> textWidths_;
  mutable bool textWidthsKnown_ = false;
  mutable QFont measuredFont_;
  StringGridModel* textModel_ = nullptr;
  CenteredCellDelegate* delegate_;
  QMenu* gridPopup_ = nullptr;
};

}  // namespace veltrane
