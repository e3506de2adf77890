// The Garmin searches of the main window's unit.
#include "app/Unit1.h"

bool FindGarminUsb() { return false; }

bool FindGarminSerial() { return false; }
