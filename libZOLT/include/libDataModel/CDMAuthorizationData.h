// An identifier with its authorisation data.
#pragma once

#include <libVelmor/CDMRecord.h>
#include <libDataModel/CDMIdTagInfo.h>
#include <libVelmor/CDMString.h>

namespace DATA_MODEL
{

class CDMAuthorizationData : public Velmor::CDMRecord
{
public:
    CDMAuthorizationData(Velmor::CObject* pParent, const char* pszLabel);

    Velmor::CDMString m_IdTag;
    CDMIdTagInfo m_IdTagInfo;
};

} // namespace DATA_MODEL
