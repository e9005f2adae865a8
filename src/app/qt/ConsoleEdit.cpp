#include "app/qt/ConsoleEdit.h"

#include <QKeyEvent>

namespace veltrane {

namespace {

// The byte a key sends to the monitor; 0 when the key is not for the target.
char TypedByte(const QKeyEvent& event) {
  switch (event.key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
      return '\r';
    case Qt::Key_Backspace:
      return 0x08;
    default:
      break;
  }
  if (event.modifiers() & (Qt::ControlModifier | Qt::MetaModifier)) return 0;
  const QString text = event.text();
  if (text.size() != 1) return 0;
  const QChar c = text.front();
  if (c.unicode() < 0x20 || c.unicode() == 0x7F || c.unicode() > 0xFF) return 0;
  return static_cast<char>(c.unicode());
}

}  // namespace

ConsoleEdit::ConsoleEdit(QWidget* parent) : QTextEdit(parent) {
  setReadOnly(true);
  setAcceptRichText(true);
  setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  setFocusPolicy(Qt::StrongFocus);
}

void ConsoleEdit::keyPressEvent(QKeyEvent* event) {
  const char byte = TypedByte(*event);
  if (byte == 0) {
    QTextEdit::keyPressEvent(event);
    return;
  }
  event->accept();
  emit KeyTyped(byte);
}

}  // namespace veltrane
