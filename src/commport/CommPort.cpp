// Placeholder until the component lands.
#include "commport/CommPort.h"

const std::uint32_t BaudRateTable[15] = {110,   300,   600,   1200,   2400,   4800,   9600,  14400,
                                         19200, 38400, 56000, 57600, 115200, 128000, 256000};
const std::uint8_t DataBitsTable[5] = {4, 5, 6, 7, 8};
const std::uint8_t ParityTable[5] = {0, 1, 2, 3, 4};
const std::uint8_t StopBitsTable[3] = {0, 1, 2};
const char* const SErrorOpeningComPort = "Error opening com port";

TCommThread::TCommThread(TCustomCommPort* port)
    : ui::TThread(true), Port(port), PortHandle(port->PortHandle), PollInterval(100) {}
TCommThread::~TCommThread() = default;
void TStatusThread::Execute() {}
void TReadThread::Execute() {}
void TWriteThread::Execute() {}

TCustomCommPort::TCustomCommPort(ui::TComponent* owner) : ui::TComponent(owner) {}
TCustomCommPort::~TCustomCommPort() = default;
bool TCustomCommPort::Open() { return false; }
void TCustomCommPort::Close() {}
bool TCustomCommPort::Connected() const { return PortHandle != plat::INVALID_HANDLE_VALUE; }
bool TCustomCommPort::CharReady() const { return RxCount > 0; }
void TCustomCommPort::PurgeIn() {}
void TCustomCommPort::PurgeOut() {}
std::uint32_t TCustomCommPort::ReadBuf(void*, std::uint32_t) { return 0; }
std::int16_t TCustomCommPort::ReadChar() { return -1; }
std::uint32_t TCustomCommPort::WriteBuf(const void*, std::uint32_t) { return 0; }
std::uint32_t TCustomCommPort::WriteString(const std::string&) { return 0; }
void TCustomCommPort::SetBaudRate(cpTBaudRate v) { FBaudRate = v; }
void TCustomCommPort::SetDataBits(cpTDataBits v) { FDataBits = v; }
void TCustomCommPort::SetInBuffSize(std::uint32_t v) { FInBuffSize = v; }
void TCustomCommPort::SetParity(cpTParity v) { FParity = v; }
void TCustomCommPort::SetStopBits(cpTStopBits v) { FStopBits = v; }
void TCustomCommPort::SetOutBuffSize(std::uint32_t v) { FOutBuffSize = v; }
