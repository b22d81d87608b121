// The board's Wi-Fi interface, client (wlan0) or access point (ap0), and the
// operation that applies its settings to the system.
#pragma once

#include <libVelmor/CDMBoolean.h>
#include <libVelmor/CDMIPV4.h>
#include <libVelmor/CDMIPV6.h>
#include <libVelmor/CDMInt.h>
#include <libVelmor/CDMObject.h>
#include <libVelmor/CDMString.h>
#include <libVelmor/CDMUInt.h>

#include <string>

namespace DATA_MODEL
{

class CDMWifi : public Velmor::CDMObject
{
public:
    CDMWifi(Velmor::CObject* pParent, const char* pszLabel);

    // Applies the settings. An SSID (1 to 32 bytes) or pass phrase (8 to 63
    // printable characters, or empty) holding control characters, or a
    // channel outside 1..13, is refused: nothing is applied
    // (FWERR_INVALID_ARGUMENT_VALUE). 0, or the failing command's status.
    int iUpdateConfiguration(bool bSave);
    int iDeserializeJson(Velmor::CContextJson& context, Json::Value& root) override;
    bool bIsApplyPending() const { return m_bApplyPending; }

    Velmor::CDMBoolean m_Enable;
    Velmor::CDMBoolean m_ModeAccesPoint;
    Velmor::CDMInt m_Status;
    Velmor::CDMIPV4 m_IpV4Address;
    Velmor::CDMIPV6 m_IpV6Address;
    Velmor::CDMString m_MacAddress;
    Velmor::CDMUInt m_NbBitsMasqueIPV4;
    Velmor::CDMUInt m_NbBitsMasqueIPV6;
    Velmor::CDMString m_SSID;
    Velmor::CDMString m_Key;
    Velmor::CDMInt m_Channel;

private:
    bool m_bApplyPending;
};

} // namespace DATA_MODEL
