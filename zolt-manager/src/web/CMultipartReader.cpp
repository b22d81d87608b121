/*
 * Parses a multipart/form-data body as it arrives, in pieces of any size. bBoundaryOf takes the
 * boundary from the Content-Type. The reader then gets each received piece through bFeed, which
 * keeps a buffer and moves through the preamble, the delimiter, the part headers and the part
 * data. For each part it calls the handler's bPartBegins, then bPartData with a wanted part's
 * bytes, then PartEnds at that part's delimiter. A failure is kept: later calls return false, with
 * the cause in m_szError.
 */
#include "web/CMultipartReader.h"

#include <libVelmor/StringUtils.h>

#include <cstring>
#include <strings.h>

namespace
{
bool bIsBlank(char c)
{
    return c == ' ' || c == '\t';
}

// The parameters of a header value ("form-data; name=\"a\"; filename=b"):
// the value of one, quoted or not; false when absent.
bool bParameter(const std::string& szValue, const char* pszName, std::string& szOut)
{
    // The first match wins. In "form-data; name=\"a\"; filename=b", a search for filename skips
    // form-data, reads key name with value a, moves on, and returns b; a key with no '=' gets an
    // empty value.
    size_t i = 0, n = szValue.size();
    // Skip the disposition type.
    while (i < n && szValue[i] != ';')
        i++;
    while (i < n)
    {
        i++; // ';'
        while (i < n && bIsBlank(szValue[i]))
            i++;
        size_t start = i;
        while (i < n && szValue[i] != '=' && szValue[i] != ';')
            i++;
        std::string key = Velmor::Strip(szValue.substr(start, i - start));
        std::string value;
        if (i < n && szValue[i] == '=')
        {
            i++;
            while (i < n && bIsBlank(szValue[i]))
                i++;
            if (i < n && szValue[i] == '"')
            {
                i++;
                // Browsers do not escape a backslash in a file name (they
                // write a quote as %22): it is taken as it stands.
                while (i < n && szValue[i] != '"')
                    value += szValue[i++];
                if (i < n) i++; // closing quote
                // Anything after the closing quote, up to the next ';', is dropped.
                while (i < n && szValue[i] != ';')
                    i++;
            }
            else
            {
                size_t vs = i;
                while (i < n && szValue[i] != ';')
                    i++;
                value = Velmor::Strip(szValue.substr(vs, i - vs));
            }
        }
        if (strcasecmp(key.c_str(), pszName) == 0)
        {
            szOut = value;
            return true;
        }
    }
    return false;
}
} // namespace

bool CMultipartReader::bBoundaryOf(const char* pszContentType, std::string& szBoundary)
{
    szBoundary.clear();
    if (!pszContentType) return false;
    std::string type = pszContentType;
    size_t semi = type.find(';');
    // The type must be multipart/form-data in any letter case and be followed by parameters;
    // "multipart/form-data; boundary=xyz" gives xyz.
    if (strcasecmp(Velmor::Strip(type.substr(0, semi)).c_str(), "multipart/form-data") != 0 ||
        semi == std::string::npos)
        return false;
    // The parameters follow the type as they do in a disposition.
    if (!bParameter(type, "boundary", szBoundary)) return false;
    // A boundary that is empty, longer than BOUNDARY_MAX or holds a control character is refused.
    return !szBoundary.empty() && szBoundary.size() <= BOUNDARY_MAX && !Velmor::bHasControlCharacter(szBoundary);
}

// The delimiter includes the line end before "--", so the line end that ends a part's data is not
// given to the handler.
CMultipartReader::CMultipartReader(const std::string& szBoundary, CHandler& handler)
    : m_szDelimiter("\r\n--" + szBoundary), m_Handler(handler), m_eState(ePreamble), m_bWanted(false),
      // The first delimiter may start the body: as if a line ended before.
      m_Buffer("\r\n")
{
}

bool CMultipartReader::bFail(const std::string& szError)
{
    m_eState = eFailed;
    m_szError = szError;
    return false;
}

bool CMultipartReader::bBeginPart(const std::string& szHeaders)
{
    std::string name, fileName;
    bool bHasFileName = false, bDisposition = false;
    size_t pos = 0;
    while (pos < szHeaders.size())
    {
        size_t end = szHeaders.find("\r\n", pos);
        if (end == std::string::npos) end = szHeaders.size();
        std::string line = szHeaders.substr(pos, end - pos);
        pos = end + 2;
        size_t colon = line.find(':');
        // Lines without a colon and headers other than Content-Disposition are ignored; a later
        // disposition line overrides the file-name flag of an earlier one.
        if (colon == std::string::npos) continue;
        if (strcasecmp(Velmor::Strip(line.substr(0, colon)).c_str(), "Content-Disposition") != 0) continue;
        bDisposition = true;
        std::string value = line.substr(colon + 1);
        bParameter(value, "name", name);
        bHasFileName = bParameter(value, "filename", fileName);
    }
    if (!bDisposition) return bFail("a part without Content-Disposition");
    // bHasFileName tells an empty filename apart from none; the handler's answer decides whether
    // this part's data is passed on.
    m_bWanted = m_Handler.bPartBegins(name, fileName, bHasFileName);
    return true;
}

bool CMultipartReader::bFeed(const char* p, size_t n)
{
    if (m_eState == eFailed) return false;
    if (m_eState == eDone) return true;
    m_Buffer.append(p, n);
    for (;;)
    {
        switch (m_eState)
        {
        case ePreamble:
        case eData:
        {
            size_t at = m_Buffer.find(m_szDelimiter);
            // When no delimiter is found, the last bytes, one fewer than the delimiter's length,
            // stay buffered because they may begin a delimiter split across pieces. With a 6-byte
            // delimiter and 100 bytes buffered, 95 are passed on and 5 are kept.
            size_t keep = m_szDelimiter.size() - 1;
            size_t upTo = at != std::string::npos ? at : (m_Buffer.size() > keep ? m_Buffer.size() - keep : 0);
            // Preamble bytes and the bytes of unwanted parts are dropped; a refusal from the
            // handler fails the reader with an empty cause.
            if (m_eState == eData && m_bWanted && upTo > 0 && !m_Handler.bPartData(m_Buffer.data(), upTo))
                return bFail(std::string());
            if (at == std::string::npos)
            {
                m_Buffer.erase(0, upTo);
                return true;
            }
            if (m_eState == eData && m_bWanted) m_Handler.PartEnds();
            m_bWanted = false;
            m_Buffer.erase(0, at + m_szDelimiter.size());
            m_eState = eAfterDelimiter;
            break;
        }
        case eAfterDelimiter:
        {
            // "--" closes the body; else blanks, then the line end.
            if (m_Buffer.size() < 2) return true;
            if (m_Buffer.compare(0, 2, "--") == 0)
            {
                m_eState = eDone;
                m_Buffer.clear();
                return true;
            }
            size_t i = 0;
            while (i < m_Buffer.size() && bIsBlank(m_Buffer[i]))
                i++;
            // More than 64 blanks fail at once; fewer blanks wait until the line end arrives.
            if (i > 64) return bFail("blanks after a delimiter");
            if (m_Buffer.size() < i + 2) return true;
            if (m_Buffer.compare(i, 2, "\r\n") != 0) return bFail("a delimiter not followed by a line end");
            m_Buffer.erase(0, i + 2);
            m_eState = eHeaders;
            break;
        }
        case eHeaders:
        {
            // A part without header lines starts with the empty line.
            size_t end = m_Buffer.compare(0, 2, "\r\n") == 0 ? 0 : m_Buffer.find("\r\n\r\n");
            if (end == std::string::npos)
            {
                // Until the blank line arrives, a buffer that grows past HEADER_MAX fails rather
                // than growing further.
                if (m_Buffer.size() > HEADER_MAX) return bFail("a part's header is too long");
                return true;
            }
            if (end > HEADER_MAX) return bFail("a part's header is too long");
            std::string headers = m_Buffer.substr(0, end);
            // The data begins after the blank line; an empty part's
            // delimiter follows at once, with its own line end.
            m_Buffer.erase(0, end == 0 ? 2 : end + 4);
            // A part without Content-Disposition fails the whole body.
            if (!bBeginPart(headers)) return false;
            m_eState = eData;
            break;
        }
        case eDone:
            return true;
        case eFailed:
            return false;
        }
    }
}
