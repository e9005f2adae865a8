#pragma once

#include <QTextEdit>

namespace veltrane {

// The console MainEdit: a terminal on the monitor. Read-only text in the
// system's fixed-pitch font whose typed keys go to the target as Windows-1251
// bytes and control bytes. Navigation and selection keys keep working;
// Ctrl+Shift+C copies and Ctrl+Shift+V pastes, as in a terminal.
class ConsoleEdit final : public QTextEdit {
  Q_OBJECT

 public:
  explicit ConsoleEdit(QWidget* parent = nullptr);

  // The clipboard's text typed to the target, key by key (PastedKeys).
  void PasteAsKeys();

 signals:
  // One byte for the monitor: CR for Enter, 0x08 for Backspace, 0x1B for Esc,
  // 0x09 for Tab, 0x01-0x1A for Ctrl+A to Ctrl+Z, or a printable character's
  // Windows-1251 byte.
  void KeyTyped(char c);

 protected:
  bool event(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
};

}  // namespace veltrane
