#include <libDataModel/CDMWifi.h>
#include <libDataModel/NetworkApply.h>

#include <libVelmor/CContextJson.h>
#include <libVelmor/JsonHelpers.h>
#include <libVelmor/CLogger.h>
#include <libVelmor/CMsg.h>
#include <libVelmor/CPath.h>
#include <libVelmor/FwErrors.h>
#include <libVelmor/StringUtils.h>

namespace DATA_MODEL
{

CDMWifi::CDMWifi(Velmor::CObject* pParent, const char* pszLabel)
    : CDMObject(pParent, pszLabel), m_Enable(this, "enable", 1, 0, 1, 1), m_ModeAccesPoint(this, "modeAccesPoint", 1, 0, 1, 1),
      m_Status(this, "status", -1, -1, 1, -1), m_IpV4Address(this, "ipv4Address"), m_IpV6Address(this, "ipv6Address"),
      m_MacAddress(this, "macAddress", "", 0, 1024, ""), m_NbBitsMasqueIPV4(this, "nbBitsMasqueIPV4", 24, 0, 32, 24),
      m_NbBitsMasqueIPV6(this, "nbBitsMasqueIPV6", 64, 0, 128, 64), m_SSID(this, "ssid", "", 0, 1024, ""),
      m_Key(this, "key", "", 0, 1024, ""), m_Channel(this, "channel", 11, 1, 13, 11), m_bApplyPending(false)
{
    iAdd(&m_Enable);
    iAdd(&m_ModeAccesPoint);
    iAdd(&m_Status);
    iAdd(&m_IpV4Address);
    iAdd(&m_IpV6Address);
    iAdd(&m_MacAddress);
    iAdd(&m_NbBitsMasqueIPV4);
    iAdd(&m_NbBitsMasqueIPV6);
    iAdd(&m_SSID);
    iAdd(&m_Key);
    iAdd(&m_Channel);
    // The pass phrase is written, never shown, by the HTTP interface.
    m_Key.SetWriteOnly(true);
    m_IpV4Address.m_Address = "192.168.1.1";
    m_IpV4Address.m_Subnet = "255.255.0.0";
    m_IpV4Address.m_Address.SetNull(true);
    m_IpV4Address.m_Subnet.SetNull(true);
    m_IpV4Address.m_Gateway.SetNull(true);
    m_IpV4Address.m_AddressingType.SetNull(true);
}

int CDMWifi::iDeserializeJson(Velmor::CContextJson& context, Json::Value& root)
{
    return iDeserializeInterfaceJson(*this, context, root, m_bApplyPending);
}

int CDMWifi::iUpdateConfiguration(bool bSave)
{
    if (m_IpV4Address.m_Subnet.szGetVal().empty()) m_IpV4Address.m_Subnet = "255.255.0.0";
    const std::string& ssid = m_SSID.szGetVal();
    const std::string& key = m_Key.szGetVal();
    int iResult = 0;
    if (m_Enable.iGetVal() && !ssid.empty())
    {
        // The expressions are anchored at the start of the line, so that
        // "scan_ssid=" or "ignore_broadcast_ssid=" are left alone.
        // The values end up in configuration files read line by line: a
        // value that could add a line, or that no network may have, is
        // refused rather than written.
        bool bKeyOk = key.empty() || (key.size() >= 8 && key.size() <= 63 && !Velmor::bHasControlCharacter(key));
        if (ssid.size() > 32 || Velmor::bHasControlCharacter(ssid) || !bKeyOk || m_Channel.iGetVal() < 1 ||
            m_Channel.iGetVal() > 13)
        {
            VLOG(3, "ERROR wifi: refused settings (ssid of %zu bytes, key of %zu bytes, channel %d)", ssid.size(),
                 key.size(), m_Channel.iGetVal());
            return Velmor::FWERR_INVALID_ARGUMENT_VALUE;
        }
        iRunLogged("ifdown wlan0");
        iRunLogged("ifdown ap0");
        int r;
        if (!m_ModeAccesPoint.iGetVal())
        {
            m_IpV4Address.m_AddressingType = Velmor::_aszAddressingType[0];
            std::string file = Velmor::szShellQuote(Velmor::CPath::szResolve("/etc/wpa_supplicant.conf"));
            std::string ssidExpr = "s/^\\([[:space:]]*ssid=\\).*/\\1\"" + szSedReplacement(ssid) + "\"/";
            std::string keyExpr = "s/^\\([[:space:]]*psk=\\).*/\\1\"" + szSedReplacement(key) + "\"/";
            r = iRunLogged("sed -i -e " + Velmor::szShellQuote(ssidExpr) + " -e " + Velmor::szShellQuote(keyExpr) + " " +
                           file);
            if (r != 0 && iResult == 0) iResult = r;
            r = iRunLogged("ifup wlan0");
            if (r != 0 && iResult == 0) iResult = r;
            WaitForAddress("wlan0", "wlan0 : No @IP ");
        }
        else
        {
            std::string file = Velmor::szShellQuote(Velmor::CPath::szResolve("/etc/hostapd.conf"));
            std::string ssidExpr = "s/^\\([[:space:]]*ssid=\\).*/\\1" + szSedReplacement(ssid) + "/";
            std::string keyExpr = "s/^\\([[:space:]]*wpa_passphrase=\\).*/\\1" + szSedReplacement(key) + "/";
            std::string channelExpr = "s/^\\([[:space:]]*channel=\\).*/\\1" + std::to_string(m_Channel.iGetVal()) + "/";
            r = iRunLogged("sed -i -e " + Velmor::szShellQuote(ssidExpr) + " -e " + Velmor::szShellQuote(keyExpr) +
                           " -e " + Velmor::szShellQuote(channelExpr) + " " + file);
            if (r != 0 && iResult == 0) iResult = r;
            r = iRunLogged("ifup ap0");
            if (r != 0 && iResult == 0) iResult = r;
            WaitForAddress("ap0", "ap0 : No @IP ");
        }
    }
    else
    {
        iRunLogged("ifdown wlan0");
        iRunLogged("ifdown ap0");
    }
    m_bApplyPending = false;
    if (bSave) iPostMessage(Velmor::EVT_DATABASE_SAVE, 0, 0, nullptr, 0, 0);
    return iResult;
}

} // namespace DATA_MODEL
