// Settings of the SMS / incoming-call call-back service with its whitelist.
#pragma once

#include <libVelmor/CDMBoolean.h>
#include <libVelmor/CDMList.h>
#include <libVelmor/CDMObject.h>
#include <libVelmor/CDMString.h>
#include <libVelmor/CDMUInt.h>

#include <string>

namespace Velmor
{

class CDMSrvCallback : public CDMObject
{
public:
    CDMSrvCallback(CObject* pParent, const char* pszLabel);

    void AddPhoneNumberToWhitelist(const std::string& number);
    // True when a whitelist entry equals the number; an entry starting with a
    // blank is compared with that blank read as "+" (a "+" that arrived as a
    // blank through a URL form).
    bool bPhoneNumberAuthorized(const std::string& number);

    CDMList<CDMString> m_WhiteList;
    CDMUInt m_SmsCallback;
    CDMUInt m_MtcCallback;
    CDMBoolean m_AuthSms;
    CDMBoolean m_AuthMtc;
};

} // namespace Velmor
