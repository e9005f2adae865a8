#pragma once

#include <QDialog>
#include <QElapsedTimer>

#include "common/TransferProgress.h"

class QLabel;
class QProgressBar;
class QPushButton;

namespace veltrane {

// "Progress": shown without blocking while a long transfer or a search runs. While it
// is up it is the only window that takes input, so the events processed
// between two pieces move the bar and reach its Cancel button (or Esc) but
// start nothing else on the link.
class TProgForm final : public QDialog, public TransferProgress {
  Q_OBJECT

 public:
  explicit TProgForm(QWidget* parent = nullptr);

  // A new transfer: nothing cancelled, the rate counted from now.
  void Begin();
  // The transfer ended: the window closes.
  void Finish();
  bool cancelled() const { return cancelled_; }

  // TransferProgress: the first range shows the window.
  void SetRange(uint64_t from, uint64_t to) override;
  bool Moved(uint64_t position, uint64_t moved) override;

  // Esc and the window's close button stop the transfer, as Cancel does.
  void reject() override;

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void ShowText(uint64_t position, uint64_t moved);

  QProgressBar* bar_ = nullptr;
  QLabel* text_ = nullptr;
  QPushButton* cancel_ = nullptr;
  QElapsedTimer clock_;
  qint64 textShownMs_ = -1;
  uint64_t from_ = 0;
  uint64_t to_ = 0;
  bool cancelled_ = false;
  bool running_ = false;
};

}  // namespace veltrane
