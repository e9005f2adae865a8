/*
 * Keeps a table of text cells and shows it in a view that draws, measures, copies and scrolls
 * them. Callers count the fixed header rows first, while Qt's model rows start at the first data
 * row, so the methods convert by adding or subtracting fixedRows_. Writes to the text model emit
 * Qt's model signals, which refresh the view and also mark its cached column widths as outdated.
 * Painting goes through the delegate, which asks an optional hook first. A grid built over another
 * model reads its cells only through the general model interface.
 */
#include "common/qt/StringGrid.h"

#include <QContextMenuEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QRegion>
#include <algorithm>
#include <set>

#include "common/TabText.h"
#include "common/qt/CopyCommand.h"
#include "common/qt/MenuKeys.h"

namespace veltrane {

StringGridModel::StringGridModel(int columns, int fixedRows, QObject* parent)
    : QAbstractTableModel(parent), columns_(columns), fixedRows_(fixedRows), header_(columns) {}

// Always returns exactly columns_ cells: surplus input is dropped and missing cells stay empty.
// Cell and data index a row by column without checking its length, so rows_ must hold only rows of
// this width.
std::vector<QString> StringGridModel::MakeRow(const std::vector<std::string>& cells) const {
  std::vector<QString> row(columns_);
  const size_t n = std::min(cells.size(), static_cast<size_t>(columns_));
  for (size_t c = 0; c < n; ++c) row[c] = QString::fromStdString(cells[c]);
  return row;
}

// Changes the header and each stored row together inside one model reset, so a view never sees
// rows of differing widths. A reset also makes attached views drop their selection.
void StringGridModel::SetColumnCount(int columns) {
  if (columns == columns_) return;
  beginResetModel();
  columns_ = columns;
  header_.resize(static_cast<size_t>(columns));
  for (auto& row : rows_) row.resize(static_cast<size_t>(columns));
  endResetModel();
}

void StringGridModel::SetRowCount(int rows) {
  // The count includes the header: with one fixed row, 5 rows mean 4 data rows. A count below
  // fixedRows_ leaves no data rows, but the header stays.
  const int data = std::max(0, rows - fixedRows_);
  const int now = static_cast<int>(rows_.size());
  if (data == now) return;
  if (data < now) {
    beginRemoveRows({}, data, now - 1);
    rows_.resize(data);
    endRemoveRows();
  } else {
    // Qt wants the first and last new row, both inclusive, before the data changes. Growing from 2
    // to 4 data rows announces rows 2 to 3.
    beginInsertRows({}, now, data - 1);
    rows_.resize(data, std::vector<QString>(columns_));
    endInsertRows();
  }
}

QString StringGridModel::Cell(int row, int column) const {
  if (column < 0 || column >= columns_) return {};
  if (row < fixedRows_) return row == 0 ? header_[column] : QString();
  const size_t r = row - fixedRows_;
  return r < rows_.size() ? rows_[r][column] : QString();
}

void StringGridModel::SetCell(int row, int column, const QString& text) {
  if (column < 0 || column >= columns_ || row < 0) return;
  if (row < fixedRows_) {
    header_[column] = text;
    emit headerDataChanged(Qt::Horizontal, column, column);
    return;
  }
  // Writing past the end grows the grid first, so the view hears of the inserted rows before
  // dataChanged names one of them.
  if (row >= RowCount()) SetRowCount(row + 1);
  rows_[row - fixedRows_][column] = text;
  const QModelIndex at = index(row - fixedRows_, column);
  emit dataChanged(at, at);
}

void StringGridModel::SetRow(int row, const std::vector<std::string>& cells) {
  if (row < fixedRows_) {
    for (int c = 0; c < columns_; ++c)
      SetCell(row, c, c < static_cast<int>(cells.size()) ? QString::fromStdString(cells[c]) : QString());
    return;
  }
  if (row >= RowCount()) SetRowCount(row + 1);
  rows_[row - fixedRows_] = MakeRow(cells);
  emit dataChanged(index(row - fixedRows_, 0), index(row - fixedRows_, columns_ - 1));
}

void StringGridModel::SetRows(int firstRow, const std::vector<std::vector<std::string>>& rows) {
  // A start inside the header is moved to the first data row, so this never writes header texts.
  // With one fixed row, firstRow 0 and 1 both give index 0, and firstRow 3 gives 2.
  const int first = std::max(firstRow, fixedRows_) - fixedRows_;
  beginResetModel();
  // The table only grows here; rows behind the written block keep their cells. A caller that wants
  // a shorter table has to use SetRowCount.
  if (first + rows.size() > rows_.size()) rows_.resize(first + rows.size(), std::vector<QString>(columns_));
  for (size_t i = 0; i < rows.size(); ++i) {
    // A row with fewer cells than columns leaves the rest as they were.
    auto& target = rows_[first + i];
    const size_t n = std::min(rows[i].size(), static_cast<size_t>(columns_));
    for (size_t c = 0; c < n; ++c) target[c] = QString::fromStdString(rows[i][c]);
  }
  endResetModel();
}

void StringGridModel::PrependRows(const std::vector<std::vector<std::string>>& rows) {
  // With nothing to add, the range announced below would end at row -1, which Qt does not accept.
  if (rows.empty()) return;
  beginInsertRows({}, 0, static_cast<int>(rows.size()) - 1);
  std::vector<std::vector<QString>> added;
  added.reserve(rows.size());
  for (const auto& r : rows) added.push_back(MakeRow(r));
  rows_.insert(rows_.begin(), added.begin(), added.end());
  endInsertRows();
}

int StringGridModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int StringGridModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : columns_; }

QVariant StringGridModel::data(const QModelIndex& index, int role) const {
  // Roles other than the display text get an empty value, so fonts, colours and alignment of the
  // cells are left to the view and its delegate.
  if (role != Qt::DisplayRole || !index.isValid()) return {};
  return rows_[index.row()][index.column()];
}

QVariant StringGridModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || section < 0 || section >= columns_) return {};
  if (role == Qt::DisplayRole) return header_[section];
  if (role == Qt::TextAlignmentRole) return int(Qt::AlignCenter);
  return {};
}

void CenteredCellDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                 const QModelIndex& index) const {
  // The hook comes before the test for empty text, so it can paint empty cells as well. When it
  // returns false, the normal drawing follows.
  if (hook_ && hook_(painter, option, index.row(), index.column())) return;
  const QString text = index.data(Qt::DisplayRole).toString();
  if (text.isEmpty() && !LabelStyle()) return;
  qsizetype cut = text.size();
  if (LabelStyle()) {
    const qsizetype colon = text.indexOf(u':');
    // The label keeps the colon and the one character behind it. In "Size: 12" the colon is at 4,
    // so cut is 6 and the value is "12". The limit matters for "Size:", where 6 would pass the end
    // and 5 is used.
    if (colon >= 0) cut = std::min(colon + 2, text.size());
  }
  const QString label = text.left(cut);
  const QString value = text.mid(cut);
  // Only a label item's value is bold: a plain cell needs no second font.
  QFont bold;
  if (!value.isEmpty()) {
    bold = option.font;
    bold.setBold(true);
  }
  const QFontMetrics metrics(option.font);
  const int labelWidth = metrics.horizontalAdvance(label);
  // The value is measured in the bold font it is drawn with; the regular font's width would put
  // the pair off centre.
  const int width = labelWidth + (value.isEmpty() ? 0 : QFontMetrics(bold).horizontalAdvance(value));
  const QRect cell = option.rect;
  const int vertical = (cell.height() - metrics.height()) / 2;
  const int horizontal = (cell.width() - width) / 2;
  // drawText takes the baseline, not the top of the text, so the ascent is added to the vertical
  // offset.
  const QPoint at(cell.left() + horizontal, cell.top() + vertical + metrics.ascent());
  const bool selected = option.state & QStyle::State_Selected;
  painter->save();
  painter->setClipRect(cell);
  if (LabelStyle()) {
    painter->fillRect(cell, option.palette.base());
    painter->setPen(Qt::black);
  } else {
    painter->fillRect(cell, selected ? option.palette.highlight() : option.palette.button());
    // A model's own text colour marks a cell (the object viewer's changed
    // bytes); the selection's colour stays readable on its background.
    const QVariant foreground = index.data(Qt::ForegroundRole);
    painter->setPen(selected                          ? option.palette.highlightedText().color()
                    : foreground.canConvert<QBrush>() ? foreground.value<QBrush>().color()
                                                      : option.palette.buttonText().color());
  }
  painter->setFont(option.font);
  painter->drawText(at, label);
  if (!value.isEmpty()) {
    painter->setFont(bold);
    painter->drawText(at + QPoint(labelWidth, 0), value);
  }
  painter->restore();
}

QSize CenteredCellDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
  return LabelStyle() ? labelItemSize_ : QStyledItemDelegate::sizeHint(option, index);
}

// Delegates to the constructor for any model, which makes the parentless model a child of the
// grid. Only this path sets textModel_, which cells() and SetHeader dereference without a check.
StringGrid::StringGrid(int columns, int fixedRows, QWidget* parent)
    : StringGrid(new StringGridModel(columns, fixedRows), fixedRows, parent) {
  textModel_ = static_cast<StringGridModel*>(model());
}

StringGrid::StringGrid(QAbstractTableModel* model, int fixedRows, QWidget* parent)
    : QTableView(parent), fixedRows_(fixedRows), delegate_(new CenteredCellDelegate(this)) {
  if (model->parent() == nullptr) model->setParent(this);
  setModel(model);
  Configure();
  // Any change of the cells may change the widest text of a column.
  const auto changed = [this] { textWidthsKnown_ = false; };
  connect(model, &QAbstractItemModel::modelReset, this, changed);
  connect(model, &QAbstractItemModel::rowsInserted, this, changed);
  connect(model, &QAbstractItemModel::rowsRemoved, this, changed);
  connect(model, &QAbstractItemModel::columnsInserted, this, changed);
  connect(model, &QAbstractItemModel::columnsRemoved, this, changed);
  connect(model, &QAbstractItemModel::dataChanged, this, changed);
  connect(model, &QAbstractItemModel::headerDataChanged, this, changed);
  connect(model, &QAbstractItemModel::layoutChanged, this, changed);
}

void StringGrid::Configure() {
  setItemDelegate(delegate_);
  setShowGrid(false);
  setFrameShape(QFrame::NoFrame);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  // A block of rows can be selected for copying; a click selects one.
  setSelectionMode(QAbstractItemView::ContiguousSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setWordWrap(false);
  verticalHeader()->hide();
  verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  // All rows get one fixed height. ShiftRows relies on this when it multiplies the height of row 0
  // by the number of rows moved.
  verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
  horizontalHeader()->setVisible(fixedRows_ > 0);
  horizontalHeader()->setHighlightSections(false);
  QPalette pal = palette();
  // The delegate paints nothing for an empty plain cell, so the view's background shows there.
  // Base takes the button colour to match the fill of unselected cells that have text.
  pal.setColor(QPalette::Base, pal.color(QPalette::Button));
  setPalette(pal);
}

int StringGrid::RowCount() const { return fixedRows_ + model()->rowCount(); }

QString StringGrid::Cell(int row, int column) const {
  if (column < 0 || column >= model()->columnCount()) return {};
  if (row < fixedRows_)
    return row == 0 ? model()->headerData(column, Qt::Horizontal, Qt::DisplayRole).toString() : QString();
  return model()->index(row - fixedRows_, column).data(Qt::DisplayRole).toString();
}

void StringGrid::SetHeader(const std::vector<std::string>& texts) { textModel_->SetRow(0, texts); }

// Measures the texts, then sets each column. With width 60, a widest text of 70 and a margin of 4,
// the column becomes 74; a column without text stays at 60. The default section size covers
// columns that are added later.
void StringGrid::SetDefaultColumnWidth(int width) {
  width = std::max(1, width);
  horizontalHeader()->setDefaultSectionSize(width);
  const std::vector<int>& widest = TextWidths();
  for (int c = 0; c < static_cast<int>(widest.size()); ++c) {
    setColumnWidth(c, widest[c] > 0 ? std::max(width, widest[c] + textMargin_) : width);
  }
}

void StringGrid::SizeColumnsToText(int margin) {
  textMargin_ = margin;
  const std::vector<int>& widest = TextWidths();
  for (int c = 0; c < static_cast<int>(widest.size()); ++c) setColumnWidth(c, widest[c] + margin);
}

// Returns the cached widths while the model, the font and the column count are unchanged, and
// otherwise measures every cell, header included. The font is compared here because a font change
// sends no model signal. The result refers to the member, so a later measurement overwrites it.
const std::vector<int>& StringGrid::TextWidths() const {
  if (textWidthsKnown_ && measuredFont_ == font() &&
      textWidths_.size() == static_cast<size_t>(model()->columnCount())) {
    return textWidths_;
  }
  measuredFont_ = font();
  const QFontMetrics metrics(font());
  const int columns = model()->columnCount();
  // Row by row: a record model formats a whole row at a time.
  textWidths_.assign(static_cast<size_t>(columns), 0);
  for (int r = 0; r < RowCount(); ++r) {
    for (int c = 0; c < columns; ++c) {
      textWidths_[c] = std::max(textWidths_[c], metrics.horizontalAdvance(Cell(r, c)));
    }
  }
  textWidthsKnown_ = true;
  return textWidths_;
}

void StringGrid::SetUserResizableColumns(bool resizable) {
  horizontalHeader()->setSectionResizeMode(resizable ? QHeaderView::Interactive : QHeaderView::Fixed);
}

int StringGrid::SelectedRow() const {
  const int row = SelectedDataRow();
  return row >= 0 ? row + fixedRows_ : -1;
}

// Takes the current cell, not the selected block: when several rows are selected for copying, this
// gives the one row that is current.
int StringGrid::SelectedDataRow() const {
  const QModelIndex current = currentIndex();
  return current.isValid() ? current.row() : -1;
}

QString StringGrid::SelectionText() const {
  // Sets remove the duplicates that arise because each selected cell reports its row and column,
  // and they sort both. Rows selected from 4 up to 2 are therefore copied as 2, 3, 4.
  std::set<int> rows;
  std::set<int> columns;
  if (selectionMode() == QAbstractItemView::NoSelection) {
    for (int r = 0; r < model()->rowCount(); ++r) rows.insert(r);
    for (int c = 0; c < model()->columnCount(); ++c) columns.insert(c);
  } else if (selectionModel() != nullptr) {
    for (const QModelIndex& index : selectionModel()->selectedIndexes()) {
      rows.insert(index.row());
      columns.insert(index.column());
    }
  }
  if (rows.empty()) return {};
  // A whole-row grid copies every model column, including hidden ones that the selection may not
  // report.
  if (selectionBehavior() == QAbstractItemView::SelectRows) {
    for (int c = 0; c < model()->columnCount(); ++c) columns.insert(c);
  }
  std::vector<std::string> headings;
  if (!horizontalHeader()->isHidden()) {
    for (int c : columns)
      headings.push_back(model()->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString().toStdString());
  }
  std::vector<std::vector<std::string>> cells;
  cells.reserve(rows.size());
  for (int r : rows) {
    std::vector<std::string>& line = cells.emplace_back();
    for (int c : columns) line.push_back(model()->index(r, c).data(Qt::DisplayRole).toString().toStdString());
  }
  return QString::fromStdString(TabSeparated(headings, cells));
}

void StringGrid::CopySelection() const { CopyText(SelectionText()); }

QAction* StringGrid::AddCopyItem(QMenu* popup) {
  // The namespace is needed, since this method's own name hides the free function. Both callbacks
  // read the selection when they are called, not when the item is added.
  return veltrane::AddCopyItem(
      popup, [this] { CopySelection(); }, [this] { return !SelectionText().isEmpty(); });
}

void StringGrid::FinishEditing(bool commit) {
  if (state() != QAbstractItemView::EditingState) return;
  // An open editor is the index widget of the cell it edits.
  QWidget* editor = indexWidget(currentIndex());
  if (editor == nullptr) return;
  // The text has to reach the model before the editor closes, because closing discards the editor
  // together with what was typed.
  if (commit) commitData(editor);
  closeEditor(editor, QAbstractItemDelegate::NoHint);
}

// Records the selection, lets the view learn of the new cells, scrolls the painted pixels, then
// repaints what the scroll could not supply. The order matters: the announcement must come while
// shifting_ suppresses repaints, and the scroll must move the pixels painted before it.
void StringGrid::ShiftRows(int by, const std::vector<int>& stale, const std::function<void()>& announce) {
  const int rows = model()->rowCount();
  // The selection's cells: where their pixels go with the move, and where they are.
  std::vector<std::pair<int, int>> cells;
  auto addSelection = [this, &cells](int shift) {
    if (selectionModel() != nullptr) {
      for (const QModelIndex& index : selectionModel()->selectedIndexes())
        cells.emplace_back(index.row() - shift, index.column());
    }
    if (currentIndex().isValid()) cells.emplace_back(currentIndex().row() - shift, currentIndex().column());
  };
  // The highlight moves with the pixels although the selection stays on its row. With by 3 and row
  // 10 selected, the old highlight lands on row 7, which needs painting, as does row 10 itself.
  addSelection(by);
  shifting_ = true;
  announce();
  shifting_ = false;
  addSelection(0);
  // No painted row can be reused when the shift covers all rows, so the whole viewport is painted.
  // This also returns for an empty grid, before rows - 1 is used as an index.
  if (by == 0 || std::abs(by) >= rows || !isVisible()) {
    viewport()->update();
    return;
  }
  const int top = rowViewportPosition(0);
  const int bottom = rowViewportPosition(rows - 1) + rowHeight(rows - 1);
  const int width = viewport()->width();
  viewport()->scroll(0, -by * rowHeight(0), QRect(0, top, width, bottom - top));
  QRegion paint;
  auto addRow = [&](int row) {
    if (row >= 0 && row < rows) paint += QRect(0, rowViewportPosition(row), width, rowHeight(row));
  };
  // Moving up by 3 in a grid of 20 exposes rows 17 to 19 at the bottom; moving down by 3 exposes
  // rows 0 to 2 at the top.
  for (int row = by > 0 ? rows - by : 0; row < (by > 0 ? rows : -by); ++row) addRow(row);
  for (const int row : stale) addRow(row);
  for (const auto& [row, column] : cells) {
    if (row >= 0 && row < rows) paint += visualRect(model()->index(row, column));
  }
  viewport()->update(paint);
}

void StringGrid::dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                             const QList<int>& roles) {
  // While rows shift, ShiftRows paints what the move did not carry along.
  if (shifting_) return;
  QTableView::dataChanged(topLeft, bottomRight, roles);
}

void StringGrid::keyPressEvent(QKeyEvent* event) {
  if (event->matches(QKeySequence::Copy)) {
    CopySelection();
    event->accept();
    return;
  }
  QTableView::keyPressEvent(event);
}

void StringGrid::contextMenuEvent(QContextMenuEvent* event) {
  // Built on the first request and then reused. The nearest ancestor with an actions menu supplies
  // its commands, as the same QAction objects, so their enabled state and text stay in step with
  // the window. Actions that ancestor gains later are not picked up.
  if (gridPopup_ == nullptr) {
    gridPopup_ = new QMenu(this);
    gridPopup_->setObjectName("GridPopup");
    // The window's own right-click commands stay on its grids.
    for (QWidget* up = parentWidget(); up != nullptr; up = up->parentWidget()) {
      if (up->contextMenuPolicy() == Qt::ActionsContextMenu) {
        gridPopup_->addActions(up->actions());
        break;
      }
    }
    AddCopyItem(gridPopup_);
    KeepMnemonics(gridPopup_);
  }
  gridPopup_->popup(event->globalPos());
  event->accept();
}

}  // namespace veltrane
