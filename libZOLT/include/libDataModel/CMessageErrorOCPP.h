#pragma once

#include <libDataModel/CMessageOCPP.h>

namespace DATA_MODEL
{

// A CALLERROR: [4, uniqueId, errorCode, errorDescription, errorDetails].
class CMessageErrorOCPP : public CMessageOCPP
{
public:
    CMessageErrorOCPP(Velmor::CObject* pParent, const char* pszLabel);

    const std::string& szGetErrorCode() const { return m_szErrorCode; }
    const std::string& szGetErrorDescription() const { return m_szErrorDescription; }
    void SetError(const std::string& szCode, const std::string& szDescription)
    {
        m_szErrorCode = szCode;
        m_szErrorDescription = szDescription;
    }
    void BuildJson(Json::Value& root, std::string* pText) override;
    int DecodeJson(Json::Value& root, const char* szText) override;

protected:
    std::string m_szErrorCode;
    std::string m_szErrorDescription;
};

} // namespace DATA_MODEL
