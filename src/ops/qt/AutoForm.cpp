/*
 * Shows the autorun table in a grid, edits it in memory and programs it back to flash on OK.
 * FormShow reads the rows over the channel into the grid's model; cell edits, double-clicks in the
 * Run column and the Down and Up keys then change the model's table, whose Modified answer decides
 * in OkBtnClick whether there is anything to write. readWhole_ ties the two ends together: a table
 * read in part can be shown and edited but is not written. Building the image, confirming and
 * programming follow in that order, and a refused image or a failed write leaves the dialog open.
 */
#include "ops/qt/AutoForm.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>

#include "common/qt/StringGrid.h"
#include "common/qt/TargetText.h"

namespace veltrane {

namespace {

// The captions stand in the order of the column indices, since headerData looks them up by section
// number.
constexpr const char* kColumnCaptions[kAutorunColumns] = {"Process name", "CPU", "Parameter", "Run"};
constexpr int kDesignedWidth = 480;
constexpr int kDesignedHeight = 320;
constexpr int kButtonWidth = 75;
constexpr int kButtonHeight = 25;
constexpr int kButtonBand = 41;
constexpr int kCancelRightMargin = 10;
constexpr int kButtonGap = 15;

}  // namespace

// The grid's cells over the editor's rows; the rows and their editing rules
// live in AutorunTable.
class AutorunGridModel final : public QAbstractTableModel {
 public:
  using QAbstractTableModel::QAbstractTableModel;

  AutorunTable& table() { return table_; }

  void Reset(std::vector<AutorunRow> rows) {
    beginResetModel();
    table_.Reset(std::move(rows));
    endResetModel();
  }
  void ToggleRun(int row) {
    table_.ToggleRun(static_cast<size_t>(row));
    emit dataChanged(index(row, kAutorunRun), index(row, kAutorunRun));
  }
  // The table's own rules decide; the view is told of the row that comes or goes.
  void DownArrow() {
    // beginInsertRows must come before the change, yet the table alone knows whether Down adds a
    // row, so a copy is asked first and the real table is changed between the begin and end calls.
    // With 4 rows the new one is announced as row 4, the last.
    if (AutorunTable probe = table_; !probe.DownArrow()) return;
    const int row = rowCount();
    beginInsertRows({}, row, row);
    table_.DownArrow();
    endInsertRows();
  }
  void UpArrow() {
    // The same trial on a copy: a removal announced and then not made would leave the view's row
    // count wrong. With 5 rows the one that goes is row 4.
    if (AutorunTable probe = table_; !probe.UpArrow()) return;
    const int row = rowCount() - 1;
    beginRemoveRows({}, row, row);
    table_.UpArrow();
    endRemoveRows();
  }

  int rowCount(const QModelIndex& parent = {}) const override {
    return parent.isValid() ? 0 : static_cast<int>(table_.RowCount());
  }
  int columnCount(const QModelIndex& parent = {}) const override {
    return parent.isValid() ? 0 : kAutorunColumns;
  }
  QVariant data(const QModelIndex& index, int role) const override {
    if (role != Qt::DisplayRole && role != Qt::EditRole) return {};
    return TargetQString(table_.Rows()[static_cast<size_t>(index.row())][index.column()]);
  }
  bool setData(const QModelIndex& index, const QVariant& value, int role) override {
    if (role != Qt::EditRole || !AutorunTable::EditableInPlace(index.column())) return false;
    table_.SetCell(static_cast<size_t>(index.row()), index.column(), TargetTextBytes(value.toString()));
    emit dataChanged(index, index);
    return true;
  }
  Qt::ItemFlags flags(const QModelIndex& index) const override {
    const Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    return AutorunTable::EditableInPlace(index.column()) ? flags | Qt::ItemIsEditable : flags;
  }
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= kAutorunColumns)
      return {};
    return QString(kColumnCaptions[section]);
  }

 private:
  AutorunTable table_;
};

TAutoForm::TAutoForm(Channel& channel, const SystemSelectors& selectors, QWidget* parent)
    : QDialog(parent), channel_(channel), selectors_(selectors) {
  setObjectName("TAutoForm");
  setWindowTitle("Autorun");
  setSizeGripEnabled(true);
  confirmBox_ = [this](const QString& caption, const QString& text) {
    return QMessageBox::question(this, caption, text, QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
  };
  messageBox_ = [this](const QString& caption, const QString& text) {
    QMessageBox::warning(this, caption, text, QMessageBox::Ok);
  };

  model_ = new AutorunGridModel(this);
  grid_ = new StringGrid(model_, 1, this);
  grid_->setObjectName("AutoGrid");
  grid_->setSelectionBehavior(QAbstractItemView::SelectItems);
  grid_->setSelectionMode(QAbstractItemView::SingleSelection);
  grid_->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                         QAbstractItemView::AnyKeyPressed | QAbstractItemView::SelectedClicked);
  grid_->installEventFilter(this);
  connect(grid_, &QAbstractItemView::doubleClicked, this, &TAutoForm::AutoGridDblClick);

  okBtn_ = new QPushButton("OK", this);
  okBtn_->setObjectName("OkBtn");
  okBtn_->setDefault(true);
  cancelBtn_ = new QPushButton("Cancel", this);
  cancelBtn_->setObjectName("CancelBtn");
  connect(okBtn_, &QPushButton::clicked, this, &TAutoForm::OkBtnClick);
  connect(cancelBtn_, &QPushButton::clicked, this, &TAutoForm::reject);
  resize(kDesignedWidth, kDesignedHeight);
  // The resize event of a hidden dialog comes when it is shown, so the first layout is made by
  // hand.
  FormResize();
}

TAutoForm::~TAutoForm() = default;

void TAutoForm::Edit() {
  FormShow();
  exec();
}

void TAutoForm::FormShow() {
  // The lambda bounds the busy guard's life to the read: it has ended before a message box can
  // open.
  AutorunReadResult read = [this] {
    const LinkBusy busy(channel_.link());
    return ReadAutorunTable(channel_, selectors_);
  }();
  readWhole_ = read.complete();
  if (!readWhole_) messageBox_("Autorun", QString::fromStdString(AutorunReadFailureText(read)));
  // What was read is shown even when it is not the whole; the rows are moved out after the failure
  // text has been made.
  model_->Reset(std::move(read.rows));
  grid_->setCurrentIndex(model_->index(0, kAutorunName));
}

void TAutoForm::AutoGridDblClick(const QModelIndex& index) {
  if (index.isValid() && index.column() == kAutorunRun) model_->ToggleRun(index.row());
}

void TAutoForm::OkBtnClick() {
  // A cell still being edited counts with what it shows.
  grid_->setCurrentIndex(QModelIndex());
  if (!model_->table().Modified()) {
    accept();
    return;
  }
  if (!readWhole_) {
    messageBox_("Autorun", "The autorun table was not written back: it was not read whole.");
    accept();
    return;
  }
  const AutorunImageResult image = AutorunImage(model_->table().Rows());
  if (image.image.empty()) {
    // The editor stays open with the rows, so the user can mend the cell.
    messageBox_("Autorun", QString::fromStdString(image.refused));
    return;
  }
  // No closes the editor and drops the edits; the next Edit reads the table from flash again.
  if (!confirmBox_("Need a confirmation", "Do You want to erase old and write new autorun block ?")) {
    accept();
    return;
  }
  QApplication::setOverrideCursor(Qt::WaitCursor);
  const AutorunWriteResult result = [&] {
    const LinkBusy busy(channel_.link());
    return ProgramAutorunImage(channel_, selectors_, image.image, [this](int ms) { channel_.Pause(ms); });
  }();
  // Override cursors stack, so the wait cursor is taken off once, before a failure box could open
  // under it.
  QApplication::restoreOverrideCursor();
  if (!result.ok()) {
    // The editor stays open with the rows, so the user can try again.
    messageBox_("Autorun", QString::fromStdString(AutorunFailureText(result)));
    return;
  }
  accept();
}

bool TAutoForm::eventFilter(QObject* watched, QEvent* event) {
  if (watched == grid_ && event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    // The model changes first and the key then goes on to the grid, so Down on the last row can
    // move into the row just added.
    if (key == Qt::Key_Down) model_->DownArrow();
    if (key == Qt::Key_Up) model_->UpArrow();
  }
  return QDialog::eventFilter(watched, event);
}

void TAutoForm::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  FormResize();
}

void TAutoForm::FormResize() {
  const int w = width();
  const int h = height();
  grid_->setGeometry(0, 0, w, std::max(0, h - kButtonBand));
  // At the designed 480 by 320 the grid is 279 high and the buttons' top is 320 - 41 + 8 = 287;
  // Cancel starts at 395 and OK at 305.
  const int buttonTop = h - kButtonBand + (kButtonBand - kButtonHeight) / 2;
  cancelBtn_->setGeometry(w - kCancelRightMargin - kButtonWidth, buttonTop, kButtonWidth, kButtonHeight);
  // OK is placed from Cancel's new position, so Cancel must be set first.
  okBtn_->setGeometry(cancelBtn_->x() - kButtonGap - cancelBtn_->width(), buttonTop, kButtonWidth,
                      kButtonHeight);
  const QFontMetrics metrics = grid_->fontMetrics();
  // The name column takes what the sample texts of the three others leave, less 9 pixels, 4 of
  // which the CPU column uses.
  grid_->setColumnWidth(kAutorunName, grid_->width() - metrics.horizontalAdvance("CPUWWWWWWWWWWW") - 9);
  grid_->setColumnWidth(kAutorunCpu, metrics.horizontalAdvance("CPU") + 4);
  grid_->setColumnWidth(kAutorunParameter, metrics.horizontalAdvance("WWWWWWWW"));
  grid_->setColumnWidth(kAutorunRun, metrics.horizontalAdvance("WWW"));
  grid_->verticalHeader()->setDefaultSectionSize(metrics.boundingRect("|").height() + 2);
}

}  // namespace veltrane
