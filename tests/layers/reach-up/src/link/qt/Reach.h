// A link header that reaches up: every include below but <QObject>, <vector>
// and "link/Bridge.h" is a fault the layer check must name.
#pragma once

#include <QObject>
#include <vector>

#include "link/Bridge.h"
#include "SimBridge.h"
#include <Monitor.h>
#include "pages/PageReaders.h"
