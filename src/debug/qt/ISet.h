#pragma once

#include <QDialog>
#include <functional>

#include "debug/InstructionSet.h"

class QListWidget;
class QPushButton;

namespace veltrane {

// "Instruction sets": the description files in list order, position n being
// instruction set n. OK stores the list; Cancel leaves it as it was.
class TISetDlg final : public QDialog {
  Q_OBJECT

 public:
  // The file the user picks in ISetOpen; empty when none.
  using FileChooser = std::function<QString()>;

  explicit TISetDlg(QWidget* parent = nullptr);

  // Shows the dialog modally on `files`; true (and `files` replaced) on OK.
  bool Edit(InstructionSetFiles& files);
  // Replaces the open dialog (tests answer it themselves).
  void SetFileChooser(FileChooser chooser) { chooser_ = std::move(chooser); }

  void ISetAddClick();
  void ISetDeleteClick();
  void ISetUpClick();
  void ISetDownClick();

 private:
  void Move(int by);
  void UpdateButtons();

  QListWidget* list_ = nullptr;
  QPushButton* add_ = nullptr;
  QPushButton* delete_ = nullptr;
  QPushButton* up_ = nullptr;
  QPushButton* down_ = nullptr;
  FileChooser chooser_;
};

}  // namespace veltrane
