/*
 * Shows a core's active PSOs in a list and the selected one in a grid. Read fills the list and
 * then calls PSOBoxClick itself, and a user's click on a line runs the same method, so both ways
 * load `activePso_` and refill the grid alike. The popup's watch command looks up the current cell
 * in `activePso_`, so it depends on the grid showing the rows of that last load.
 */
#include "pages/qt/ActivePsoSheet.h"

#include <QHBoxLayout>
#include <QListWidget>
#include <QSignalBlocker>

#include "common/TargetWindows.h"
#include "common/qt/CopyCommand.h"
#include "common/qt/ListClick.h"
#include "common/qt/StringGrid.h"
#include "pages/MainPageIndex.h"
#include "pages/ProcessLists.h"

namespace veltrane {

namespace {

constexpr int kPsoGridTextMargin = 4;
constexpr int kPsoBoxWidth = 90;
// Item data: a PSOBox line's selector.
constexpr int kSelectorRole = Qt::UserRole;

constexpr PopupEntry kPsoGridPopup[] = {{"AddToWatchItem", "Add to watch", false}};
// The entries are matched to PsoGridPopupItem by count here, so a new item needs a new entry as
// well.
static_assert(std::size(kPsoGridPopup) == static_cast<size_t>(PsoGridPopupItem::kCount));

}  // namespace

ActivePsoSheet::ActivePsoSheet(PageContext& context, QObject* parent) : PageSheet(context, parent) {
  psoBox_ = new QListWidget;
  psoBox_->setObjectName("PSOBox");
  psoBox_->setFixedWidth(kPsoBoxWidth);
  psoGrid_ = new StringGrid(static_cast<int>(kPsoGridColumns), 0);
  psoGrid_->setObjectName("PSOGrid");
  psoGrid_->SetUserResizableColumns(false);
  auto* sheet = new QWidget;
  auto* layout = new QHBoxLayout(sheet);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(psoBox_);
  layout->addWidget(psoGrid_, 1);
  OnListClick(psoBox_, [this](int) {
    const std::string shortfall = PSOBoxClick();
    // An empty text is passed when the PSO was shown whole; otherwise the page's caption goes in
    // front of the reason.
    context_.host.ShowPageFailure(shortfall.empty()
                                      ? std::string()
                                      : std::string(kMainPages[kActivePsoPage].caption) + ": " + shortfall);
  });
  AddListCopy(psoBox_);
  SetSheet(sheet);

  psoPopup_ = std::make_unique<PopupMenu<PsoGridPopupItem>>(psoGrid_, "PSOGridPopup", kPsoGridPopup);
  psoPopup_->On(PsoGridPopupItem::kAddToWatch, [this] { AddToWatchClick(); });
  psoGrid_->AddCopyItem(psoPopup_->menu());
  // Qt emits customContextMenuRequested only under this policy.
  psoGrid_->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(psoGrid_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
    // The click names the field, whatever was current before.
    psoGrid_->setCurrentIndex(psoGrid_->indexAt(at));
    psoPopup_->Enable(PsoGridPopupItem::kAddToWatch, CurrentField().has_value());
    // For a scroll area the signal's position is in viewport coordinates, so it must be mapped
    // through the viewport and not the grid.
    psoPopup_->menu()->popup(psoGrid_->viewport()->mapToGlobal(at));
  });
}

ActivePsoSheet::~ActivePsoSheet() = default;

std::optional<ActivePsoPage::Field> ActivePsoSheet::CurrentField() const {
  const QModelIndex at = psoGrid_->currentIndex();
  if (!at.isValid()) return std::nullopt;
  return activePso_.FieldAt(static_cast<size_t>(at.row()), static_cast<size_t>(at.column()));
}

void ActivePsoSheet::AddToWatchClick() {
  if (const auto field = CurrentField()) context_.windows.WatchPsoField(field->key, field->place);
}

std::string ActivePsoSheet::Read() {
  const ActivePsoList list = ReadActivePsoList(context_.channel, Prefix());
  {
    // Filling the list is not a click; the one click below reads the PSO.
    const QSignalBlocker blocker(psoBox_);
    psoBox_->clear();
    for (const uint32_t selector : list.selectors) {
      auto* item = new QListWidgetItem(QString::fromStdString(PsoBoxText(selector)), psoBox_);
      item->setData(kSelectorRole, selector);
    }
    if (psoBox_->count() > 0) psoBox_->setCurrentRow(list.selected);
  }
  // Runs after a failed or empty list read too, so that the grid is brought up to date with the
  // list.
  const std::string shortfall = PSOBoxClick();
  // A failed list read is reported ahead of the shortfall, as the PSO load depends on what the
  // list gave.
  if (!list.status) return WhyNot(list.status);
  return shortfall;
}

std::optional<uint32_t> ActivePsoSheet::SelectedPso() const {
  std::vector<uint32_t> selectors;
  for (int i = 0; i < psoBox_->count(); ++i)
    selectors.push_back(psoBox_->item(i)->data(kSelectorRole).toUInt());
  // currentRow is -1 when no line is selected, and PsoBoxSelector settles which selector that
  // means.
  return PsoBoxSelector(selectors, psoBox_->currentRow());
}

std::string ActivePsoSheet::PSOBoxClick() {
  const bool read =
      veltrane::PSOBoxClick(context_.refresh, activePso_, context_.channel, Prefix(), SelectedPso());
  const auto& rows = activePso_.rows();
  // The grid is refilled whether or not the read succeeded, so it shows the rows `activePso_` now
  // holds.
  psoGrid_->cells().SetRowCount(static_cast<int>(rows.size()));
  psoGrid_->cells().SetRows(0, rows);
  psoGrid_->SizeColumnsToText(kPsoGridTextMargin);
  // After a failed read the general text comes first and a more exact reason, if there is one,
  // follows it.
  if (!read) return activePso_.cut().empty() ? kPageCut : std::string(kPageCut) + "; " + activePso_.cut();
  return activePso_.cut();
}

}  // namespace veltrane
