// A mapping's section read into one value: every key that can be read, and
// the first one that cannot, named as the start refuses it.

#include "ini/IniFile.h"
#include "mapping/MapRecord.h"

#include <gtest/gtest.h>

namespace {

// The lines come first: of a key given twice, the first counts.
TMappingReading readingOf(const std::string& lines) {
    const TIniFile ini = TIniFile::FromText("[m]\n" + lines +
                                            "ItemName=Dns\nDefaultPort=65589\n"
                                            "MappedHost=127.0.0.1\nMappedPort=53\nEnabled=1\n");
    return ReadMappingSettings(*ReadMapItem(ini, 0));
}

TEST(MappingSettingsReading, TheFirstKeyThatCannotBeReadIsTheFault) {
    const struct {
        const char* lines;
        const char* fault;
        const char* endpoint;
    } cases[] = {
        {"", "", "0.0.0.0:53"},
        {"Protocol=tcp\nIdleSeconds=ten\n", "", "0.0.0.0:53"},
        {"Protocol=SCTP\nIdleSeconds=0\nMappedHost=[::1\n", "Invalid Protocol value \"SCTP\".",
         "0.0.0.0:53"},
        {"Protocol=Udp\nIdleSeconds=0\nMappedHost=[::1\n", "Invalid IdleSeconds value \"0\".",
         "udp 0.0.0.0:53"},
        {"MappedHost=[::1\nListenAddress=nowhere\n", "Invalid MappedHost value \"[::1\".",
         "nowhere:53"},
        {"ListenAddress=::1\nListenAddress=::2\n",
         "ListenAddress is given more than once in section [m].", "[::1]:53"},
        {"ListenAddress=nowhere\nAllowFrom=x\n", "Invalid ListenAddress value \"nowhere\".",
         "nowhere:53"},
        {"ListenAddress=127.0.0.1 , ::1\nAllowFrom=10.0.0.5/8\n",
         "Invalid AllowFrom value \"10.0.0.5/8\".", "127.0.0.1:53, [::1]:53"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lines);
        const TMappingReading reading = readingOf(c.lines);
        EXPECT_EQ(reading.Fault, c.fault);
        EXPECT_EQ(reading.Settings.Endpoint, c.endpoint);
    }
}

TEST(MappingSettingsReading, EveryKeyIsReadIntoTheValue) {
    const TMappingReading reading =
        readingOf("Protocol=UDP\nIdleSeconds=5\nListenAddress=::1\nAllowFrom=10.0.0.0/8\n");
    ASSERT_EQ(reading.Fault, "");
    const TMappingSettings& settings = reading.Settings;
    EXPECT_EQ(settings.Name, "Dns");
    EXPECT_TRUE(settings.Enabled);
    EXPECT_TRUE(settings.Datagrams);
    EXPECT_EQ(settings.Port, 65589);
    ASSERT_EQ(settings.ListenAddresses.size(), 1u);
    EXPECT_FALSE(settings.ListenAddresses[0].IsV4());
    EXPECT_EQ(settings.Endpoint, "udp [::1]:53");
    EXPECT_EQ(TargetText(settings), "127.0.0.1:53");
    EXPECT_TRUE(settings.AllowFrom.Allows(std::string("10.1.2.3")));
    EXPECT_FALSE(settings.AllowFrom.Allows(std::string("11.1.2.3")));
    EXPECT_EQ(settings.AllowFromText, "10.0.0.0/8");
    EXPECT_EQ(settings.IdleSeconds, 5);
    // read twice, the same value
    EXPECT_EQ(readingOf("Protocol=UDP\nIdleSeconds=5\nListenAddress=::1\nAllowFrom=10.0.0.0/8\n"),
              reading);
}

} // namespace
