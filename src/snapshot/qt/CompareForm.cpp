/*
 * Compares a saved snapshot with the live target and lists the result in a table window. Compare
 * opens the file, describes the link as the live side, runs CompareTargets under a progress dialog
 * and gives the resulting lines to the model. ShowLine takes a row back to its object in `diff_`
 * and hands the range to the viewer callback; NextDifference walks the rows and ends in ShowLine.
 * The model's lines hold indexes into `diff_`, so the two are replaced together.
 */
#include "snapshot/qt/CompareForm.h"

#include <QAction>
#include <QCoreApplication>
#include <QLabel>
#include <QProgressDialog>
#include <QVBoxLayout>

#include "common/qt/StringGrid.h"
#include "link/HexText.h"
#include "process/PsoViewer.h"

namespace veltrane {

namespace {

const char* const kHeadings[CompareModel::kColumns] = {"Core", "Page or object", "Row or bytes", "Change",
                                                       "Details"};

// Lines for what could not be read stand in the list too, but F3 passes over them.
bool IsDifference(const DiffLine& line) { return !line.change.starts_with("not read"); }

}  // namespace

void CompareModel::SetLines(std::vector<DiffLine> lines) {
  beginResetModel();
  lines_ = std::move(lines);
  endResetModel();
}

// The table is flat: a valid parent is a cell, and cells have no rows below them.
int CompareModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(lines_.size());
}

int CompareModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : kColumns; }

QVariant CompareModel::data(const QModelIndex& index, int role) const {
  if (role != Qt::DisplayRole || !index.isValid() || index.row() >= rowCount()) return {};
  const DiffLine& line = lines_[static_cast<size_t>(index.row())];
  // The order here must match kHeadings and the Column enum, since the column number picks the
  // cell.
  const std::string* const cells[kColumns] = {&line.core, &line.what, &line.key, &line.change, &line.detail};
  return QString::fromStdString(*cells[index.column()]);
}

QVariant CompareModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (role != Qt::DisplayRole || orientation != Qt::Horizontal || section < 0 || section >= kColumns)
    return {};
  return QString(kHeadings[section]);
}

TCompareForm::TCompareForm(Channel& channel, QWidget* parent) : QWidget(parent), channel_(channel) {
  setObjectName("CompareForm");
  setWindowTitle("Compare with snapshot");
  resize(900, 500);
  auto* layout = new QVBoxLayout(this);
  model_ = new CompareModel(this);
  grid_ = new StringGrid(model_, 1, this);
  grid_->setObjectName("CompareGrid");
  layout->addWidget(grid_);
  status_ = new QLabel(this);
  status_->setObjectName("CompareStatus");
  layout->addWidget(status_);
  connect(grid_, &QAbstractItemView::activated, this, [this](const QModelIndex& at) { ShowLine(at.row()); });
  auto* next = new QAction("Next difference", this);
  next->setObjectName("NextDifferenceItem");
  next->setShortcut(QKeySequence(Qt::Key_F3));
  // Window context lets F3 work whichever widget of this window has the focus.
  next->setShortcutContext(Qt::WindowShortcut);
  connect(next, &QAction::triggered, this, &TCompareForm::NextDifference);
  addAction(next);
}

std::string TCompareForm::Compare(const std::string& path, const SystemSelectors& selectors) {
  ComparedSnapshot snapshot;
  if (!snapshot.Open(path)) return snapshot.error();
  const TargetLink& link = channel_.link();
  DiffSide live;
  live.device = link.bridge();
  live.coreList = link.coreList();
  live.selectors = selectors;
  live.blockSize = link.blockSize();
  live.binary = link.binaryMode();
  // Kept because ShowLine looks cores up later, and must do so in the list this compare used.
  coreList_ = live.coreList;
  {
    const LinkBusy busy(channel_.link());
    channel_.Settle();
    // Every page of every core and every object: seconds on a real line.
    QProgressDialog progress("Comparing with the snapshot...", "Cancel", 0, 0, parentWidget());
    progress.setObjectName("CompareProgress");
    progress.setWindowModality(Qt::ApplicationModal);
    progress.setMinimumDuration(0);
    // The dialog starts with the range 0 to 0, which Qt shows as a busy bar, until the first call
    // brings the total. Running the events here lets a click on Cancel arrive; answering false
    // then asks the compare to stop.
    diff_ = CompareTargets(snapshot.Side(), live, [&progress](size_t done, size_t total) {
      progress.setMaximum(static_cast<int>(total));
      progress.setValue(static_cast<int>(done));
      QCoreApplication::processEvents();
      return !progress.wasCanceled();
    });
  }
  // A list cut short would pass for one without the rest's differences.
  if (diff_.stopped) {
    diff_ = {};
    model_->SetLines({});
    return "Compare with snapshot: cancelled, nothing compared is listed";
  }
  model_->SetLines(DiffListing(diff_));
  grid_->SizeColumnsToText(8);
  summary_ = QString("%1 differences, %2 not read; A: %3, B: the target")
                 .arg(diff_.Differences())
                 .arg(diff_.NotRead())
                 .arg(QString::fromStdString(path));
  status_->setText(summary_);
  show();
  raise();
  activateWindow();
  return {};
}

void TCompareForm::ShowLine(int row) {
  if (row < 0 || row >= model_->rowCount()) return;
  // Puts the summary back in place of the note NextDifference may have left.
  status_->setText(summary_);
  const DiffLine& line = model_->lines()[static_cast<size_t>(row)];
  // Lines without an object index have no bytes to open, so activating them only restores the
  // status.
  if (!line.object || !viewRange_) return;
  const ObjectDifference& object = diff_.objects[*line.object];
  int core = 0;
  // Entry 0 is the list's heading, so ids start at 1 and 0 can mean "not found": in {"Cores",
  // "00", "01"} the core "01" gives 2.
  for (size_t i = 1; i < coreList_.size(); ++i) {
    if (coreList_[i] == object.core) core = static_cast<int>(i);
  }
  if (core == 0) return;
  viewRange_(CoreSelectorFor(object.selector, coreList_, core), object.before, line.range.offset,
             line.range.length);
  // The list keeps the keyboard, so that F3 goes on to the next difference.
  activateWindow();
}

void TCompareForm::NextDifference() {
  const auto& lines = model_->lines();
  // Goes forward only, without wrapping to the top; the selection stays where it is when nothing
  // follows.
  for (int row = grid_->SelectedDataRow() + 1; row < static_cast<int>(lines.size()); ++row) {
    if (!IsDifference(lines[static_cast<size_t>(row)])) continue;
    grid_->selectRow(row);
    // Selecting a row from code does not emit `activated`, so the range is opened by this call.
    ShowLine(row);
    return;
  }
  status_->setText(summary_ + "; no difference after this one");
}

}  // namespace veltrane
