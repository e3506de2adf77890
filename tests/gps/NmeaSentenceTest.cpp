// The one reading of a sentence's address and checksum, and the field layouts that let a
// sentence without a checksum be believed.
#include <gtest/gtest.h>

#include "gps/NmeaSentence.h"

namespace {

// Shape and checksum are judged apart. The second row ends in *48 where *47 would match, so it is
// still wellformed and its checksum is Wrong, while a lone digit after the star, a digit that
// isn't hex, a second star or a dollar sign inside the text spoils the shape itself.
TEST(NmeaSentence, AddressAndChecksum) {
    const struct {
        const char* text;
        bool wellformed;
        TNmeaChecksum checksum;
        // Talker and type are split only from a standard address: GNRMC gives GN and RMC. A
        // proprietary one such as PGRME leaves both empty and sets the flag instead.
        const char* talker;
        const char* type;
        bool proprietary;
    } cases[] = {
        {"$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47", true,
         TNmeaChecksum::Valid, "GP", "GGA", false},
        {"$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*48", true,
         TNmeaChecksum::Wrong, "GP", "GGA", false},
        {"$gpgga,1*47", false, TNmeaChecksum::Missing, "", "", false},
        {"$GNRMC,1,2", true, TNmeaChecksum::Missing, "GN", "RMC", false},
        {"$PGRME,15.0,M,45.0,M,25.0,M*1C", true, TNmeaChecksum::Valid, "", "", true},
        {"$PMTKCHN,1,2*4b", true, TNmeaChecksum::Wrong, "", "", true},
        {"$GPGGA,1*4", false, TNmeaChecksum::Missing, "", "", false},
        {"$GPGGA,1*4G", false, TNmeaChecksum::Missing, "", "", false},
        {"$GPGGA,1*2*00", false, TNmeaChecksum::Missing, "", "", false},
        {"$GPGGA,1$GPRMC*00", false, TNmeaChecksum::Missing, "", "", false},
        {"$GPGGAXX,1", false, TNmeaChecksum::Missing, "", "", false},
        {"GPGGA,1*00", false, TNmeaChecksum::Missing, "", "", false},
        {"", false, TNmeaChecksum::Missing, "", "", false},
    };
    for (const auto& c : cases) {
        const TNmeaSentence s = ReadNmeaSentence(c.text);
        EXPECT_EQ(s.Wellformed, c.wellformed) << c.text;
        // Rows that are not wellformed hold mere placeholders in the other columns, so nothing is
        // promised about those members once the shape has failed.
        if (!c.wellformed) continue;
        EXPECT_EQ(s.Checksum, c.checksum) << c.text;
        EXPECT_EQ(s.Talker, c.talker) << c.text;
        EXPECT_EQ(s.Type, c.type) << c.text;
        EXPECT_EQ(s.Proprietary, c.proprietary) << c.text;
    }
    // Lower-case hex digits are read as well.
    EXPECT_TRUE(ReadNmeaSentence("$PGRME,15.0,M,45.0,M,25.0,M*1c").Checked());
}

// None of these rows carries a checksum, so the verdict rests on talker, type and field layout
// alone. Empty fields pass, as the nearly blank GGA shows, but a filled one must keep its form:
// 48070.38 has five digits before the point where 4807.038 has four.
TEST(NmeaSentence, FieldsFitTheirType) {
    const struct {
        const char* text;
        // Some layouts come in several lengths: RMC fits with 11 fields or 13, GLL with 4 or 7.
        // GSV has three leading fields, then four per satellite and perhaps one more at the end,
        // so the row that stops after 270 fails because its second satellite lacks the fourth.
        bool fits;
    } cases[] = {
        {"$GPGGA,113938.50,3842.86006889,N,11705.43645510,W,2,09,1.5,1864.182,M,-44.296,M,1.4,0000", true},
        {"$GPGGA,,,,,,0,,,,,,,,", true},
        {"$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M", false},  // a field short
        {"$GPGGA,250000,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,", false},  // hour 25
        {"$GPGGA,123519,4807.038,X,01131.000,E,1,08,0.9,545.4,M,46.9,M,,", false},
        {"$GPGGA,123519,48070.38,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,", false},
        {"$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W", true},
        {"$GNRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W,D,V", true},
        {"$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,231394,003.1,W", false},  // month 13
        {"$GPGLL,4807.038,N,01131.000,E", true},
        {"$GPGLL,4807.038,N,01131.000,E,123519,A,A", true},
        {"$GPGSA,A,3,04,05,,09,12,,,24,,,,,2.5,1.3,2.1", true},
        {"$GPGSA,A,4,04,05,,09,12,,,24,,,,,2.5,1.3,2.1", true},  // one digit, as shapes go
        {"$GPGSV,3,1,11,03,03,111,00,04,15,270,00,06,01,010,00,13,06,292,00", true},
        {"$GPGSV,3,3,11,03,03,111,00,04,15,270,00,06,01,010,00,1", true},
        {"$GPGSV,3,3,11,03,03,111,00,04,15,270", false},
        {"$GPVTG,054.7,T,034.4,M,005.5,N,010.2,K", true},
        {"$GPZDA,201530.00,04,07,2002,00,00", true},
        {"$GPGBS,1,2,3", false},      // a type without a known layout
        {"$XXGGA,,,,,,0,,,,,,,,", false},  // a talker of no navigation system
        {"$PGRME,15.0,M,45.0,M,25.0,M", false},
    };
    // The text is streamed into the failure message because one loop serves every row.
    for (const auto& c : cases) EXPECT_EQ(NmeaFieldsFitType(ReadNmeaSentence(c.text)), c.fits) << c.text;
}

}  // namespace
