#pragma once

#include <QDialog>
#include <QHBoxLayout>
#include <QPushButton>

namespace veltrane {

// The "OK" (default) and "Cancel" buttons of a dialog, right-aligned, that
// accept and reject it.
inline QHBoxLayout* OkCancelButtons(QDialog& dialog) {
  auto* ok = new QPushButton("OK");
  ok->setObjectName("OKBtn");
  ok->setDefault(true);
  auto* cancel = new QPushButton("Cancel");
  cancel->setObjectName("CancelBtn");
  QObject::connect(ok, &QPushButton::clicked, &dialog, &QDialog::accept);
  QObject::connect(cancel, &QPushButton::clicked, &dialog, &QDialog::reject);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(ok);
  buttons->addWidget(cancel);
  return buttons;
}

}  // namespace veltrane
