#pragma once

#include <QDialog>
#include <optional>

#include "objview/ObjectFind.h"

class QCheckBox;
class QComboBox;
class QLineEdit;

namespace veltrane {

// "Find" in the object viewer: what to look for (hex bytes with ?? for any
// byte, Windows-1251 text, or a value of the page's type) and the text.
class TFindDlg final : public QDialog {
  Q_OBJECT

 public:
  explicit TFindDlg(QWidget* parent = nullptr);

  // Opens on the last request, its value kind named after the page's type;
  // none on Cancel.
  std::optional<FindRequest> Ask(const FindRequest& last, ValueType pageType);

 private:
  void KindChanged();

  QComboBox* kindBox_ = nullptr;
  QLineEdit* findEdit_ = nullptr;
  QCheckBox* caseBox_ = nullptr;
};

}  // namespace veltrane
