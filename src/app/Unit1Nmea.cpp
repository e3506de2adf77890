// The NMEA search: listens on every usable port at six rates for NMEA sentences.
#include "app/Unit1.h"

std::string RxText;
std::int32_t SentenceCount = 0;
bool NmeaFound = false;

void TfmMainform::FindNmeaGps() {}

void TfmMainform::cp1DataAvail(ui::TObject*, std::int32_t) {}
