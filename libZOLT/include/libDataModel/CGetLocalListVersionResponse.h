// OCPP GetLocalListVersion response.
#pragma once

#include <libDataModel/CMessageResponseOCPP.h>
#include <libVelmor/CDMInt.h>

namespace DATA_MODEL
{

class CGetLocalListVersionResponse : public CMessageResponseOCPP
{
public:
    CGetLocalListVersionResponse(Velmor::CObject* pParent, const char* pszLabel);

    Velmor::CDMInt m_ListVersion;
};

} // namespace DATA_MODEL
