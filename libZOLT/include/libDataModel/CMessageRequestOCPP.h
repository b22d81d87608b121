#pragma once

#include <libDataModel/CMessageOCPP.h>

namespace DATA_MODEL
{

// A CALL: [2, uniqueId, action, payload].
class CMessageRequestOCPP : public CMessageOCPP
{
public:
    CMessageRequestOCPP(Velmor::CObject* pParent, const char* pszLabel);

    const char* szGetAction() const { return m_szAction; }
    void BuildJson(Json::Value& root, std::string* pText) override;
    int DecodeJson(Json::Value& root, const char* szText) override;

protected:
    // The action literal of the concrete class (never owned).
    const char* m_szAction;
};

} // namespace DATA_MODEL
