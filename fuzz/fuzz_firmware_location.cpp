// Arbitrary bytes as a firmware or diagnostics location from the central
// system: whatever its kind, a location accepted for a transfer is short
// enough, holds only characters a URI holds (no control character, no white
// space, nothing outside ASCII) and names one of the jobs' schemes and a
// host, so that as one quoted argument it can neither end the command, nor
// pass for an option, nor name a local file or another protocol; and the
// file name of an upload stays the last part of its target.
#include "ocpp/CFirmwareLocation.h"
#include "ocpp/CTransferCommand.h"

#include <libVelmor/StringUtils.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string szLocation(reinterpret_cast<const char*>(data), size);
    CFirmwareLocation location(szLocation);
    const bool bTransferable = location.bIsTransferable();
    if (!bTransferable && location.eGetKind() != CFirmwareLocation::eUnusable) abort();
    if (!bTransferable)
    {
        if (!location.szGetUrl().empty() || !location.szUploadTarget("f").empty()) abort();
        if (!CTransferCommand::szDownload(location, "/tmp/f").empty()) abort();
        return 0;
    }
    if (szLocation.size() > CFirmwareLocation::LOCATION_MAX) abort();
    for (char c : szLocation)
    {
        unsigned char u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u >= 0x7F || strchr("\"<>\\^`{|}", c)) abort();
    }
    const std::string& szUrl = location.szGetUrl();
    if (szUrl.size() != szLocation.size()) abort();
    const size_t lScheme = szUrl.find("://");
    if (lScheme == std::string::npos) abort();
    const std::string szScheme = szUrl.substr(0, lScheme);
    if (szScheme != "http" && szScheme != "https" && szScheme != "ftp" && szScheme != "ftps") abort();
    if (szUrl.size() == lScheme + 3 || strchr("/?#", szUrl[lScheme + 3])) abort();
    // The quoted form is one word of the shell: it opens and ends with a
    // quote, and every quote inside is the escape sequence.
    const std::string szQuoted = Velmor::szShellQuote(szUrl);
    if (szQuoted.front() != '\'' || szQuoted.back() != '\'') abort();
    const std::string szCommand = CTransferCommand::szDownload(location, "/tmp/f");
    if (szCommand.size() < szQuoted.size() + 4 ||
        szCommand.compare(szCommand.size() - szQuoted.size() - 4, std::string::npos, " -- " + szQuoted) != 0)
        abort();
    const std::string szTarget = location.szUploadTarget("logs.tar.gz");
    if (!szTarget.empty() &&
        (szTarget.find_first_of("?#") != std::string::npos || szTarget != szUrl + "/logs.tar.gz"))
        abort();
    if (szTarget.empty() && szUrl.find_first_of("?#") == std::string::npos) abort();
    const std::string& szPath = location.szGetPath();
    if (!szPath.empty() && (szPath[0] != '/' || szLocation.find(szPath) == std::string::npos)) abort();
    return 0;
}
