#pragma once

#include <QString>
#include <functional>
#include <optional>

class QWidget;

namespace veltrane {

// The modal boxes through which a window's operations ask the user and tell
// him. Tests put boxes of their own in place of each.
struct DialogBoxes {
  // An input box: caption, prompt, initial text; none on Cancel.
  using InputBox = std::function<std::optional<QString>(const QString&, const QString&, const QString&)>;
  // A message box with an OK button: caption, text.
  using MessageBox = std::function<void(const QString&, const QString&)>;
  // An error dialog: the text of what failed.
  using ErrorBox = std::function<void(const QString&)>;
  // The open dialog OpnDlg: caption; the chosen file, empty on Cancel.
  using OpenFileBox = std::function<QString(const QString&)>;
  // A save dialog: caption, file proposed; none on Cancel.
  using SaveDialog = std::function<std::optional<QString>(const QString&, const QString&)>;
  // A confirmation box with Yes and No: caption, text; true for Yes.
  using ConfirmBox = std::function<bool(const QString&, const QString&)>;
  // An input box whose text is hidden as it is typed: caption, prompt; none on Cancel.
  using SecretBox = std::function<std::optional<QString>(const QString&, const QString&)>;

  InputBox input;
  MessageBox message;
  ErrorBox error;
  OpenFileBox openFile;
  SaveDialog save;
  ConfirmBox confirm;
  SecretBox secret;
};

// Qt's own dialogs, modal over `window`.
DialogBoxes WindowBoxes(QWidget* window);

}  // namespace veltrane
