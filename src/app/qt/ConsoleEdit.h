#pragma once

#include <QTextEdit>

namespace veltrane {

// The console MainEdit: read-only rich text whose typed keys go to the target
// instead of the text. Navigation and selection keys keep working.
class ConsoleEdit final : public QTextEdit {
  Q_OBJECT

 public:
  explicit ConsoleEdit(QWidget* parent = nullptr);

 signals:
  // One byte for the monitor: CR for Enter, 0x08 for Backspace, or a printable
  // Latin-1 character.
  void KeyTyped(char c);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
};

}  // namespace veltrane
