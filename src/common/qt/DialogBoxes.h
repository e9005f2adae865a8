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

// The folder the tool's file dialogs open in: the one in which the user last
// chose a file, in any of them.
class DialogFolder {
 public:
  const QString& path() const { return path_; }
  void SetPath(QString path) { path_ = std::move(path); }
  // After a choice: the folder of `file` is where the next dialog opens.
  void Remember(const QString& file);

 private:
  QString path_;
};

// One file dialog of the tool, by its object name.
struct FileQuestion {
  enum Kind { kOpen, kSave };
  Kind kind = kOpen;
  const char* name = "";
  QString caption;
  QString filter;    // empty: every file
  QString proposed;  // a file name; a relative one lies in the folder
};

// Asks for a file in the tool's own file dialog, modal over `parent`,
// opening in `folder` (when given) and remembering there the folder of the
// file chosen. Empty on Cancel.
QString AskFileName(QWidget* parent, DialogFolder* folder, const FileQuestion& question);

// Qt's own dialogs, modal over `window`; the file dialogs open in `folder`
// when one is given.
DialogBoxes WindowBoxes(QWidget* window, DialogFolder* folder = nullptr);

}  // namespace veltrane
