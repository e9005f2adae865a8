#include "app/qt/ConsoleEdit.h"

#include <QClipboard>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QKeyEvent>
#include <cmath>
#include <optional>

#include "common/Cp1251.h"
#include "session/ConsoleText.h"

namespace veltrane {

namespace {

enum class KeyUse { kForTheTarget, kCopy, kPaste, kNotSent, kForTheEdit };

struct TypedKey {
  KeyUse use = KeyUse::kForTheEdit;
  char byte = 0;
};

// What a key does in the console: the byte it sends to the monitor, as a
// terminal sends it, or a copy, or what the text edit does with it.
TypedKey TypeKey(const QKeyEvent& event, bool hasSelection) {
  const Qt::KeyboardModifiers modifiers = event.modifiers() & ~Qt::KeypadModifier;
  const int key = event.key();
  switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
      return {KeyUse::kForTheTarget, '\r'};
    case Qt::Key_Backspace:
      return {KeyUse::kForTheTarget, 0x08};
    case Qt::Key_Escape:
      return {KeyUse::kForTheTarget, 0x1B};
    case Qt::Key_Tab:
      return {KeyUse::kForTheTarget, 0x09};
    default:
      break;
  }
  if (modifiers & Qt::ControlModifier) {
    if (key == Qt::Key_C && ((modifiers & Qt::ShiftModifier) || hasSelection)) return {KeyUse::kCopy};
    if (key == Qt::Key_V && (modifiers & Qt::ShiftModifier)) return {KeyUse::kPaste};
    if (key >= Qt::Key_A && key <= Qt::Key_Z && !(modifiers & (Qt::AltModifier | Qt::MetaModifier))) {
      return {KeyUse::kForTheTarget, static_cast<char>(key - Qt::Key_A + 1)};
    }
    return {};
  }
  const QString text = event.text();
  if (text.size() != 1 || text.front().unicode() < 0x20 || text.front().unicode() == 0x7F) return {};
  const std::optional<uint8_t> byte = UnicodeToCp1251(text.front().unicode());
  if (!byte) return {KeyUse::kNotSent};
  return {KeyUse::kForTheTarget, static_cast<char>(*byte)};
}

// Whether the monitor's columns line up in `font`: narrow and wide letters
// take the same room. What the font calls itself is not asked: some fonts
// whose glyphs are all one width do not say they are fixed pitch.
bool GlyphsEqualWidth(const QFont& font) {
  const QFontMetricsF metrics(font);
  return std::abs(metrics.horizontalAdvance("iiii") - metrics.horizontalAdvance("WWWW")) < 0.01;
}

// The system's fixed font when its glyphs really are equal width, else the
// first family that has them, at the same size.
QFont ConsoleFont() {
  const QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  if (GlyphsEqualWidth(fixed)) return fixed;
  QStringList families = {"monospace", "DejaVu Sans Mono", "Noto Sans Mono", "Liberation Mono", "Courier New"};
  for (const QString& family : QFontDatabase::families()) {
    if (QFontDatabase::isFixedPitch(family)) families << family;
  }
  for (const QString& family : families) {
    QFont font(family);
    font.setPointSizeF(fixed.pointSizeF());
    font.setStyleHint(QFont::TypeWriter);
    if (GlyphsEqualWidth(font)) return font;
  }
  return fixed;
}

}  // namespace

ConsoleEdit::ConsoleEdit(QWidget* parent) : QTextEdit(parent) {
  setReadOnly(true);
  setAcceptRichText(true);
  setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  setFocusPolicy(Qt::StrongFocus);
  // The monitor aligns its answers in columns.
  setFont(ConsoleFont());
}

void ConsoleEdit::PasteAsKeys() {
  if (!isEnabled()) return;
  for (const char key : PastedKeys(QGuiApplication::clipboard()->text().toStdU32String())) emit KeyTyped(key);
}

bool ConsoleEdit::event(QEvent* event) {
  // Tab is a byte for the monitor here, not a move to the next widget.
  if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Tab) {
    keyPressEvent(static_cast<QKeyEvent*>(event));
    return true;
  }
  return QTextEdit::event(event);
}

void ConsoleEdit::keyPressEvent(QKeyEvent* event) {
  const TypedKey typed = TypeKey(*event, textCursor().hasSelection());
  switch (typed.use) {
    case KeyUse::kForTheEdit:
      QTextEdit::keyPressEvent(event);
      return;
    case KeyUse::kCopy:
      copy();
      break;
    case KeyUse::kPaste:
      PasteAsKeys();
      break;
    case KeyUse::kForTheTarget:
      emit KeyTyped(typed.byte);
      break;
    case KeyUse::kNotSent:
      break;
  }
  event->accept();
}

}  // namespace veltrane
