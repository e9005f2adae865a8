/*
 * Lists the catalogue lines of the target in a wrapped list and keeps each file's name beside its
 * displayed line. Read refills the list, the selection methods take the name back out of the item,
 * and the popup is enabled from that same selection on each right click.
 */
#include "pages/qt/FilesSheet.h"

#include <QListWidget>
#include <QMenu>

#include "common/qt/CopyCommand.h"
#include "common/qt/TargetText.h"
#include "pages/ProcessLists.h"

namespace veltrane {

namespace {

// In menu order, indexed by FlashPopupItem.
constexpr PopupEntry kFlashPopup[] = {
    {"Loadfiletomemory1", "Load file to memory", false},
    {"Deletefile1", "Delete file", false},
};
static_assert(std::size(kFlashPopup) == static_cast<size_t>(FlashPopupItem::kCount));

// A file's name as its catalogue line gives it, kept with its item, which
// shows the whole line.
constexpr int kFileNameRole = Qt::UserRole;
constexpr int kFileColumns = 4;

}  // namespace

FilesSheet::FilesSheet(PageContext& context, QObject* parent) : PageSheet(context, parent) {
  fileBox_ = new QListWidget;
  fileBox_->setObjectName("FileBox");
  // Four columns, filled top to bottom as the catalogue reads.
  fileBox_->setFlow(QListView::TopToBottom);
  // With the top-to-bottom flow, wrapping starts a new column once the height is used up.
  fileBox_->setWrapping(true);
  fileBox_->setResizeMode(QListView::Adjust);
  fileBox_->setUniformItemSizes(true);
  flashPopup_ = std::make_unique<PopupMenu<FlashPopupItem>>(fileBox_, "FlashPopup", kFlashPopup);
  AddListCopy(fileBox_, flashPopup_->menu());
  fileBox_->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(fileBox_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
    FlashPopupPopup();
    flashPopup_->menu()->popup(fileBox_->viewport()->mapToGlobal(at));
  });
  SetContent(fileBox_);
}

FilesSheet::~FilesSheet() = default;

std::string FilesSheet::Read() {
  // Cleared before the read, so a failed read leaves an empty list and not the old catalogue.
  fileBox_->clear();
  const auto files = ReadFileList(context_.channel, Prefix());
  for (const std::string& line : files.value_or({})) {
    auto* item = new QListWidgetItem(TargetQString(line), fileBox_);
    // Kept as raw bytes, so the name comes back exactly as stored, whatever the conversion for
    // display did to the line.
    item->setData(kFileNameRole, QByteArray::fromStdString(FlashFileName(line)));
  }
  return files ? std::string() : files.error().Describe();
}

QWidget* FilesSheet::ResizeSource() const { return fileBox_->viewport(); }

void FilesSheet::FitColumns() {
  // A viewport 402 wide gives (402 - 2) / 4 = 100 per cell; the lower bound of 1 keeps the cell
  // width positive before the list has a real size.
  fileBox_->setGridSize(QSize(std::max(1, (fileBox_->viewport()->width() - 2) / kFileColumns),
                              fileBox_->fontMetrics().height() + 4));
}

bool FilesSheet::FileSelected() const {
  // A list can have a current row that is not selected, so both are asked.
  return fileBox_->currentRow() >= 0 && !fileBox_->selectedItems().isEmpty();
}

std::optional<std::string> FilesSheet::SelectedFileName() const {
  if (!FileSelected()) return std::nullopt;
  std::string name = fileBox_->currentItem()->data(kFileNameRole).toByteArray().toStdString();
  // A blank catalogue line names no file.
  if (name.empty()) return std::nullopt;
  return name;
}

void FilesSheet::FlashPopupPopup() {
  const bool selected = FileSelected();
  flashPopup_->Enable(FlashPopupItem::kLoadFile, selected);
  flashPopup_->Enable(FlashPopupItem::kDeleteFile, selected);
}

}  // namespace veltrane
