#include <libVelmor/JsonHelpers.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>

namespace Velmor
{

const char* const g_szCauseNumberSuffix = " : Valeur d’attribut non prévue ou incohérente";
const char* const g_szCauseStringType =
    "La valeur d’un attribut fourni dans la méthode ne correspond pas au type attendu";

bool bIsValidUtf8(const std::string& text)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text.data());
    size_t n = text.size(), i = 0;
    while (i < n)
    {
        unsigned char c = p[i];
        if (c < 0x80)
        {
            i++;
            continue;
        }
        size_t len;
        uint32_t cp;
        if ((c & 0xE0) == 0xC0)
        {
            len = 2;
            cp = c & 0x1F;
        }
        else if ((c & 0xF0) == 0xE0)
        {
            len = 3;
            cp = c & 0x0F;
        }
        else if ((c & 0xF8) == 0xF0)
        {
            len = 4;
            cp = c & 0x07;
        }
        else
            return false;
        if (i + len > n) return false;
        for (size_t k = 1; k < len; k++)
        {
            if ((p[i + k] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (p[i + k] & 0x3F);
        }
        if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000)) return false;
        if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += len;
    }
    return true;
}

double dFloatToDecimalDouble(float f)
{
    if (!std::isfinite(f)) return static_cast<double>(f);
    char buf[32];
    for (int precision = 1; precision <= 9; precision++)
    {
        snprintf(buf, sizeof(buf), "%.*g", precision, static_cast<double>(f));
        if (strtof(buf, nullptr) == f) return strtod(buf, nullptr);
    }
    return static_cast<double>(f);
}

std::string szJsonToText(const Json::Value& value)
{
    Json::FastWriter writer;
    std::string s = writer.write(value);
    if (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
}

bool bJsonDepthWithin(const char* pText, size_t lSize, int iMaxDepth)
{
    // The same reading of strings and comments as the parser's (jsoncpp's
    // Reader with comments allowed): a bracket the parser opens is counted
    // here too, so the count is never below the parser's depth.
    int iDepth = 0;
    size_t i = 0;
    while (i < lSize)
    {
        char c = pText[i++];
        switch (c)
        {
        case '"':
            while (i < lSize)
            {
                char s = pText[i++];
                if (s == '\\')
                    i++;
                else if (s == '"')
                    break;
            }
            break;
        case '/':
            if (i < lSize && pText[i] == '*')
            {
                // Ends at the first "*/" after the "/*".
                i++;
                while (i + 1 < lSize && !(pText[i] == '*' && pText[i + 1] == '/'))
                    i++;
                i += 2;
            }
            else if (i < lSize && pText[i] == '/')
            {
                while (i < lSize && pText[i] != '\n' && pText[i] != '\r')
                    i++;
            }
            break;
        case '[':
        case '{':
            if (++iDepth > iMaxDepth) return false;
            break;
        case ']':
        case '}':
            if (iDepth > 0) iDepth--;
            break;
        default:
            break;
        }
    }
    return true;
}

std::string szJsonTooDeep()
{
    return "JSON nested deeper than " + std::to_string(JSON_DEPTH_MAX) + " levels";
}

bool bJsonParse(const std::string& szText, Json::Value& value, std::string& szError)
{
    if (!bJsonDepthWithin(szText.data(), szText.size()))
    {
        szError = szJsonTooDeep();
        return false;
    }
    try
    {
        Json::Reader reader;
        if (!reader.parse(szText, value, true))
        {
            szError = reader.getFormattedErrorMessages();
            return false;
        }
        return true;
    }
    catch (const std::exception& e)
    {
        // The parser throws past its nesting limit.
        szError = e.what();
        return false;
    }
}

} // namespace Velmor
