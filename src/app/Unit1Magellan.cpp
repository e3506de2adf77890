// The Magellan searches of the main window's unit.
#include "app/Unit1.h"

bool TfmMainform::FindMagellanSerial() { return false; }

void FindMagellanUsb() {}

std::string DriveRoot(const std::string& text) { return text; }
