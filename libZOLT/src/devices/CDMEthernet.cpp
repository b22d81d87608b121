#include <libDataModel/CDMEthernet.h>
#include <libDataModel/NetworkApply.h>

#include <libVelmor/CClock.h>
#include <libVelmor/CContextJson.h>
#include <libVelmor/JsonHelpers.h>
#include <libVelmor/CLogger.h>
#include <libVelmor/CMsg.h>
#include <libVelmor/CPath.h>
#include <libVelmor/FileUtils.h>
#include <libVelmor/FwErrors.h>
#include <libVelmor/NetworkHelpers.h>
#include <libVelmor/StringUtils.h>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace DATA_MODEL
{

const char* const CDMEthernet::m_szInterface = "eth0:main";

CDMEthernet::CDMEthernet(Velmor::CObject* pParent, const char* pszLabel)
    : CDMObject(pParent, pszLabel), m_Enable(this, "enable", 1, 0, 1, 1), m_Status(this, "status", -1, -1, 1, -1),
      m_IpV4Address(this, "ipv4Address"), m_IpV6Address(this, "ipv6Address"),
      m_MacAddress(this, "macAddress", "", 0, 1024, ""), m_NbBitsMasqueIPV4(this, "nbBitsMasqueIPV4", 24, 0, 32, 24),
      m_NbBitsMasqueIPV6(this, "nbBitsMasqueIPV6", 64, 0, 128, 64), m_bApplyPending(false)
{
    iAdd(&m_Enable);
    iAdd(&m_Status);
    iAdd(&m_IpV4Address);
    iAdd(&m_IpV6Address);
    iAdd(&m_MacAddress);
    iAdd(&m_NbBitsMasqueIPV4);
    iAdd(&m_NbBitsMasqueIPV6);
    m_IpV4Address.m_Address = "10.0.0.240";
    m_IpV4Address.m_Subnet = "255.255.0.0";
    m_IpV4Address.m_AddressingType = Velmor::_aszAddressingType[1];
    m_IpV4Address.m_Address.SetNull(false);
    m_IpV4Address.m_Subnet.SetNull(false);
    m_IpV4Address.m_Gateway.SetNull(false);
    m_IpV4Address.m_AddressingType.SetNull(false);
}

int CDMEthernet::iDeserializeJson(Velmor::CContextJson& context, Json::Value& root)
{
    return iDeserializeInterfaceJson(*this, context, root, m_bApplyPending);
}

namespace
{
// Writes the file through a temporary one renamed over it, mode 0644. The
// directory is made when it is missing (a system that never had a static
// address): the file is the manager's own.
bool bWriteConfigFile(const std::string& szTemporary, const std::string& szFinal, const std::string& szContent)
{
    const size_t slash = szFinal.rfind('/');
    if (slash != std::string::npos && slash > 0 && !Velmor::bDirectoryExists(szFinal.substr(0, slash)))
        Velmor::iMakeDirectory(szFinal.substr(0, slash), 0755);
    int fd = open(szTemporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    bool bOk = Velmor::bWriteAll(fd, szContent);
    bOk = fsync(fd) == 0 && bOk;
    bOk = close(fd) == 0 && bOk;
    bOk = bOk && chmod(szTemporary.c_str(), 0644) == 0;
    bOk = bOk && rename(szTemporary.c_str(), szFinal.c_str()) == 0;
    if (!bOk) unlink(szTemporary.c_str());
    return bOk;
}
} // namespace

int CDMEthernet::iUpdateConfiguration(bool bSave)
{
    Velmor::CDMIPV4& v4 = m_IpV4Address;
    if (v4.m_Subnet.szGetVal().empty()) v4.m_Subnet = "255.255.0.0";
    const std::string& type = v4.m_AddressingType.szGetVal();
    bool bStatic = v4.m_Enable.iGetVal() != 0 && type == Velmor::_aszAddressingType[1];
    bool bDhcp = v4.m_Enable.iGetVal() != 0 && type == Velmor::_aszAddressingType[0];
    if (bStatic)
    {
        // The addresses go into a configuration file: only well-formed ones.
        const std::string& gateway = v4.m_Gateway.szGetVal();
        if (!Velmor::bIsIpV4(v4.m_Address.szGetVal()) || !Velmor::bIsIpV4(v4.m_Subnet.szGetVal()) ||
            (!gateway.empty() && !Velmor::bIsIpV4(gateway)))
        {
            VLOG(3, "ERROR %s: refused static address \"%s\" / \"%s\" / \"%s\"", m_szInterface,
                 v4.m_Address.szGetVal().c_str(), v4.m_Subnet.szGetVal().c_str(), gateway.c_str());
            return Velmor::FWERR_INVALID_IP;
        }
    }
    const std::string interfaces = Velmor::szShellQuote(Velmor::CPath::szResolve("/etc/network/interfaces"));
    int iResult = 0;
    iRunLogged("ifdown eth0:main");
    if (bDhcp)
    {
        int r = iRunLogged("sed -i \"s/eth0.static/eth0.dhcp/\" " + interfaces);
        if (r != 0 && iResult == 0) iResult = r;
        Velmor::CClock::SleepMs(5000);
        r = iRunLogged("ifup eth0:main");
        if (r != 0 && iResult == 0) iResult = r;
    }
    else if (bStatic)
    {
        std::string content = "auto eth0:main\n"
                              "iface eth0:main inet static\n"
                              "    address " + v4.m_Address.szGetVal() + "\n"
                              "    netmask " + v4.m_Subnet.szGetVal() + "\n";
        if (!v4.m_Gateway.szGetVal().empty()) content += "    gateway " + v4.m_Gateway.szGetVal() + "\n";
        content += "    metric 300\n";
        std::string temporary = Velmor::CPath::szResolve("/etc/network/interfaces.d/.eth0.static.new");
        std::string final = Velmor::CPath::szResolve("/etc/network/interfaces.d/eth0.static");
        if (!bWriteConfigFile(temporary, final, content))
        {
            VLOG(3, "ERROR %s: %s", final.c_str(), Velmor::CLogger::strerrorT(errno).c_str());
            if (iResult == 0) iResult = -1;
        }
        int r = iRunLogged("sed -i \"s/eth0.dhcp/eth0.static/\" " + interfaces);
        if (r != 0 && iResult == 0) iResult = r;
        r = iRunLogged("ifup eth0:main");
        if (r != 0 && iResult == 0) iResult = r;
    }
    WaitForAddress(m_szInterface, "eth0 : No @IP ");
    m_bApplyPending = false;
    if (bSave) iPostMessage(Velmor::EVT_DATABASE_SAVE, 0, 0, nullptr, 0, 0);
    return iResult;
}

} // namespace DATA_MODEL
