#pragma once

#include <QDialog>
#include <functional>

#include "link/Channel.h"
#include "link/Settings.h"
#include "ops/Autorun.h"

class QPushButton;

namespace veltrane {

class AutorunGridModel;
class StringGrid;

// "Autorun": the autorun table of the first core's flash in the grid
// AutoGrid, edited in place. OK, after a confirmation, erases the table's
// sector and programs it with the grid's rows, then reads it back to check.
class TAutoForm final : public QDialog {
  Q_OBJECT

 public:
  // A message box with Yes and No: caption, text; true for Yes.
  using ConfirmBox = std::function<bool(const QString&, const QString&)>;
  // A message box with an OK button: caption, text.
  using MessageBox = std::function<void(const QString&, const QString&)>;

  // `selectors` name the flash objects; they may change between showings.
  TAutoForm(Channel& channel, const SystemSelectors& selectors, QWidget* parent = nullptr);
  ~TAutoForm() override;

  // Reads the table and shows the editor modally.
  void Edit();
  // Tests answer the boxes themselves.
  void SetConfirmBox(ConfirmBox box) { confirmBox_ = std::move(box); }
  void SetMessageBox(MessageBox box) { messageBox_ = std::move(box); }

  void FormShow();
  void OkBtnClick();
  void AutoGridDblClick(const QModelIndex& index);

 protected:
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void FormResize();

  Channel& channel_;
  const SystemSelectors& selectors_;
  AutorunGridModel* model_ = nullptr;
  StringGrid* grid_ = nullptr;
  QPushButton* okBtn_ = nullptr;
  QPushButton* cancelBtn_ = nullptr;
  // False when the table shown is not the whole of the flash's: it is then
  // never written back.
  bool readWhole_ = true;
  ConfirmBox confirmBox_;
  MessageBox messageBox_;
};

}  // namespace veltrane
