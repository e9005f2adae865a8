#pragma once

#include "debug/Condition.h"
#include "debug/DebugSession.h"
#include "link/Channel.h"

namespace veltrane {

// The values a breakpoint's condition and log text read: registers as the
// register panes show them, from the session's context image, and typed
// memory of the process's objects, one read each over the session's route.
ValueSource SessionValues(const DebugSession& session, Channel& channel);

}  // namespace veltrane
