#include "common/qt/DialogBoxes.h"

#include <QFileDialog>
#include <QFileInfo>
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
  dialog.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
  if (folder != nullptr && !folder->path().isEmpty()) dialog.setDirectory(folder->path());
  if (!question.proposed.isEmpty()) dialog.selectFile(question.proposed);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
  const QString chosen = dialog.selectedFiles().front();
  if (folder != nullptr) folder->Remember(chosen);
  return chosen;
}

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
  boxes.openFile = [window, folder] {
    return AskFileName(window, folder, {FileQuestion::kOpen, "OpnDlg", {}, {}, {}});
  };
  boxes.save = [window, folder](const QString& caption, const QString& proposed) -> std::optional<QString> {
    const QString chosen =
        AskFileName(window, folder, {FileQuestion::kSave, "SaveDialog", caption, {}, proposed});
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
