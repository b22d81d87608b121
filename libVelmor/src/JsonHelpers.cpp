#include <libVelmor/JsonHelpers.h>

#include <exception>

namespace Velmor
{

const char* const g_szCauseNumberSuffix = " : Valeur d’attribut non prévue ou incohérente";
const char* const g_szCauseStringType =
    "La valeur d’un attribut fourni dans la méthode ne correspond pas au type attendu";

std::string szJsonToText(const Json::Value& value)
{
    Json::FastWriter writer;
    std::string s = writer.write(value);
    if (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
}

bool bJsonParse(const std::string& szText, Json::Value& value, std::string& szError)
{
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
