/*
 * Shows a modal form for one breakpoint's condition, hit rule and log text, and words a hit rule
 * for display. AskBreakpointProperties fills the widgets from the current values, blocks in exec,
 * and builds a new value from them only on OK. The passed-in properties are never changed, so the
 * caller has to apply the result.
 */
#include "debug/qt/BreakpointDialog.h"

#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QSpinBox>

namespace veltrane {

namespace {
// In the order of the hit rule box.
constexpr HitRule::Kind kKinds[] = {HitRule::Kind::kEvery, HitRule::Kind::kOnly, HitRule::Kind::kFrom,
                                    HitRule::Kind::kEveryNth};
// Runs parallel to kKinds: the box index picks the kind on return, so both arrays must keep the
// same order and length.
const char* const kKindTexts[] = {"Stop on every hit", "Stop on hit N only", "Stop from hit N on",
                                  "Stop on every N-th hit"};
}  // namespace

QString HitRuleText(const HitRule& rule) {
  switch (rule.kind) {
    case HitRule::Kind::kEvery:
      return "every hit";
    case HitRule::Kind::kOnly:
      return QString("hit %1 only").arg(rule.n);
    case HitRule::Kind::kFrom:
      return QString("from hit %1 on").arg(rule.n);
    case HitRule::Kind::kEveryNth:
      return QString("every %1th hit").arg(rule.n);
  }
  return {};
}

std::optional<BreakpointProperties> AskBreakpointProperties(QWidget* parent,
                                                            const BreakpointProperties& current) {
  QDialog dialog(parent);
  dialog.setObjectName("BreakpointPropertiesDlg");
  dialog.setWindowTitle("Breakpoint properties");
  auto* condition = new QLineEdit(current.condition);
  condition->setObjectName("ConditionEdit");
  condition->setPlaceholderText("R1 == 2 && u32[003C:10] != 0");
  auto* kind = new QComboBox;
  kind->setObjectName("HitRuleBox");
  for (const char* text : kKindTexts) kind->addItem(text);
  for (int i = 0; i < 4; ++i) {
    if (kKinds[i] == current.rule.kind) kind->setCurrentIndex(i);
  }
  auto* n = new QSpinBox;
  n->setObjectName("HitCountEdit");
  // The range is set before the value, because a spin box clamps to its present range and starts
  // with a maximum of 99: an N of 500 would be cut.
  n->setRange(1, 1000000);
  // An N of 0, which a rule read from text can carry, is shown as 1.
  n->setValue(static_cast<int>(std::max<uint32_t>(current.rule.n, 1)));
  auto* log = new QLineEdit(current.log);
  log->setObjectName("LogEdit");
  log->setPlaceholderText("loop R1={R1} (blank: stop)");
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
  QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
  // The layout belongs to the dialog and hands it the widgets added as rows, so they are freed
  // together when the function returns.
  auto* form = new QFormLayout(&dialog);
  form->addRow("Condition:", condition);
  form->addRow("Hit rule:", kind);
  form->addRow("N:", n);
  form->addRow("Log and continue:", log);
  form->addRow(buttons);
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  // The widgets are still alive here, as the dialog goes only after the result is built. N is
  // returned for every kind, even "Stop on every hit".
  return BreakpointProperties{
      condition->text(), {kKinds[kind->currentIndex()], static_cast<uint32_t>(n->value())}, log->text()};
}

}  // namespace veltrane
