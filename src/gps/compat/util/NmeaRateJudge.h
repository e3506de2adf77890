// The rate judge moved to gps/NmeaRateJudge.h; this name serves includes not yet switched.
#pragma once
#include "gps/NmeaRateJudge.h"
