// The board's network set-up: Ethernet, Wi-Fi, the cellular PPP link, the
// NTP client, the DNS servers, the serving cell and which interface carries
// the default route. One instance per process (m_gBoxNetwork; the
// configuration enters it in the tree as CDMConfig::m_DMConfigNetwork).
//
// Threads: used under the database lock; the PPP record and the serving cell
// are also written by the modem link's handlers under the application's lock.
#pragma once

#include "network/CDMConfigDns.h"
#include "network/CDMNtpClient.h"
#include "network/CDMPPP.h"

#include <libDataModel/CDMEthernet.h>
#include <libDataModel/CDMWifi.h>
#include <libVelmor/CDMInt.h>
#include <libVelmor/CDMObject.h>
#include <libVelmor/CDMStatCellServing.h>

#include <cstdint>

namespace Velmor
{
struct socketFrame_t;
}

class CDMConfigNetwork : public Velmor::CDMObject
{
public:
    enum eInterface
    {
        eUnused = -1,
        eWan = 0,
        eLan = 1,
        eWifi = 2,
    };
    CDMConfigNetwork(Velmor::CObject* pParent, const char* pszLabel);

    // The box's network configuration, one per process (the charge point
    // links read the modem's identities from it).
    static CDMConfigNetwork m_gBoxNetwork;

    // Removes the policy rules of the three interfaces, then (unless no
    // interface is chosen) rewrites the route metrics of the interface files
    // so that the chosen interface has the lowest. The result is the last
    // rule removal's.
    int iUpdateRouteConfiguration();

    // The member that a frame of the modem process carries: the PPP record's
    // status, addresses, APN, reset and enable flags, user, password, identities
    // and authentication (events 3200-3211, 3215), the whole PPP record (3208),
    // the serving cell (3034); null for any other number (3212 and 3213
    // included: they carry nothing to keep).
    Velmor::CObject* pModemFrameField(uint16_t iCommand);
    // Decodes a modem frame's payload into its member, all or nothing: a
    // payload that does not decode leaves the member exactly as it was. 0
    // when applied or when the frame carries nothing to keep, else the
    // decoding's error. The caller holds the lock that guards the record
    // (the application's, for the modem link's handlers).
    int iApplyModemFrame(const Velmor::socketFrame_t& frame);

    DATA_MODEL::CDMEthernet m_DMEthernet;
    DATA_MODEL::CDMWifi m_DMWifi;
    CDMPPP m_DMPPP;
    CDMNtpClient m_DMNtpClient;
    Velmor::CDMStatCellServing m_DMStatCellServing;
    Velmor::CDMInt m_DefaultInterface;
    CDMConfigDns m_DMConfigDns;
};
