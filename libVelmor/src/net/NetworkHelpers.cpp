#include <libVelmor/CClock.h>
#include <libVelmor/CLogger.h>
#include <libVelmor/CPath.h>
#include <libVelmor/CProcess.h>
#include <libVelmor/NetworkHelpers.h>
#include <libVelmor/StringUtils.h>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace Velmor
{

namespace
{
// One interface request on a throw-away datagram socket; the dotted form of
// the IPv4 address it returns, or "" on failure (errno kept).
std::string szIoctlAddress(int fd, unsigned long request, const char* pszInterface)
{
    struct ifreq ifr;
    memset(&ifr, 0, sizeof(ifr));
    memcpy(ifr.ifr_name, pszInterface, strlen(pszInterface));
    ifr.ifr_addr.sa_family = AF_INET;
    if (ioctl(fd, request, &ifr) != 0) return std::string();
    char buf[INET_ADDRSTRLEN] = "";
    const struct sockaddr_in* pIn = reinterpret_cast<const struct sockaddr_in*>(&ifr.ifr_addr);
    if (!inet_ntop(AF_INET, &pIn->sin_addr, buf, sizeof(buf))) return std::string();
    return buf;
}
} // namespace

int iGetIp(const char* pszInterface, std::string* pszAddress, std::string* pszMask, bool bLogError, long lRetries)
{
    if (pszAddress) pszAddress->clear();
    if (pszMask) pszMask->clear();
    if (!pszInterface || !*pszInterface || strlen(pszInterface) >= IFNAMSIZ)
    {
        VLOG(bLogError ? 3 : 7, "invalid interface name");
        return -1;
    }
    for (;;)
    {
        std::string address, mask;
        int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd >= 0)
        {
            address = szIoctlAddress(fd, SIOCGIFADDR, pszInterface);
            if (!address.empty()) mask = szIoctlAddress(fd, SIOCGIFNETMASK, pszInterface);
            close(fd);
        }
        if (!address.empty() && !mask.empty())
        {
            if (pszAddress) *pszAddress = address;
            if (pszMask) *pszMask = mask;
            return 0;
        }
        if (lRetries-- <= 0) break;
        CClock::SleepMs(1000);
    }
    VLOG(bLogError ? 3 : 7, "%s: no IPv4 address", pszInterface);
    return -1;
}

int iGetIp(const std::string& szInterface, std::string& szAddress, std::string& szMask)
{
    return iGetIp(szInterface.c_str(), &szAddress, &szMask, false, 0);
}

int iGetDns(std::string* pszDns1, std::string* pszDns2)
{
    if (pszDns1) pszDns1->clear();
    if (pszDns2) pszDns2->clear();
    std::string cmd = "awk '";
    cmd += "BEGIN { n = 1; }; ";
    cmd += "/nameserver/ { print $2; n++; }; ";
    cmd += "n > 2 { exit; }' ";
    cmd += szShellPath(CPath::szResolve("/run/dnsmasq/resolv.conf"));
    std::string out;
    // 127 is the shell's "could not run": a missing awk, or a shell that
    // could not be started where posix_spawn falls back to fork and exec
    // (the child then exits 127 instead of the spawn failing).
    int iRet = CProcess::iCmdSystemOutput(cmd.c_str(), out, 4096);
    if (iRet < 0 || iRet == 127) return -1;
    std::string* targets[] = {pszDns1, pszDns2};
    size_t start = 0;
    for (std::string* pTarget : targets)
    {
        if (start >= out.size()) break;
        size_t end = out.find('\n', start);
        if (end == std::string::npos) end = out.size();
        if (pTarget) *pTarget = Strip(out.substr(start, end - start));
        start = end + 1;
    }
    return 0;
}

bool bParseAddress(int iFamily, const std::string& szText, void* pOut)
{
    if (szText.empty() || szText.find('\0') != std::string::npos) return false;
    return inet_pton(iFamily, szText.c_str(), pOut) == 1;
}

bool bIsIpV4(const std::string& szText)
{
    struct in_addr addr;
    return bParseAddress(AF_INET, szText, &addr);
}

} // namespace Velmor
