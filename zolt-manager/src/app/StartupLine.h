// The one line the manager logs when it is up, at every log level: what an
// installer checks first (version, root, configuration file, HTTP port,
// interface protection, units and their central systems).
#pragma once

#include <string>
#include <vector>

// The address of a charge point's central system as the session uses it
// ("ws://host:port/path", "wss://" with TLS), without anything secret: user
// and password given in the host ("user:password@host"), a query string and
// a fragment are left out; control characters are shown as '?'.
std::string szCentralSystemUrl(bool bSecure, const std::string& szHost, unsigned long lPort,
                               const std::string& szPath);

struct CStartupFacts
{
    std::string szVersion;
    std::string szRoot;       // "/" on the board
    std::string szConfigFile; // as opened
    int iHttpPort = 0;
    bool bInterfaceProtected = false;
    int iUnits = 0;
    // One per unit whose OCPP session is enabled (addresses from
    // szCentralSystemUrl).
    std::vector<std::string> aszCentralSystems;
};

// At most this many addresses are written; the others are counted.
enum
{
    STARTUP_LINE_MAX_URLS = 8,
};

// "zolt-manager 1.25 up: root /, configuration /var/zolt/conf/...,
// HTTP port 9999, interface protection on, 2 charge points, central
// systems: ws://..., ws://..." (each address once, in the units' order).
std::string szStartupLine(const CStartupFacts& facts);
