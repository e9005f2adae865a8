#pragma once

#include "app/MenuTable.h"
#include "link/Bridge.h"
