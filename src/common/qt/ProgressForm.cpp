/*
 * Shows a running transfer in a small window and passes the user's wish to stop back to the loop
 * doing the work. Begin resets the state, SetRange sets the bounds and shows the window, Moved is
 * called for each piece, and Finish hides it. Cancel, Esc and the close button only set cancelled_
 * while running_ holds; the loop learns of it from Moved's result.
 */
#include "common/qt/ProgressForm.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace veltrane {

namespace {

// The bar counts in steps of its own: a range of bytes may exceed an int.
constexpr int kBarSteps = 10000;
// The byte and rate text changes at most this often; the bar every piece.
constexpr qint64 kTextIntervalMs = 100;

}  // namespace

TProgForm::TProgForm(QWidget* parent) : QDialog(parent) {
  setObjectName("TProgForm");
  setWindowTitle("Progress");
  setWindowModality(Qt::ApplicationModal);
  bar_ = new QProgressBar;
  bar_->setObjectName("ProgBar");
  bar_->setRange(0, kBarSteps);
  bar_->setTextVisible(false);
  text_ = new QLabel;
  text_->setObjectName("ProgText");
  cancel_ = new QPushButton("Cancel");
  cancel_->setObjectName("CancelBtn");
  // An auto-default button in a dialog would be pressed by Enter and stop the transfer.
  cancel_->setAutoDefault(false);
  connect(cancel_, &QPushButton::clicked, this, &TProgForm::reject);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(cancel_);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(bar_);
  layout->addWidget(text_);
  layout->addLayout(buttons);
  resize(360, sizeHint().height());
}

void TProgForm::Begin() {
  cancelled_ = false;
  running_ = true;
  textShownMs_ = -1;
  from_ = to_ = 0;
  bar_->setValue(0);
  text_->clear();
  clock_.start();
}

void TProgForm::Finish() {
  running_ = false;
  hide();
}

void TProgForm::SetRange(uint64_t from, uint64_t to) {
  from_ = from;
  to_ = to;
  textShownMs_ = -1;
  if (!isVisible()) show();
}

bool TProgForm::Moved(uint64_t position, uint64_t moved) {
  const uint64_t span = to_ > from_ ? to_ - from_ : 0;
  const uint64_t done = position > from_ ? position - from_ : 0;
  // Range 1000 to 3000 at position 1500 gives 500 * 10000 / 2000 = 2500, a quarter of the bar. An
  // empty range shows a full bar instead of dividing by zero.
  bar_->setValue(span == 0 ? kBarSteps : static_cast<int>(std::min(done, span) * kBarSteps / span));
  const qint64 now = clock_.elapsed();
  if (textShownMs_ < 0 || now - textShownMs_ >= kTextIntervalMs || position == to_) {
    textShownMs_ = now;
    ShowText(position, moved);
  }
  // Runs before cancelled_ is read, so a click handled here already stops this piece's caller.
  QCoreApplication::processEvents();
  return !cancelled_;
}

void TProgForm::ShowText(uint64_t position, uint64_t moved) {
  const double seconds = static_cast<double>(clock_.elapsed()) / 1000.0;
  const QString rate =
      seconds > 0 ? QString::number(static_cast<double>(moved) / 1024.0 / seconds, 'f', 1) : QString("-");
  text_->setText(QString("%1 of %2 bytes, %3 KB/s").arg(position).arg(to_).arg(rate));
}

void TProgForm::reject() {
  if (running_) {
    cancelled_ = true;
    return;
  }
  QDialog::reject();
}

void TProgForm::closeEvent(QCloseEvent* event) {
  if (running_) {
    cancelled_ = true;
    // An accepted close event would hide the window while the transfer still runs.
    event->ignore();
    return;
  }
  QDialog::closeEvent(event);
}

}  // namespace veltrane
