#include "web/HttpDigest.h"

#include <libVelmor/StringUtils.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstring>
#include <strings.h>

namespace
{
bool bIsHex(const std::string& s, size_t n)
{
    if (s.size() != n) return false;
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
    return true;
}

bool bIsTokenChar(char c)
{
    // RFC 7230 tchar.
    // (strchr finds the terminating NUL too: it is no token character.)
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           (c != '\0' && strchr("!#$%&'*+-.^_`|~", c) != nullptr);
}

void SkipBlanks(const char*& p)
{
    while (*p == ' ' || *p == '\t')
        p++;
}

std::string szLower(std::string s)
{
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

int iHexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// %XX sequences decoded; false for a broken one.
bool bUrlDecode(const std::string& in, std::string& out)
{
    out.clear();
    for (size_t i = 0; i < in.size(); i++)
    {
        if (in[i] != '%')
        {
            out += in[i];
            continue;
        }
        if (i + 2 >= in.size()) return false;
        int hi = iHexValue(in[i + 1]), lo = iHexValue(in[i + 2]);
        if (hi < 0 || lo < 0) return false;
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    return true;
}
} // namespace

bool bParseDigestHeader(const char* pszHeader, CDigestFields& fields, std::string& szCause)
{
    fields = CDigestFields();
    if (!pszHeader) return szCause = "no Authorization header", false;
    if (strnlen(pszHeader, DIGEST_HEADER_MAX + 1) > DIGEST_HEADER_MAX)
        return szCause = "Authorization header too long", false;
    const char* p = pszHeader;
    SkipBlanks(p);
    if (strncasecmp(p, "Digest", 6) != 0 || (p[6] != ' ' && p[6] != '\t'))
        return szCause = "not a Digest Authorization header", false;
    p += 6;
    std::string seen;
    for (;;)
    {
        SkipBlanks(p);
        if (*p == '\0') break;
        std::string name;
        while (bIsTokenChar(*p))
            name += *p++;
        if (name.empty()) return szCause = "Authorization header: parameter name expected", false;
        SkipBlanks(p);
        if (*p++ != '=') return szCause = "Authorization header: '=' expected after " + name, false;
        SkipBlanks(p);
        std::string value;
        if (*p == '"')
        {
            p++;
            for (;;)
            {
                if (*p == '\0') return szCause = "Authorization header: unterminated quoted value", false;
                if (*p == '"') break;
                if (*p == '\\')
                {
                    p++;
                    if (*p == '\0') return szCause = "Authorization header: unterminated quoted value", false;
                }
                value += *p++;
                if (value.size() > DIGEST_FIELD_MAX) return szCause = "Authorization header: value too long", false;
            }
            p++;
        }
        else
        {
            while (bIsTokenChar(*p))
            {
                value += *p++;
                if (value.size() > DIGEST_FIELD_MAX) return szCause = "Authorization header: value too long", false;
            }
            if (value.empty()) return szCause = "Authorization header: value expected for " + name, false;
        }
        if (Velmor::bHasControlCharacter(value))
            return szCause = "Authorization header: control character in " + name, false;
        std::string key = szLower(name);
        std::string* pTarget = nullptr;
        if (key == "username") pTarget = &fields.szUsername;
        else if (key == "realm") pTarget = &fields.szRealm;
        else if (key == "nonce") pTarget = &fields.szNonce;
        else if (key == "uri") pTarget = &fields.szUri;
        else if (key == "response") pTarget = &fields.szResponse;
        else if (key == "qop") pTarget = &fields.szQop;
        else if (key == "nc") pTarget = &fields.szNc;
        else if (key == "cnonce") pTarget = &fields.szCnonce;
        else if (key == "algorithm") pTarget = &fields.szAlgorithm;
        // Others (opaque, userhash, extensions) are not used here.
        if (pTarget)
        {
            if (seen.find("," + key + ",") != std::string::npos)
                return szCause = "Authorization header: " + key + " given twice", false;
            seen += "," + key + ",";
            *pTarget = value;
        }
        SkipBlanks(p);
        if (*p == ',')
            p++;
        else if (*p != '\0')
            return szCause = "Authorization header: ',' expected after " + name, false;
    }
    return true;
}

bool bCheckDigestFields(const CDigestFields& f, std::string& szCause)
{
    if (f.szUsername.empty() || f.szRealm.empty() || f.szNonce.empty() || f.szUri.empty() || f.szCnonce.empty())
        return szCause = "digest credentials incomplete", false;
    if (!f.szAlgorithm.empty() && strcasecmp(f.szAlgorithm.c_str(), "MD5") != 0)
        return szCause = "digest algorithm " + f.szAlgorithm + " not offered", false;
    if (f.szQop != "auth") return szCause = "digest qop \"auth\" required", false;
    if (!bIsHex(f.szNc, 8)) return szCause = "digest nc must be 8 hex digits", false;
    if (!bIsHex(f.szResponse, 32)) return szCause = "digest response must be 32 hex digits", false;
    return true;
}

unsigned long ulDigestCount(const std::string& szNc)
{
    unsigned long v = 0;
    for (char c : szNc)
    {
        int d = iHexValue(c);
        if (d < 0) return 0;
        v = v * 16 + static_cast<unsigned long>(d);
    }
    return v;
}

std::string szMd5Hex(const std::string& szText)
{
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    if (EVP_Digest(szText.data(), szText.size(), md, &n, EVP_md5(), nullptr) != 1) return std::string();
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < n; i++)
    {
        out += hex[md[i] >> 4];
        out += hex[md[i] & 0x0F];
    }
    return out;
}

std::string szDigestHa1(const std::string& szUser, const std::string& szRealm, const std::string& szPassword)
{
    return szMd5Hex(szUser + ":" + szRealm + ":" + szPassword);
}

std::string szDigestResponse(const std::string& szHa1, const CDigestFields& f, const std::string& szMethod)
{
    std::string ha2 = szMd5Hex(szMethod + ":" + f.szUri);
    return szMd5Hex(szLower(szHa1) + ":" + f.szNonce + ":" + f.szNc + ":" + f.szCnonce + ":" + f.szQop + ":" + ha2);
}

bool bSameSecret(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

bool bDigestUriMatches(const std::string& szUri, const char* pszRequestPath, const char* pszQuery)
{
    if (!pszRequestPath) return false;
    size_t q = szUri.find('?');
    std::string path = szUri.substr(0, q), decoded;
    if (!bUrlDecode(path, decoded) || decoded != pszRequestPath) return false;
    if (q == std::string::npos) return pszQuery == nullptr;
    return pszQuery && szUri.compare(q + 1, std::string::npos, pszQuery) == 0;
}

bool bDigestNameUsable(const std::string& szName)
{
    return !szName.empty() && !Velmor::bHasControlCharacter(szName) &&
           szName.find_first_of("\"\\:") == std::string::npos;
}

bool bFindDigestHa1(const std::string& szFileText, const std::string& szUser, const std::string& szRealm,
                    std::string& szHa1)
{
    size_t start = 0;
    while (start < szFileText.size())
    {
        size_t end = szFileText.find('\n', start);
        if (end == std::string::npos) end = szFileText.size();
        std::string line = szFileText.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        size_t c1 = line.find(':');
        size_t c2 = c1 == std::string::npos ? c1 : line.find(':', c1 + 1);
        if (c2 == std::string::npos) continue;
        if (line.compare(0, c1, szUser) != 0 || c1 != szUser.size()) continue;
        if (line.compare(c1 + 1, c2 - c1 - 1, szRealm) != 0 || c2 - c1 - 1 != szRealm.size()) continue;
        std::string hash = Velmor::Strip(line.substr(c2 + 1));
        if (!bIsHex(hash, 32)) return false;
        szHa1 = szLower(hash);
        return true;
    }
    return false;
}
