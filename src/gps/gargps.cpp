#include "gps/gargps.h"

namespace {
TCommPort* garPort = nullptr;
}

void SetGarminPort(TCommPort* port) { garPort = port; }
