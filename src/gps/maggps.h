// The version exchange with a Magellan receiver over the window's serial port.
#pragma once

#include <string>

class TCommPort;

// The port the exchange talks through; the window hands it its own when it is created.
void SetMagellanPort(TCommPort* port);
