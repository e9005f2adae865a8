#include "common/qt/DialogBoxes.h"

#include <QApplication>
#include <QFileDialog>
#include <QFontMetrics>
#include <QInputDialog>
#include <QLabel>
#include <QLayout>
#include <QMessageBox>

namespace veltrane {

namespace {

// Room a title bar takes beside its caption: the window's icon and its
// buttons.
constexpr int kTitleBarControls = 160;

std::optional<QString> AskText(QWidget* parent, const QString& caption, const QString& prompt,
                               const QString& text, QLineEdit::EchoMode echo) {
  QInputDialog dialog(parent);
  dialog.setObjectName("InputBox");
  dialog.setWindowTitle(caption);
  dialog.setLabelText(prompt);
  dialog.setTextEchoMode(echo);
  dialog.setTextValue(text);
  // Sized to its prompt alone, the box is narrower than a long caption,
  // which the title bar then cuts ("Run pr...parameter").
  // The box's layout sizes it from its contents, so the room goes to the
  // prompt's label.
  const int wanted =
      QFontMetrics(QApplication::font("QWorkspaceTitleBar")).horizontalAdvance(caption) + kTitleBarControls;
  if (auto* label = dialog.findChild<QLabel*>()) {
    const QMargins margins = dialog.layout() != nullptr ? dialog.layout()->contentsMargins() : QMargins();
    label->setMinimumWidth(wanted - margins.left() - margins.right());
  }
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  return dialog.textValue();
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
