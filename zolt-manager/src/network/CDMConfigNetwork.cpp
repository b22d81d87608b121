#include "network/CDMConfigNetwork.h"

#include "network/ModemInterface.h"
#include "network/NetworkText.h"

#include <libDataModel/NetworkApply.h>
#include <libVelmor/CLogger.h>
#include <libVelmor/CPath.h>
#include <libVelmor/StringUtils.h>
#include <libVelmor/CSerialize.h>
#include <libVelmor/SocketFrame.h>
#include <libVelmor/VelmorTypes.h>

#include <string>

CDMConfigNetwork CDMConfigNetwork::m_gBoxNetwork(nullptr, "network");

CDMConfigNetwork::CDMConfigNetwork(Velmor::CObject* pParent, const char* pszLabel)
    : CDMObject(pParent, pszLabel), m_DMEthernet(this, "ethernet"), m_DMWifi(this, "wifi"),
      m_DMPPP(this, "ppp"), m_DMNtpClient(this, "ntpClient"), m_DMStatCellServing(this, "statCellServing"),
      m_DefaultInterface(this, "interface", eLan, eUnused, eWifi, eLan), m_DMConfigDns(this, "configDns")
{
    iAdd(&m_DMEthernet);
    iAdd(&m_DMWifi);
    iAdd(&m_DMPPP);
    iAdd(&m_DMNtpClient);
    iAdd(&m_DMStatCellServing);
    iAdd(&m_DefaultInterface);
    iAdd(&m_DMConfigDns);
}

int CDMConfigNetwork::iUpdateRouteConfiguration()
{
    int iRet = 0;
    for (const char* szTable : {"eth0.main", "wlan0", "rmnet_data0"})
        iRet = DATA_MODEL::iRunLogged(std::string("ip rule del from all lookup ") + szTable + " prio 31000");
    const int iInterface = static_cast<int>(m_DefaultInterface.iGetVal());
    if (iInterface == eUnused) return iRet;
    // Metrics of the Ethernet, cellular and Wi-Fi files for each choice.
    static const struct
    {
        int iInterface;
        int iEth, iCell, iWifi;
    } aMetrics[] = {{eWan, 200, 100, 300}, {eLan, 100, 200, 300}, {eWifi, 300, 200, 100}};
    for (const auto& m : aMetrics)
    {
        if (m.iInterface != iInterface) continue;
        const struct
        {
            const char* szFile;
            int iMetric;
        } aFiles[] = {{"eth0.dhcp", m.iEth},
                      {"eth0.static", m.iEth},
                      {"rmnet_data0.dhcp", m.iCell},
                      {"wlan0.dhcp", m.iWifi},
                      {"wlan0.static", m.iWifi}};
        for (const auto& f : aFiles)
            DATA_MODEL::iRunLogged("sed -i 's/metric [0-9]\\+/metric " + std::to_string(f.iMetric) + "/' " +
                                   Velmor::szShellPath(Velmor::CPath::szResolve(
                                       std::string("/etc/network/interfaces.d/") + f.szFile)));
        return iRet;
    }
    // A stored value outside the choices (the binary store is read without
    // the range check): the metrics stay as they are.
    VLOG(3, "ERROR default interface %d unknown", iInterface);
    return iRet;
}

Velmor::CObject* CDMConfigNetwork::pModemFrameField(uint16_t iCommand)
{
    switch (iCommand)
    {
    case EVT_MODEM_PPP_STATUS_CHANGED:
        return &m_DMPPP.m_Status;
    case EVT_MODEM_PPP_IPV4_CHANGED:
        return &m_DMPPP.m_IpV4;
    case EVT_MODEM_PPP_IPV6_CHANGED:
        return &m_DMPPP.m_IpV6;
    case EVT_MODEM_PPP_APN_CHANGED:
        return &m_DMPPP.m_Apn;
    case EVT_MODEM_PPP_RESET_CHANGED:
        return &m_DMPPP.m_Reset;
    case EVT_MODEM_PPP_ENABLE:
        return &m_DMPPP.m_Enable;
    case EVT_MODEM_PPP_USER:
        return &m_DMPPP.m_Username;
    case EVT_MODEM_PPP_PWD:
        return &m_DMPPP.m_Password;
    case EVT_MODEM_PPP_CONFIG:
        return &m_DMPPP;
    case EVT_MODEM_IMEI_CHANGED:
        return &m_DMPPP.m_Imei;
    case EVT_MODEM_IMSI_CHANGED:
        return &m_DMPPP.m_Imsi;
    case EVT_MODEM_ICCID_CHANGED:
        return &m_DMPPP.m_IccId;
    case EVT_MODEM_PPP_AUTH:
        return &m_DMPPP.m_Authentication;
    case CMD_MODEM_GET_CELL_SERVING:
        return &m_DMStatCellServing;
    default:
        return nullptr;
    }
}

int CDMConfigNetwork::iApplyModemFrame(const Velmor::socketFrame_t& frame)
{
    Velmor::CObject* pField = pModemFrameField(frame.hdr.command);
    if (!pField) return 0;
    // The member's own encoding, kept to undo a decoding that fails half way
    // (a record's first members would otherwise hold the new values).
    Velmor::ustring saved;
    Velmor::CSerialize writer(&saved, true, false, false);
    int iRet = pField->iSerialize(writer);
    if (iRet != 0) return iRet;
    iRet = frame.iReadObject(*pField);
    if (iRet != 0)
    {
        Velmor::CSerialize reader(&saved, false, false, false);
        if (pField->iSerialize(reader) != 0) VLOG(3, "ERROR %s not restored", pField->szGetLabel().c_str());
    }
    return iRet;
}
