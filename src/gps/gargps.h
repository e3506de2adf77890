// Garmin's packet protocol over the window's serial port and over USB.
#pragma once

#include <string>

class TCommPort;

// The port the serial link talks through; the window hands it its own when it is created.
void SetGarminPort(TCommPort* port);
