// "Find GPS" for Garmin end to end (filled in below).
#include <gtest/gtest.h>
