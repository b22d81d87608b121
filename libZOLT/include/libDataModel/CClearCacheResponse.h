// OCPP ClearCache response.
#pragma once

#include <libDataModel/CMessageResponseOCPP.h>
#include <libVelmor/CDMString.h>

namespace DATA_MODEL
{

class CClearCacheResponse : public CMessageResponseOCPP
{
public:
    CClearCacheResponse(Velmor::CObject* pParent, const char* pszLabel);
    // Two status names; the answer in m_Status is stored as text rather than as a position in this
    // table.
    static const char* const pszClearCacheStatus[2];

    Velmor::CDMString m_Status;
};

} // namespace DATA_MODEL
