/*
 * Asks for a search in a modal dialog and hands the answer back as a FindRequest. The widgets are
 * built once and reused: Ask fills them from the caller's last request, runs the dialog and reads
 * them after it is accepted. Combo indexes and FindKind values are cast to each other, so both
 * must keep the same order.
 */
#include "objview/qt/FindDlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QLineEdit>

#include "common/qt/DialogButtons.h"

namespace veltrane {

TFindDlg::TFindDlg(QWidget* parent) : QDialog(parent) {
  setObjectName("TFindDlg");
  setWindowTitle("Find");
  kindBox_ = new QComboBox;
  kindBox_->setObjectName("FindKind");
  // In the order FindKind numbers them.
  kindBox_->addItems({"Hex bytes", "Text", "Value"});
  findEdit_ = new QLineEdit;
  findEdit_->setObjectName("FindEdit");
  caseBox_ = new QCheckBox("Ignore case");
  caseBox_->setObjectName("CaseBox");
  connect(kindBox_, &QComboBox::currentIndexChanged, this, [this] { KindChanged(); });

  auto* fields = new QFormLayout;
  fields->addRow("Find:", kindBox_);
  fields->addRow("Pattern:", findEdit_);
  fields->addRow(QString(), caseBox_);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(fields);
  layout->addLayout(OkCancelButtons(*this));
}

// Ignoring case applies to text; for the other kinds the box is greyed but keeps its mark, which
// still goes into the request.
void TFindDlg::KindChanged() {
  caseBox_->setEnabled(kindBox_->currentIndex() == static_cast<int>(FindKind::kText));
}

std::optional<FindRequest> TFindDlg::Ask(const FindRequest& last, ValueType pageType) {
  kindBox_->setItemText(static_cast<int>(FindKind::kValue),
                        QString("Value (%1)").arg(QString::fromLatin1(InfoOf(pageType).caption)));
  kindBox_->setCurrentIndex(static_cast<int>(last.kind));
  findEdit_->setText(QString::fromStdString(last.text));
  findEdit_->selectAll();
  findEdit_->setFocus();
  caseBox_->setChecked(last.ignoreCase);
  // setCurrentIndex signals nothing when the index stays the same, so the box is brought in line
  // here.
  KindChanged();
  if (exec() != QDialog::Accepted) return std::nullopt;
  FindRequest request;
  request.kind = static_cast<FindKind>(kindBox_->currentIndex());
  request.text = findEdit_->text().toStdString();
  request.ignoreCase = caseBox_->isChecked();
  request.type = pageType;
  return request;
}

}  // namespace veltrane
