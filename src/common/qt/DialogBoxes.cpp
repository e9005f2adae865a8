/*
 * Supplies the modal boxes as callbacks bound to one window. Text questions, plain or hidden, go
 * through AskText, and file questions through AskFileName, which reads the shared DialogFolder
 * before it opens and updates it after a choice. WindowBoxes only binds these and the message
 * boxes to the window and the folder.
 */
#include "common/qt/DialogBoxes.h"

#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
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

// Returns nothing on Cancel, which keeps it apart from an empty text confirmed with OK.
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
  // The margins are taken off because the layout adds them around the label: a caption of 200
  // pixels wants 360, so margins of 11 on each side leave 338 for the label. A dialog without a
  // layout counts as having none.
  if (auto* label = dialog.findChild<QLabel*>()) {
    const QMargins margins = dialog.layout() != nullptr ? dialog.layout()->contentsMargins() : QMargins();
    label->setMinimumWidth(wanted - margins.left() - margins.right());
  }
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  return dialog.textValue();
}

}  // namespace

// An empty name keeps the folder as it was. The file need not exist, as only its path is worked
// out.
void DialogFolder::Remember(const QString& file) {
  if (!file.isEmpty()) path_ = QFileInfo(file).absolutePath();
}

QString AskFileName(QWidget* parent, DialogFolder* folder, const FileQuestion& question) {
  QFileDialog dialog(parent, question.caption, QString(), question.filter);
  dialog.setObjectName(question.name);
  // The tool's own dialog, so that it looks and behaves the same everywhere.
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  const bool save = question.kind == FileQuestion::kSave;
  dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  // Saving may name a new file; opening accepts only one that exists.
  dialog.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
  // Set before the proposed file is selected, so that a relative name is taken in this folder.
  if (folder != nullptr && !folder->path().isEmpty()) dialog.setDirectory(folder->path());
  if (!question.proposed.isEmpty()) dialog.selectFile(question.proposed);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
  const QString chosen = dialog.selectedFiles().front();
  // Reached only after an accepted choice, so Cancel leaves the folder alone.
  if (folder != nullptr) folder->Remember(chosen);
  return chosen;
}

// The callbacks keep the plain pointers, so the window and the folder must outlive their use. One
// folder serves both file boxes: a file opened in one place moves where the next save starts.
DialogBoxes WindowBoxes(QWidget* window, DialogFolder* folder) {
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
  boxes.openFile = [window, folder](const QString& caption) {
    return AskFileName(window, folder, {FileQuestion::kOpen, "OpnDlg", caption, {}, {}});
  };
  boxes.save = [window, folder](const QString& caption, const QString& proposed) -> std::optional<QString> {
    const QString chosen =
        AskFileName(window, folder, {FileQuestion::kSave, "SaveDialog", caption, {}, proposed});
    // AskFileName reports Cancel as an empty name; this box's callers expect no value instead.
    if (chosen.isEmpty()) return std::nullopt;
    return chosen;
  };
  boxes.confirm = [window](const QString& caption, const QString& text) {
    // Any result but Yes counts as a refusal, closing the box included.
    return QMessageBox::question(window, caption, text, QMessageBox::Yes | QMessageBox::No) ==
           QMessageBox::Yes;
  };
  boxes.secret = [window](const QString& caption, const QString& prompt) {
    return AskText(window, caption, prompt, QString(), QLineEdit::Password);
  };
  return boxes;
}

}  // namespace veltrane
