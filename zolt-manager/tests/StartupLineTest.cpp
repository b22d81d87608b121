// The start-up line: what it names, and that no central-system address in it
// carries a secret.
#include "app/StartupLine.h"

#include <gtest/gtest.h>

TEST(StartupLine, CentralSystemAddressesCarryNoSecret)
{
    const struct
    {
        bool bSecure;
        const char* szHost;
        unsigned long lPort;
        const char* szPath;
        const char* szExpected;
    } cases[] = {
        {false, "127.0.0.1", 8080, "/ocpp/KSIM0001", "ws://127.0.0.1:8080/ocpp/KSIM0001"},
        {true, "cs.example.com", 443, "ocpp/X", "wss://cs.example.com:443/ocpp/X"},
        {false, "user:pa55@cs.example.com", 80, "/p", "ws://cs.example.com:80/p"},
        {false, "wss://user:pa55@cs.example.com/more", 80, "/p?token=abc#frag", "ws://cs.example.com:80/p"},
        {false, "a@b@host", 1, "", "ws://host:1/"},
        {false, "cs\n.example", 80, "/a\tb", "ws://cs?.example:80/a?b"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.szExpected, szCentralSystemUrl(c.bSecure, c.szHost, c.lPort, c.szPath)) << c.szHost;
}

TEST(StartupLine, NamesWhatTheInstallerChecksEachAddressOnce)
{
    CStartupFacts facts;
    facts.szVersion = "1.25";
    facts.szRoot = "/";
    facts.szConfigFile = "/var/zolt/conf/zolt-manager_config.conf";
    facts.iHttpPort = 9999;
    facts.bInterfaceProtected = true;
    facts.iUnits = 3;
    facts.aszCentralSystems = {"ws://cs:80/a", "ws://cs:80/b", "ws://cs:80/a"};
    EXPECT_EQ("zolt-manager 1.25 up: root /, configuration /var/zolt/conf/zolt-manager_config.conf, HTTP port 9999, "
              "interface protection on, 3 charge points, central systems: ws://cs:80/a, ws://cs:80/b",
              szStartupLine(facts));

    facts.bInterfaceProtected = false;
    facts.iUnits = 0;
    facts.aszCentralSystems.clear();
    EXPECT_EQ("zolt-manager 1.25 up: root /, configuration /var/zolt/conf/zolt-manager_config.conf, HTTP port 9999, "
              "interface protection off, 0 charge points, central systems: none",
              szStartupLine(facts));

    // A large site: the first addresses, the others counted.
    for (int i = 0; i < STARTUP_LINE_MAX_URLS + 3; i++) facts.aszCentralSystems.push_back("ws://cs:80/u" + std::to_string(i));
    std::string line = szStartupLine(facts);
    EXPECT_NE(std::string::npos, line.find("ws://cs:80/u7 and 3 more")) << line;
    EXPECT_EQ(std::string::npos, line.find("/u8")) << line;
}
