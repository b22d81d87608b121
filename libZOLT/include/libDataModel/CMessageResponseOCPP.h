#pragma once

#include <libDataModel/CMessageOCPP.h>

namespace DATA_MODEL
{

// A CALLRESULT: [3, uniqueId, payload].
class CMessageResponseOCPP : public CMessageOCPP
{
public:
    CMessageResponseOCPP(Velmor::CObject* pParent, const char* pszLabel);

    void BuildJson(Json::Value& root, std::string* pText) override;
    int DecodeJson(Json::Value& root, const char* szText) override;
};

} // namespace DATA_MODEL
