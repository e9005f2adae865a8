/*
 * Edits the system selectors as text in a grid and gives them back only when they parse. Edit
 * works on the copy edited_ and shows its texts through the model, which takes what is typed
 * unchecked; accept then converts the texts into edited_, and either closes the dialog or marks
 * the refused cell and keeps it open. The caller's selectors are assigned after exec returns
 * Accepted, so Cancel leaves them as they were, even after a refused OK.
 */
#include "ops/qt/SelForm.h"

#include <QAbstractTableModel>
#include <QBrush>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "common/qt/StringGrid.h"
#include "ops/Selectors.h"

namespace veltrane {

namespace {

constexpr int kObjectColumn = 0;
constexpr int kSelectorColumn = 1;
const QColor kRefusedCell(255, 192, 192);

}  // namespace

// The grid's cells: the objects' names, fixed, and their selectors' texts,
// edited in place. The model keeps the texts as typed until OK reads them.
class SelectorGridModel final : public QAbstractTableModel {
 public:
  using QAbstractTableModel::QAbstractTableModel;

  void Show(const SystemSelectors& selectors) {
    beginResetModel();
    texts_.clear();
    // The texts are kept by row alone, in the order SelectorTexts gives them; data takes the names
    // from kSelectorRows by the same row, so the two orders must agree.
    for (const std::string& text : SelectorTexts(selectors)) texts_.push_back(QString::fromStdString(text));
    refusedRow_.reset();
    endResetModel();
  }
  std::vector<std::string> Texts() const {
    std::vector<std::string> texts;
    for (const QString& text : texts_) texts.push_back(text.toStdString());
    return texts;
  }
  void MarkRefused(std::optional<int> row) {
    refusedRow_ = row;
    // The whole column is announced as changed because the mark may leave one row and appear in
    // another.
    emit dataChanged(index(0, kSelectorColumn), index(rowCount() - 1, kSelectorColumn));
  }

  int rowCount(const QModelIndex& parent = {}) const override {
    return parent.isValid() ? 0 : static_cast<int>(texts_.size());
  }
  int columnCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : 2; }
  QVariant data(const QModelIndex& index, int role) const override {
    const int row = index.row();
    if (role == Qt::DisplayRole || role == Qt::EditRole) {
      return index.column() == kObjectColumn ? QString(kSelectorRows[static_cast<size_t>(row)].key)
                                             : texts_[static_cast<size_t>(row)];
    }
    // An empty refusedRow_ equals no row, so then nothing is coloured.
    if (role == Qt::BackgroundRole && index.column() == kSelectorColumn && refusedRow_ == row) {
      return QBrush(kRefusedCell);
    }
    return {};
  }
  bool setData(const QModelIndex& index, const QVariant& value, int role) override {
    if (role != Qt::EditRole || index.column() != kSelectorColumn) return false;
    // A bad text is kept too: refusing it here would throw away what the user must mend.
    texts_[static_cast<size_t>(index.row())] = value.toString();
    emit dataChanged(index, index);
    return true;
  }
  Qt::ItemFlags flags(const QModelIndex& index) const override {
    if (index.column() == kObjectColumn) return Qt::ItemIsEnabled;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable;
  }
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    return section == kObjectColumn ? QString("Object") : QString("Selector");
  }

 private:
  std::vector<QString> texts_;
  std::optional<int> refusedRow_;
};

TSelForm::TSelForm(QWidget* parent) : QDialog(parent) {
  setObjectName("TSelForm");
  setWindowTitle("Pre-defined selectors");
  model_ = new SelectorGridModel(this);
  grid_ = new StringGrid(model_, 1);
  grid_->setObjectName("SelGrid");
  grid_->setSelectionBehavior(QAbstractItemView::SelectItems);
  grid_->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                         QAbstractItemView::AnyKeyPressed | QAbstractItemView::SelectedClicked);
  message_ = new QLabel;
  message_->setObjectName("SelMessage");
  message_->setWordWrap(true);
  message_->hide();

  auto* buttons = new QDialogButtonBox;
  QPushButton* ok = buttons->addButton(QDialogButtonBox::Ok);
  ok->setObjectName("BitBtn2");
  QPushButton* cancel = buttons->addButton(QDialogButtonBox::Cancel);
  cancel->setObjectName("BitBtn1");
  // OK goes through this class's own accept, which closes the dialog only when the texts parse.
  connect(buttons, &QDialogButtonBox::accepted, this, &TSelForm::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &TSelForm::reject);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(grid_, 1);
  layout->addWidget(message_);
  layout->addWidget(buttons);
  FormResize();
}

TSelForm::~TSelForm() = default;

bool TSelForm::Edit(SystemSelectors& selectors) {
  // A fresh copy at each showing drops what a cancelled one left in edited_.
  edited_ = selectors;
  model_->Show(selectors);
  message_->hide();
  if (exec() != QDialog::Accepted) return false;
  selectors = edited_;
  return true;
}

void TSelForm::accept() {
  // A cell still being edited counts with what it shows: leaving the
  // current cell commits its editor.
  grid_->setCurrentIndex(QModelIndex());
  // The result is the index of the first text refused, or nothing when the texts were taken.
  const auto refused = ApplySelectorTexts(model_->Texts(), edited_);
  if (!refused) {
    model_->MarkRefused(std::nullopt);
    QDialog::accept();
    return;
  }
  const int row = static_cast<int>(*refused);
  model_->MarkRefused(row);
  // The current cell was cleared above to commit the editor; it now goes to the refused one.
  grid_->setCurrentIndex(model_->index(row, kSelectorColumn));
  // The text typed is what the user must mend; the row says where.
  const std::vector<std::string> texts = model_->Texts();
  // An index past the texts gives an empty quote in the message rather than a read out of range.
  const std::string typed = *refused < texts.size() ? texts[*refused] : std::string();
  message_->setText(QString("%1: \"%2\" is not a hexadecimal selector of at most 8 digits.")
                        .arg(QString::fromUtf8(kSelectorRows[*refused].key), QString::fromStdString(typed)));
  message_->show();
}

void TSelForm::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  FormResize();
}

void TSelForm::FormResize() {
  const QFontMetrics metrics = grid_->fontMetrics();
  // Row height and column widths are measured from the grid's font, with a few pixels added, and
  // do not depend on the dialog's size.
  grid_->verticalHeader()->setDefaultSectionSize(metrics.boundingRect("RW!").height() + 4);
  grid_->setColumnWidth(kObjectColumn, metrics.horizontalAdvance("Descriptor table") + 20);
  grid_->setColumnWidth(kSelectorColumn, metrics.horizontalAdvance("Selector") + 30);
}

}  // namespace veltrane
