#include "gps/maggps.h"

namespace {
TCommPort* magPort = nullptr;
}

void SetMagellanPort(TCommPort* port) { magPort = port; }
