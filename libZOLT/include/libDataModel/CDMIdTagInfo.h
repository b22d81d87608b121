// Authorisation data of an identifier: expiry, parent tag and status.
#pragma once

#include <libVelmor/CDMRecord.h>
#include <libVelmor/CDMString.h>
#include <libVelmor/CDMTime.h>

namespace DATA_MODEL
{

class CDMIdTagInfo : public Velmor::CDMRecord
{
public:
    CDMIdTagInfo(Velmor::CObject* pParent, const char* pszLabel);
    static const char* const pszIdTagInfoStatus[6];
    enum enumIdTagInfoStatus
    {
        eAccepted = 0,
        eBlocked = 1,
        eExpired = 2,
        eInvalid = 3,
        eConcurrentTx = 4,
        eDisconnected = 5,
    };
    // Index (0..5) of the status text in pszIdTagInfoStatus, or -1.
    int iGetIdTagInfoStatus() const;
    // A record created null (in some responses) stays out of the JSON until
    // a value arrives for it.
    bool bIsNull() const override;

    Velmor::CDMTime m_ExpiryDate;
    Velmor::CDMString m_ParentIdTag;
    Velmor::CDMString m_Status;
};

} // namespace DATA_MODEL
