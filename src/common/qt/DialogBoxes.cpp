#include "common/qt/DialogBoxes.h"

#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>

namespace veltrane {

namespace {

std::optional<QString> AskText(QWidget* parent, const QString& caption, const QString& prompt,
                               const QString& text, QLineEdit::EchoMode echo) {
  bool ok = false;
  const QString answer = QInputDialog::getText(parent, caption, prompt, echo, text, &ok);
  if (!ok) return std::nullopt;
  return answer;
}

}  // namespace

DialogBoxes WindowBoxes(QWidget* window) {
  DialogBoxes boxes;
  boxes.input = [window](const QString& caption, const QString& prompt, const QString& text) {
    return AskText(window, caption, prompt, text, QLineEdit::Normal);
  };
  boxes.message = [window](const QString& caption, const QString& text) {
    QMessageBox::information(window, caption, text, QMessageBox::Ok);
  };
  boxes.error = [window](const QString& text) {
    QMessageBox::critical(window, "Error", text, QMessageBox::Ok);
  };
  boxes.openFile = [window](const QString& caption) {
    auto* open = new QFileDialog(window, caption);
    open->setObjectName("OpnDlg");
    open->setFileMode(QFileDialog::ExistingFile);
    const QString file = open->exec() == QDialog::Accepted ? open->selectedFiles().value(0) : QString();
    open->deleteLater();
    return file;
  };
  boxes.save = [window](const QString& caption, const QString& proposed) -> std::optional<QString> {
    const QString chosen = QFileDialog::getSaveFileName(window, caption, proposed);
    if (chosen.isEmpty()) return std::nullopt;
    return chosen;
  };
  boxes.confirm = [window](const QString& caption, const QString& text) {
    return QMessageBox::question(window, caption, text, QMessageBox::Yes | QMessageBox::No) ==
           QMessageBox::Yes;
  };
  boxes.secret = [window](const QString& caption, const QString& prompt) {
    return AskText(window, caption, prompt, QString(), QLineEdit::Password);
  };
  return boxes;
}

}  // namespace veltrane
