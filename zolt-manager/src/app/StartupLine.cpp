#include "app/StartupLine.h"

#include <algorithm>

namespace
{
std::string szPrintable(const std::string& s)
{
    std::string out = s;
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    return out;
}
} // namespace

std::string szCentralSystemUrl(bool bSecure, const std::string& szHost, unsigned long lPort,
                               const std::string& szPath)
{
    // The host as typed may carry a scheme, credentials or a path of its own:
    // only the host name is kept.
    std::string host = szHost;
    size_t scheme = host.find("://");
    if (scheme != std::string::npos) host.erase(0, scheme + 3);
    size_t slash = host.find('/');
    if (slash != std::string::npos) host.erase(slash);
    size_t at = host.rfind('@');
    if (at != std::string::npos) host.erase(0, at + 1);
    std::string path = szPath.substr(0, szPath.find_first_of("?#"));
    if (path.empty() || path[0] != '/') path.insert(0, "/");
    return szPrintable(std::string(bSecure ? "wss://" : "ws://") + host + ":" + std::to_string(lPort) + path);
}

std::string szStartupLine(const CStartupFacts& facts)
{
    std::string s = "zolt-manager " + facts.szVersion + " up: root " + szPrintable(facts.szRoot) +
                    ", configuration " + szPrintable(facts.szConfigFile) + ", HTTP port " +
                    std::to_string(facts.iHttpPort) + ", interface protection " +
                    (facts.bInterfaceProtected ? "on" : "off") + ", " + std::to_string(facts.iUnits) +
                    (facts.iUnits == 1 ? " charge point" : " charge points") + ", central systems: ";
    std::vector<std::string> urls;
    for (const std::string& u : facts.aszCentralSystems)
        if (std::find(urls.begin(), urls.end(), u) == urls.end()) urls.push_back(u);
    if (urls.empty()) return s + "none";
    for (size_t i = 0; i < urls.size() && i < STARTUP_LINE_MAX_URLS; i++)
        s += (i ? ", " : "") + urls[i];
    if (urls.size() > STARTUP_LINE_MAX_URLS)
        s += " and " + std::to_string(urls.size() - STARTUP_LINE_MAX_URLS) + " more";
    return s;
}
