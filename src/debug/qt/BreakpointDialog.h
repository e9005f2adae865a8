#pragma once

#include <QString>
#include <functional>
#include <optional>

#include "debug/HitRule.h"

class QWidget;

namespace veltrane {

// What "Breakpoint properties..." edits of one breakpoint.
struct BreakpointProperties {
  QString condition;  // blank: every pass
  HitRule rule;
  QString log;  // blank: the breakpoint stops
};

using PropertiesBox = std::function<std::optional<BreakpointProperties>(const BreakpointProperties& current)>;

// The modal "Breakpoint properties" dialog; nothing when cancelled.
std::optional<BreakpointProperties> AskBreakpointProperties(QWidget* parent,
                                                            const BreakpointProperties& current);

// "every hit", "hit 3 only", "from hit 3 on", "every 3rd hit".
QString HitRuleText(const HitRule& rule);

}  // namespace veltrane
