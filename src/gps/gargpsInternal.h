// What the files of the gargps unit share among themselves; not for other units.
#pragma once

#include <string>

#include "gps/gargps.h"

class TCommPort;

namespace gargps {

// The window's serial port, as handed over by SetGarminPort; may be null.
TCommPort* SerialPort();

// The serial link (gargpsSerial.cpp).
bool ReceiveSerialReply(const std::string& request);
// Waits until the acknowledgement sent last has left the port.
void LetSerialOutputLeave();

// The USB transfers (gargpsUsb.cpp).
void SendUsbPacket(const std::string& packet);
bool ReceiveUsbReply();

}  // namespace gargps
