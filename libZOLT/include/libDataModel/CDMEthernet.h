// The board's Ethernet interface (alias eth0:main) and the operation that
// applies its settings to the system.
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

class CDMEthernet : public Velmor::CDMObject
{
public:
    CDMEthernet(Velmor::CObject* pParent, const char* pszLabel);

    // Applies the settings: DHCP or a static address file, then the interface
    // taken down and up. Addresses must be dotted quads, else nothing is
    // applied (FWERR_INVALID_IP). 0, or the failing command's status.
    int iUpdateConfiguration(bool bSave);
    // JSON loading; a write through the HTTP interface (stream format)
    // marks the settings as waiting to be applied.
    int iDeserializeJson(Velmor::CContextJson& context, Json::Value& root) override;
    bool bIsApplyPending() const { return m_bApplyPending; }

    Velmor::CDMBoolean m_Enable;
    Velmor::CDMInt m_Status;
    Velmor::CDMIPV4 m_IpV4Address;
    Velmor::CDMIPV6 m_IpV6Address;
    Velmor::CDMString m_MacAddress;
    Velmor::CDMUInt m_NbBitsMasqueIPV4;
    Velmor::CDMUInt m_NbBitsMasqueIPV6;

    static const char* const m_szInterface;

private:
    bool m_bApplyPending;
};

} // namespace DATA_MODEL
