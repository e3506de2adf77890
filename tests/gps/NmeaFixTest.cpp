// The fix status read from NMEA sentences: fix or none, how many satellites, HDOP and time,
// from GP and GN talkers of NMEA 2.x to 4.1, and nothing from what does not check out.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "ReceiverBytes.h"
#include "app/commands/Report.h"
#include "gps/NmeaFix.h"

namespace {

std::string S(const std::string& body) { return testsupport::Sentence(body); }

// Every text gets a fresh reader, so no case inherits a fix from the one before. Going through
// FixText pins the wording together with the reading.
std::string Line(const std::string& heard) {
    TNmeaFixReader reader;
    reader.Text(heard);
    return FixText(reader.Fix());
}

// Binary mode keeps the line ends as captured. A file that cannot be opened gives an empty string,
// not an error.
std::string Capture(const std::string& name) {
    std::ifstream in(std::string(QUORVANE_CAPTURES) + "/" + name, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

// GGA takes precedence over GSA for the satellites used and HDOP: in the 3D GPS case GSA lists
// five satellites and 1.3, but the line says 8 and 0.9. GSA supplies 2D or 3D, so without it a fix
// is just "yes".
TEST(NmeaFix, TheLineSaysWhatTheSentencesSay) {
    // Satellites seen are summed over systems but not over signals. In the NMEA 4.1 case GPS
    // reports 10 and then 8 for another signal, GLONASS 6 and Galileo 5, which gives 10 + 6 + 5 =
    // 21. Satellites used from GSA alone add up over its sentences, 3 + 2 = 5, and HDOP is the
    // middle of the three dilution values.
    struct Case {
        const char* what;
        std::string heard;
        std::string line;
    } cases[] = {
        {"no fix yet, satellites in view",
         S("GPGGA,123456.00,,,,,0,00,,,M,,M,,") + S("GPGSA,A,1,,,,,,,,,,,,,,,") +
             S("GPGSV,2,1,07,02,10,045,,05,33,120,21,12,05,300,,13,61,077,18") +
             S("GPRMC,123456.00,V,,,,,,,161226,,,N"),
         "Fix: none yet - 0 satellites used, 7 seen, UTC 12:34:56"},
        {"a 3D fix of a GP receiver",
         S("GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,") +
             S("GPGSA,A,3,04,05,,09,12,,,24,,,,,2.5,1.3,2.1") +
             S("GPGSV,3,1,11,03,03,111,00,04,15,270,00,06,01,010,00,13,06,292,00") +
             S("GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W"),
         "Fix: 3D (GPS) - 8 satellites used, 11 seen, HDOP 0.9, UTC 12:35:19"},
        {"a GN receiver of NMEA 4.1: systems in GSA, signals in GSV",
         S("GNGGA,235959.00,4807.038,N,01131.000,E,2,12,0.7,545.4,M,46.9,M,,") +
             S("GNGSA,A,3,02,05,12,13,15,,,,,,,,1.2,0.7,1.0,1") +
             S("GNGSA,A,3,66,67,81,,,,,,,,,,1.2,0.7,1.0,2") +
             S("GPGSV,3,1,10,02,10,045,30,05,33,120,21,12,05,300,22,13,61,077,18,1") +
             S("GPGSV,2,1,08,02,10,045,30,05,33,120,21,12,05,300,22,13,61,077,18,8") +
             S("GLGSV,2,1,06,66,10,045,30,67,33,120,21,81,05,300,22,82,61,077,18,1") +
             S("GAGSV,2,1,05,01,10,045,30,03,33,120,21,05,05,300,22,07,61,077,18,7"),
         "Fix: 3D (DGPS) - 12 satellites used, 21 seen, HDOP 0.7, UTC 23:59:59"},
        {"GSA alone counts the satellites used",
         S("GNGSA,A,2,02,05,12,,,,,,,,,,3.1,2.0,2.4,1") + S("GNGSA,A,2,66,67,,,,,,,,,,,3.1,2.0,2.4,2"),
         "Fix: 2D - 5 satellites used, HDOP 2.0"},
        {"RMC alone, with its mode", S("GPRMC,010203,A,4807.038,N,01131.000,E,0.0,0.0,010120,,,D"),
         "Fix: yes (DGPS) - UTC 01:02:03"},
        {"other talkers and types say nothing",
         S("GLGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,") + S("PGRME,15.0,M,45.0,M,25.0,M"),
         "Fix: not known - no GGA, GSA, GSV or RMC sentence with a valid checksum heard"},
        {"bad and missing checksums",
         "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*48\r\n"
         "$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W\r\n",
         "Fix: not known - no GGA, GSA, GSV or RMC sentence with a valid checksum heard"},
        {"fields that are not numbers are left out",
         S("GPGGA,12:34:56,4807.038,N,01131.000,E,1,eight,0.9[7m,545.4,M,46.9,M,,"),
         "Fix: yes (GPS)"},
        {"a sentence cut short by the next one",
         "$GPGGA,123519,4807.038,N,0113" + S("GPGGA,000001,,,,,0,03,,,M,,M,,"),
         "Fix: none yet - 3 satellites used, UTC 00:00:01"},
        {"later sentences win", S("GPGGA,100000,,,,,0,00,,,M,,M,,") +
             S("GPGGA,100001,4807.038,N,01131.000,E,1,04,2.5,545.4,M,46.9,M,,"),
         "Fix: yes (GPS) - 4 satellites used, HDOP 2.5, UTC 10:00:01"},
    };
    // A rejected field costs only itself: with time, count and HDOP unreadable, the quality still
    // gives "yes (GPS)". A new '$' drops the unfinished sentence before it, so the cut-short case
    // reports the second sentence's time and count.
    for (const auto& c : cases) EXPECT_EQ(Line(c.heard), c.line) << c.what;
}

TEST(NmeaFix, RealCapturesGiveAStatus) {
    // A search limited to position 0 is a prefix test: it asks for a status line, whatever the
    // status.
    EXPECT_EQ(Line(Capture("GPSmap-76S.log")).rfind("Fix: ", 0), 0u);
    TNmeaFixReader gn;
    gn.Text(Capture("bu353-glonass.log"));
    const TNmeaFix fix = gn.Fix();
    EXPECT_TRUE(fix.heard);
    EXPECT_NE(fix.state, TNmeaFix::State::Unknown);
    // In the cases above a seen count appears only where GSV was heard, so this also shows that
    // GSV sentences of the capture were read.
    EXPECT_GT(fix.seen, 0);
}

}  // namespace
