// OCPP SendLocalList request.
#pragma once

#include <libDataModel/CMessageRequestOCPP.h>
#include <libDataModel/CDMContainerIdTagInfo.h>
#include <libVelmor/CDMInt.h>
#include <libVelmor/CDMString.h>

namespace DATA_MODEL
{

class CSendLocalListRequest : public CMessageRequestOCPP
{
public:
    CSendLocalListRequest(Velmor::CObject* pParent, const char* pszLabel);
    static const char* const pszUpdateTypeType[2];
    // Takes a received request into this stored one: "Full" empties the
    // stored list first; the list version is taken in both cases.
    int iUpdate(CSendLocalListRequest& request);

    Velmor::CDMInt m_ListVersion;
    CDMContainerIdTagInfo m_LocalAuthorizationList;
    Velmor::CDMString m_UpdateType;
};

} // namespace DATA_MODEL
