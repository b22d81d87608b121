// OCPP SendLocalList response.
#pragma once

#include <libDataModel/CMessageResponseOCPP.h>
#include <libVelmor/CDMString.h>

namespace DATA_MODEL
{

class CSendLocalListResponse : public CMessageResponseOCPP
{
public:
    CSendLocalListResponse(Velmor::CObject* pParent, const char* pszLabel);
    static const char* const pszStatusType[4];

    Velmor::CDMString m_Status;
};

} // namespace DATA_MODEL
