/*
 * Decides once, in the constructor, whether a location may be handed to the transfer tool and
 * which image kind its path names. The getters only read the stored results. Each check before the
 * host test returns with the location untransferable and of kind eUnusable. Past that test, the
 * location is transferable and only its kind is still open.
 */
#include "ocpp/CFirmwareLocation.h"

#include <cctype>
#include <cstring>

const char* const CFirmwareLocation::m_szProtocols = "http,https,ftp,ftps";

namespace
{

const char* const SCHEME_SEPARATOR = "://";
const char* const SCHEMES[] = {"http", "https", "ftp", "ftps"};

// The characters a URI is made of: letters, digits, the unreserved
// "-._~", the reserved ":/?#[]@!$&'()*+,;=" and "%" of an escape.
bool bIsUriCharacter(char c)
{
    unsigned char u = static_cast<unsigned char>(c);
    if (u >= 0x80 || !isgraph(u)) return false;
    return isalnum(u) || strchr("-._~:/?#[]@!$&'()*+,;=%", c) != nullptr;
}

bool bIsAllowedScheme(const std::string& szScheme)
{
    for (const char* s : SCHEMES)
        if (szScheme == s) return true;
    return false;
}

bool bEndsWith(const std::string& szText, const char* szEnd)
{
    std::string end(szEnd);
    return szText.size() >= end.size() && szText.compare(szText.size() - end.size(), end.size(), end) == 0;
}

} // namespace

CFirmwareLocation::CFirmwareLocation(const std::string& szLocation)
    : m_bTransferable(false), m_eKind(eUnusable)
{
    if (szLocation.size() > LOCATION_MAX) return;
    for (char c : szLocation)
        if (!bIsUriCharacter(c)) return;
    size_t lScheme = szLocation.find(SCHEME_SEPARATOR);
    if (lScheme == std::string::npos) return;
    std::string szScheme = szLocation.substr(0, lScheme);
    for (char& c : szScheme)
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    if (!bIsAllowedScheme(szScheme)) return;
    std::string szRest = szLocation.substr(lScheme + 3);
    // A host must follow: "file:///x"-like texts name none.
    if (szRest.empty() || strchr("/?#", szRest[0]) != nullptr) return;
    m_bTransferable = true;
    m_szUrl = szScheme + SCHEME_SEPARATOR + szRest;

    size_t lColon = szRest.find(':');
    if (lColon == std::string::npos) return;
    size_t lSlash = szRest.find('/', lColon + 1);
    if (lSlash != std::string::npos) m_szPath = szRest.substr(lSlash);
    std::string szFile = m_szPath.substr(0, m_szPath.find_first_of("?#"));

    static const struct
    {
        const char* szLower;
        const char* szUpper;
        eKind eKindOf;
    } extensions[] = {
        {".sfb", ".SFB", eUnitFirmware},
        {".bin", ".BIN", eLedFirmware},
        {".raucb", ".RAUCB", eBundle},
        {".zip", ".ZIP", ePackage},
    };
    // From here the kind is at least eUnknown, also when no '/' follows the colon and the path is
    // empty.
    m_eKind = eUnknown;
    for (const auto& e : extensions)
        if (bEndsWith(szFile, e.szLower) || bEndsWith(szFile, e.szUpper))
        {
            m_eKind = e.eKindOf;
            break;
        }
}

std::string CFirmwareLocation::szUploadTarget(const std::string& szFileName) const
{
    if (!m_bTransferable || m_szUrl.find_first_of("?#") != std::string::npos) return std::string();
    return m_szUrl + "/" + szFileName;
}
