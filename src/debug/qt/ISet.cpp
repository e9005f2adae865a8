/*
 * Lets the user edit the ordered list of instruction set files in a modal dialog. Edit copies the
 * caller's names into the list widget, which is the only working copy while the dialog is open,
 * and writes them back only on OK. The button handlers change that widget and finish in
 * UpdateButtons, which takes both the selection and the enabled buttons from
 * InstructionSetButtonState.
 */
#include "debug/qt/ISet.h"

#include <QFile>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "common/qt/ListClick.h"

namespace veltrane {

TISetDlg::TISetDlg(QWidget* parent) : QDialog(parent) {
  setObjectName("TISetDlg");
  setWindowTitle("Instruction sets");
  list_ = new QListWidget;
  list_->setObjectName("IList");
  list_->setMinimumWidth(360);
  OnListClick(list_, [this](int) { UpdateButtons(); });

  auto button = [this](const char* name, const char* caption, void (TISetDlg::*click)()) {
    auto* b = new QPushButton(caption);
    b->setObjectName(name);
    // Push buttons in a QDialog are auto-default unless told otherwise, so Enter on a focused
    // "Add..." would press it; this keeps Enter for OK.
    b->setAutoDefault(false);
    if (click != nullptr) connect(b, &QPushButton::clicked, this, click);
    return b;
  };
  add_ = button("ISetAdd", "Add...", &TISetDlg::ISetAddClick);
  delete_ = button("ISetDelete", "Delete", &TISetDlg::ISetDeleteClick);
  up_ = button("ISetUp", "Move up", &TISetDlg::ISetUpClick);
  down_ = button("ISetDown", "Move down", &TISetDlg::ISetDownClick);
  QPushButton* ok = button("ISetOK", "OK", nullptr);
  QPushButton* cancel = button("ISetCancel", "Cancel", nullptr);
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

  auto* buttons = new QVBoxLayout;
  for (QPushButton* b : {add_, delete_, up_, down_}) buttons->addWidget(b);
  buttons->addStretch(1);
  buttons->addWidget(ok);
  buttons->addWidget(cancel);
  auto* layout = new QHBoxLayout(this);
  layout->addWidget(list_, 1);
  layout->addLayout(buttons);

  chooser_ = [this] {
    auto* open = new QFileDialog(this, "Instruction set selection");
    open->setObjectName("ISetOpen");
    open->setFileMode(QFileDialog::ExistingFile);
    const QString file = open->exec() == QDialog::Accepted ? open->selectedFiles().value(0) : QString();
    // The file dialog is a child of this one and would otherwise stay until this one is destroyed,
    // one more for each Add.
    open->deleteLater();
    return file;
  };
}

bool TISetDlg::Edit(InstructionSetFiles& files) {
  list_->clear();
  for (const std::string& file : files) list_->addItem(QFile::decodeName(QByteArray::fromStdString(file)));
  list_->setCurrentRow(-1);
  UpdateButtons();
  if (exec() != QDialog::Accepted) return false;
  // Cancel has returned by now, so the caller's list is emptied only when it is about to be
  // refilled.
  files.clear();
  for (int row = 0; row < list_->count(); ++row) {
    files.push_back(QFile::encodeName(list_->item(row)->text()).toStdString());
  }
  return true;
}

void TISetDlg::UpdateButtons() {
  const InstructionSetButtons state = InstructionSetButtonState(list_->count(), list_->currentRow());
  if (state.selected != list_->currentRow()) list_->setCurrentRow(state.selected);
  add_->setEnabled(state.add);
  delete_->setEnabled(state.remove);
  up_->setEnabled(state.moveUp);
  down_->setEnabled(state.moveDown);
}

void TISetDlg::ISetAddClick() {
  if (list_->count() < kInstructionSetCount) {
    const QString file = chooser_();
    if (!file.isEmpty()) list_->addItem(file);
  }
  UpdateButtons();
}

void TISetDlg::ISetDeleteClick() {
  // takeItem hands ownership to the caller, hence the delete; with no current row it gives null,
  // which delete ignores.
  delete list_->takeItem(list_->currentRow());
  // As the list leaves no entry selected, the first one will be.
  list_->setCurrentRow(-1);
  UpdateButtons();
}

void TISetDlg::ISetUpClick() { Move(-1); }
void TISetDlg::ISetDownClick() { Move(1); }

void TISetDlg::Move(int by) {
  const int row = list_->currentRow();
  const int to = row + by;
  if (row >= 0 && to >= 0 && to < list_->count()) {
    // The item is taken out before the insert, so `to` counts in the shortened list: moving row 0
    // of three down inserts at 1 of the remaining two, between them.
    list_->insertItem(to, list_->takeItem(row));
    list_->setCurrentRow(to);
  }
  UpdateButtons();
}

}  // namespace veltrane
