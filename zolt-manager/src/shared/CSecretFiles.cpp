#include "shared/CSecretFiles.h"

#include <libVelmor/CFileConfig.h>
#include <libVelmor/CPath.h>
#include <libVelmor/StringUtils.h>

#include <mutex>
#include <vector>

namespace
{

std::mutex g_Lock;
std::string g_szHttpAuthFile;

// Archive member patterns (relative to "/var"): the database files whatever
// their suffix (backup, new file of a save under way), its JSON store, the
// usual HTTP password file and its new file.
const char* const FIXED_PATTERNS[] = {"zolt/bdd.dat*", "zolt/database", "zolt/conf/http.digest*"};

// The path without "." and ".." components or doubled slashes.
std::string szNormal(const std::string& szPath)
{
    std::vector<std::string> parts;
    size_t lPos = 0;
    while (lPos <= szPath.size())
    {
        size_t lEnd = szPath.find('/', lPos);
        if (lEnd == std::string::npos) lEnd = szPath.size();
        std::string part = szPath.substr(lPos, lEnd - lPos);
        if (part == "..")
        {
            if (!parts.empty()) parts.pop_back();
        }
        else if (!part.empty() && part != ".")
            parts.push_back(part);
        lPos = lEnd + 1;
    }
    std::string szOut;
    for (const std::string& p : parts)
        szOut += "/" + p;
    return szOut;
}

// A file name as a pattern that matches only itself.
std::string szLiteralPattern(const std::string& szName)
{
    std::string szOut;
    for (char c : szName)
    {
        if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\') szOut += '\\';
        szOut += c;
    }
    return szOut;
}

} // namespace

void CSecretFiles::Configure(Velmor::CFileConfig& config)
{
    std::string szFile;
    if (config.bHasParameter("HTTP_AUTH_FILE")) szFile = Velmor::Strip(config.szGetParameter("HTTP_AUTH_FILE", ""));
    SetHttpAuthFile(szFile.empty() ? std::string() : Velmor::CPath::szResolve(szFile));
}

void CSecretFiles::SetHttpAuthFile(const std::string& szPath)
{
    std::lock_guard<std::mutex> lock(g_Lock);
    g_szHttpAuthFile = szPath;
}

std::string CSecretFiles::szTarExcludes(const std::string& szBase)
{
    std::vector<std::string> patterns(std::begin(FIXED_PATTERNS), std::end(FIXED_PATTERNS));
    std::string szAuth;
    {
        std::lock_guard<std::mutex> lock(g_Lock);
        szAuth = g_szHttpAuthFile;
    }
    // A password file inside the archived trees is left out with its new
    // file; one elsewhere is never archived anyway.
    const std::string szBaseNormal = szNormal(szBase) + "/";
    const std::string szAuthNormal = szNormal(szAuth);
    for (const char* szTree : {"log/", "zolt/"})
    {
        const std::string szPrefix = szBaseNormal + szTree;
        if (szAuth.empty() || szAuthNormal.compare(0, szPrefix.size(), szPrefix) != 0) continue;
        std::string szPattern = szLiteralPattern(szAuthNormal.substr(szBaseNormal.size())) + "*";
        if (szPattern != "zolt/conf/http.digest*") patterns.push_back(szPattern);
    }
    std::string szOut;
    for (const std::string& p : patterns)
        szOut += Velmor::szShellQuote("--exclude=" + p) + " ";
    return szOut;
}
