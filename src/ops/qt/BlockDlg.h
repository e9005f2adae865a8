#pragma once

#include <QDialog>
#include <optional>
#include <string>

class QLineEdit;

namespace veltrane {

// What "Block parameters" holds when OK closes it, as typed.
struct BlockParameters {
  std::string address;  // hexadecimal, up to 64 bits
  std::string length;   // decimal
};

// "Block parameters": the physical start address and length of a block to
// save. Created once; it shows what the user left in it last time.
class TBlockDlg final : public QDialog {
  Q_OBJECT

 public:
  explicit TBlockDlg(QWidget* parent = nullptr);

  // Shows the dialog modally; the texts on OK, nothing on Cancel.
  std::optional<BlockParameters> Ask();

 private:
  QLineEdit* addressEdit_ = nullptr;
  QLineEdit* lengthEdit_ = nullptr;
};

}  // namespace veltrane
