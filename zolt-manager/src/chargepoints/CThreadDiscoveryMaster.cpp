/*
 * Finds charge point units on the local network by UDP multicast and keeps the site's list of
 * discovered units up to date. Once the firewall rules are in place, it opens a sending socket
 * bound to the discovery group and a receiving socket bound to any address on the configured port.
 * Discovery requests carry the box's IPv4 address; each identification that decodes and names its
 * own sender is added to the list or refreshes its entry. When a configured unit's link has been
 * down long enough and the unit reports from a new address, the link is pointed there, then kept
 * once the unit names itself, or restored if it names another serial or stays silent. iRunThread
 * reconnects after failures, and iStop shuts the sockets down to end the wait.
 */
#include "chargepoints/CThreadDiscoveryMaster.h"

#include "chargepoints/CDMListChargePoint.h"
#include "chargepoints/CDMListConfigKLX2.h"
#include "shared/ChargePointInterface.h"
#include "chargepoints/CChargePointSite.h"
#include "network/CDMConfigNetwork.h"

#include <libDataModel/CConfigKLX2.h>
#include <libVelmor/CClock.h>
#include <libVelmor/CFileConfig.h>
#include <libVelmor/CLogger.h>
#include <libVelmor/CProcess.h>
#include <libVelmor/CSerializeBuffer.h>
#include <libVelmor/NetworkHelpers.h>
#include <libVelmor/SocketFrame.h>
#include <libVelmor/StringUtils.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <set>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace
{
// How long one wait for a datagram lasts before the run flag is looked at
// again. The stop shuts the socket down, which ends the wait at once: this is
// only a safety net, long enough that an idle site does not wake for it.
const int RECEIVE_POLL_MS = 60000;
// How often a move under way is looked at (device time): its unit names
// itself over the link, or its time to do so runs out.
const long MOVE_CHECK_MS = 500;
// Longest serial number taken from an identification (it becomes a label
// and part of file names once the unit is configured).
const size_t SERIAL_NUMBER_MAX = 64;

// Monotonic milliseconds, so move and refusal-log timing ignore any change of the wall clock.
int64_t lNowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
} // namespace

// Durations of -1 mean the scaled default in lDurationMs; sockets start at -1 (closed) and the
// port stays ZOLT_DISCOVERY_PORT until Configure.
CThreadDiscoveryMaster::CThreadDiscoveryMaster(Velmor::CObject* pParent, const char* pszLabel,
                                               CChargePointSite* pDataBase)
    : CThread(pParent, pszLabel), m_pDataBase(pDataBase), m_SocketRead(-1), m_SocketWrite(-1),
      m_bConnected(false), m_iPort(ZOLT_DISCOVERY_PORT), m_bLoopActive(false), m_bStopRequested(false),
      m_bListFullLogged(false), m_iSeen(0), m_lUnreachableMs(-1), m_lPeriodMs(-1), m_lIdentifyMs(-1)
{
    memset(&m_AddrMulticast, 0, sizeof(m_AddrMulticast));
    memset(&m_AddrBroadcast, 0, sizeof(m_AddrBroadcast));
    memset(&m_Mreq, 0, sizeof(m_Mreq));
}

// Retires the thread as message origin, then stops it and waits; iStop shuts the sockets down, so
// a thread blocked in poll returns.
CThreadDiscoveryMaster::~CThreadDiscoveryMaster()
{
    RetireOrigin();
    iStop(true, false);
}

void CThreadDiscoveryMaster::Configure(Velmor::CFileConfig& config)
{
    // Bounded to 1..65535; iConnect reads it, so a new port takes effect at the next connection.
    m_iPort = config.iGetParameter("PORT_UDP_DISCOVERY", ZOLT_DISCOVERY_PORT, 1, 65535);
}

std::string CThreadDiscoveryMaster::szRuleOut() const
{
    // Outgoing traffic is accepted only towards the discovery group on the port, e.g. "--dport
    // 5000" for port 5000.
    return Velmor::string_format("UDP_OUT -m udp -p udp -d %s --dport %d -j ACCEPT",
                                 ZOLT_DISCOVERY_MULTICAST_ADD, m_iPort.load());
}

std::string CThreadDiscoveryMaster::szRuleIn() const
{
    return Velmor::string_format("UDP_IN -m udp -p udp --dport %d -j ACCEPT", m_iPort.load());
}

void CThreadDiscoveryMaster::FirewallRule(const std::string& szRule, bool bInsert)
{
    // -w and -W make iptables wait for the xtables lock instead of failing when another iptables
    // call holds it.
    const std::string szTest = "iptables -w 300 -W 100000 -C " + szRule;
    // A failed test is the usual answer (no such rule): it is not retried.
    const bool bPresent = Velmor::CProcess::iCmdSystem(szTest.c_str(), 0, true) == 0;
    // Already as wanted: inserting a present rule or deleting an absent one changes nothing, so
    // repeated connects never stack duplicate rules.
    if (bPresent == bInsert) return;
    const std::string szChange =
        std::string("iptables -w 300 -W 100000 ") + (bInsert ? "-I " : "-D ") + szRule;
    if (Velmor::CProcess::iCmdSystem(szChange.c_str(), 1, true) != 0) VLOG(3, "ERROR %s", szChange.c_str());
}

// A bound UDP socket, or -1 with nothing left open; SOCK_CLOEXEC keeps the descriptor out of
// processes started by iCmdSystem.
int CThreadDiscoveryMaster::iOpenSocket(const struct sockaddr_in& addr)
{
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
    {
        VLOG(3, "socket: %s", Velmor::CLogger::strerrorT(errno).c_str());
        return -1;
    }
    int iOn = 1;
    // Lets the group-bound and the any-bound socket share one port, and a reconnect rebind it at
    // once; the result is not checked.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &iOn, sizeof(iOn));
    if (bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0)
    {
        VLOG(3, "bind: %s", Velmor::CLogger::strerrorT(errno).c_str());
        close(fd);
        return -1;
    }
    return fd;
}

int CThreadDiscoveryMaster::iConnect()
{
    FirewallRule(szRuleOut(), true);
    FirewallRule(szRuleIn(), true);

    const uint16_t port = static_cast<uint16_t>(m_iPort.load());
    ip_mreq mreq;
    sockaddr_in multicast, any;
    memset(&mreq, 0, sizeof(mreq));
    memset(&multicast, 0, sizeof(multicast));
    memset(&any, 0, sizeof(any));
    inet_pton(AF_INET, ZOLT_DISCOVERY_MULTICAST_ADD, &mreq.imr_multiaddr);
    mreq.imr_interface.s_addr = htonl(INADDR_ANY);
    multicast.sin_family = AF_INET;
    multicast.sin_addr = mreq.imr_multiaddr;
    multicast.sin_port = htons(port);
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    any.sin_port = htons(port);

    // Any previous pair is closed before the new one binds the same port, so no descriptor leaks
    // across reconnects.
    CloseSockets();
    // If one socket fails, the other is still stored, and the caller closes both before retrying.
    int fdWrite = iOpenSocket(multicast);
    int fdRead = iOpenSocket(any);
    {
        // SendCmdDiscovery reads the group address under the same lock.
        Velmor::CRecursiveLockGuard lock(m_SocketLock);
        m_Mreq = mreq;
        m_AddrMulticast = multicast;
        m_AddrBroadcast = any;
        m_SocketWrite = fdWrite;
        m_SocketRead = fdRead;
    }
    // Both sockets are needed; a half-open pair counts as failure.
    m_bConnected = fdWrite >= 0 && fdRead >= 0;
    return m_bConnected ? 0 : -1;
}

// Shutdown without close: the descriptors stay valid for a thread inside poll or recvfrom, which
// wakes at once (poll reports readiness and recvfrom reads 0 bytes).
void CThreadDiscoveryMaster::ShutdownSockets()
{
    Velmor::CRecursiveLockGuard lock(m_SocketLock);
    if (m_SocketRead >= 0) shutdown(m_SocketRead, SHUT_RDWR);
    if (m_SocketWrite >= 0) shutdown(m_SocketWrite, SHUT_RDWR);
}

void CThreadDiscoveryMaster::CloseSockets()
{
    Velmor::CRecursiveLockGuard lock(m_SocketLock);
    // Each descriptor is reset to -1, so a second call or iStop finds nothing left to close.
    for (int* pFd : {&m_SocketRead, &m_SocketWrite})
    {
        if (*pFd >= 0)
        {
            shutdown(*pFd, SHUT_RDWR);
            close(*pFd);
        }
        *pFd = -1;
    }
    m_bConnected = false;
}

// Inverse of iConnect: sockets first, then both firewall rules are removed.
void CThreadDiscoveryMaster::Disconnect()
{
    CloseSockets();
    FirewallRule(szRuleOut(), false);
    FirewallRule(szRuleIn(), false);
}

// Frame = header + address text + NUL; zeroing the buffer supplies the NUL, and hdr.size counts
// it. With capacity header+16, a longer address is cut to 15 characters. Returns 0 when not even
// the header and NUL fit.
size_t CThreadDiscoveryMaster::lBuildRequest(const std::string& szAddress, uint8_t* pBuffer, size_t lCapacity)
{
    if (lCapacity < Velmor::FRAME_HEADER_SIZE + 1) return 0;
    memset(pBuffer, 0, lCapacity);
    size_t lText = szAddress.size();
    if (lText > lCapacity - Velmor::FRAME_HEADER_SIZE - 1) lText = lCapacity - Velmor::FRAME_HEADER_SIZE - 1;
    Velmor::socketFrameHdr_t hdr;
    memset(&hdr, 0, sizeof(hdr));
    hdr.magicNumber = Velmor::FRAME_MAGIC_NUMBER;
    hdr.command = UDP_CHARGEPOINT_Discovery;
    hdr.size = static_cast<uint32_t>(lText + 1);
    memcpy(pBuffer, &hdr, sizeof(hdr));
    memcpy(pBuffer + Velmor::FRAME_HEADER_SIZE, szAddress.data(), lText);
    return Velmor::FRAME_HEADER_SIZE + lText + 1;
}

void CThreadDiscoveryMaster::SendCmdDiscovery()
{
    // Run before every request, so the multicast route returns after eth0 comes back; its result
    // is ignored.
    Velmor::CProcess::iCmdSystem("ip route add 224.0.0.0/4 dev eth0", 1, true);
    std::string szAddress;
    // Read under the site lock; without a database an empty address goes out, a payload of only
    // the NUL (size 1).
    if (m_pDataBase)
    {
        Velmor::CRecursiveLockGuard lock(m_pDataBase->SiteLock());
        szAddress = CDMConfigNetwork::m_gBoxNetwork.m_DMEthernet.m_IpV4Address.m_Address.szGetVal();
    }
    uint8_t buffer[ZOLT_DISCOVERY_BUFFER_LEN];
    size_t lLength = lBuildRequest(szAddress, buffer, sizeof(buffer));
    // Held across sendto, so CloseSockets cannot close the descriptor mid-send.
    Velmor::CRecursiveLockGuard lock(m_SocketLock);
    if (m_SocketWrite < 0) return;
    if (sendto(m_SocketWrite, buffer, lLength, MSG_NOSIGNAL,
               reinterpret_cast<const sockaddr*>(&m_AddrMulticast), sizeof(m_AddrMulticast)) < 0)
    {
        // No route yet (the network is still coming up, or down): the next
        // round sends again, so a warning; any other failure is an error.
        const int iErr = errno;
        VLOG(iErr == ENETUNREACH || iErr == ENETDOWN ? 4 : 3,
             "sendto: %s; discovery request not sent, no new unit is found until one goes out",
             Velmor::CLogger::strerrorT(iErr).c_str());
    }
}

// Returns 0 with desc filled, or eNotIdentification (short, wrong leading bytes or wrong command),
// eTruncated (announced payload longer than the bytes received) or eUndecodable.
int CThreadDiscoveryMaster::iDecodeIdentification(const uint8_t* pData, size_t lSize,
                                                  DATA_MODEL::CConfigKLX2& desc)
{
    if (!pData || lSize < Velmor::FRAME_HEADER_SIZE || pData[0] != 0xAA || pData[1] != 0xAA)
        return eNotIdentification;
    Velmor::socketFrameHdr_t hdr;
    memcpy(&hdr, pData, sizeof(hdr));
    if (hdr.command != UDP_CHARGEPOINT_Identification) return eNotIdentification;
    // lSize is at least the header here, so the subtraction cannot wrap; bytes past the announced
    // size are ignored.
    if (hdr.size > lSize - Velmor::FRAME_HEADER_SIZE) return eTruncated;
    // A copy: the decoder works on a buffer of its own, exactly the announced
    // payload long.
    std::vector<uint8_t> payload(pData + Velmor::FRAME_HEADER_SIZE,
                                 pData + Velmor::FRAME_HEADER_SIZE + hdr.size);
    Velmor::CSerializeBuffer reader(payload.data(), static_cast<long>(payload.size()), false, false, 1);
    return desc.iSerialize(reader) == 0 ? 0 : eUndecodable;
}

// Usable: a serial of 1 to SERIAL_NUMBER_MAX printable ASCII characters, and an address that
// parses, is neither all-zero, all-ones nor multicast, and matches the sender's text exactly.
bool CThreadDiscoveryMaster::bIsUsableIdentification(const DATA_MODEL::CConfigKLX2& desc,
                                                     const std::string& szSource)
{
    const std::string& szSerial = desc.m_SerialNumber.szGetVal();
    if (szSerial.empty() || szSerial.size() > SERIAL_NUMBER_MAX) return false;
    for (char c : szSerial)
    {
        unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u >= 0x7F) return false;
    }
    const std::string& szAddress = desc.m_IpV4Address.m_Address.szGetVal();
    in_addr a;
    if (!Velmor::bParseAddress(AF_INET, szAddress, &a)) return false;
    const uint32_t host = ntohl(a.s_addr);
    if (host == 0 || host == 0xFFFFFFFFu || IN_MULTICAST(host)) return false;
    // A unit names its own address: an identification that names another
    // host (or sent from elsewhere) never moves a link.
    return szAddress == szSource;
}

void CThreadDiscoveryMaster::Seen(const std::string& szSerial)
{
    // A counter rather than a time: the larger the value, the more recently the serial was seen; a
    // serial never seen counts as 0.
    m_mapLastSeen[szSerial] = ++m_iSeen;
}

// True when the list has room afterwards. Configured units are never removed. An unconfigured unit
// listed at the same address always gives way; otherwise, only when the list is full, the least
// recently seen one does. With seen values 3, 7 and 5, the unit at 3 goes. False when the charge
// point lock is not taken.
bool CThreadDiscoveryMaster::bMakeRoomFor(DATA_MODEL::CDMListConfigKLX2& list, const std::string& szAddress)
{
    // The configured units: never given up.
    std::set<std::string> configured;
    {
        DATA_MODEL::CDMListChargePoint& cps = m_pDataBase->ChargePoints();
        Velmor::CRecursiveLockGuard lock(cps.GetLock());
        if (!lock.bLocked()) return false;
        for (int i = 0; i < cps.iGetNbr(); i++)
            if (CDMConfigChargePoint* p = cps.pGetElementAt(i)) configured.insert(p->m_SerialNumber.szGetVal());
    }
    // One address, one unit that is not configured: the one listed there
    // before gives way.
    DATA_MODEL::CConfigKLX2* pVictim = nullptr;
    uint64_t iOldest = UINT64_MAX;
    for (int i = 0; i < list.iGetNbr(); i++)
    {
        DATA_MODEL::CConfigKLX2* p = list.pGetElementAt(i);
        if (!p || configured.count(p->m_SerialNumber.szGetVal())) continue;
        if (p->m_IpV4Address.m_Address.szGetVal() == szAddress)
        {
            pVictim = p;
            break;
        }
        auto it = m_mapLastSeen.find(p->m_SerialNumber.szGetVal());
        uint64_t iSeen = it == m_mapLastSeen.end() ? 0 : it->second;
        if (list.iGetNbr() >= DISCOVERY_LIST_MAX && iSeen < iOldest)
        {
            iOldest = iSeen;
            pVictim = p;
        }
    }
    if (pVictim)
    {
        VLOG(6, "unit %s no longer listed", pVictim->m_SerialNumber.szGetVal().c_str());
        m_mapLastSeen.erase(pVictim->m_SerialNumber.szGetVal());
        list.iRemove(pVictim);
    }
    return list.iGetNbr() < DISCOVERY_LIST_MAX;
}

int CThreadDiscoveryMaster::iHandleDatagram(const uint8_t* pData, size_t lSize, const std::string& szSource)
{
    // Made lazily and reused for every refused datagram; a new one is made only after the list
    // adopts the previous one.
    if (!m_pDescriptor) m_pDescriptor.reset(new DATA_MODEL::CConfigKLX2(nullptr, "config"));
    int iRet = iDecodeIdentification(pData, lSize, *m_pDescriptor);
    if (iRet != 0) return iRet;
    if (!bIsUsableIdentification(*m_pDescriptor, szSource))
    {
        VLOG(4, "identification from %s refused", szSource.c_str());
        return eUnusable;
    }
    if (!m_pDataBase) return eUnusable;
    const std::string szSerial = m_pDescriptor->m_SerialNumber.szGetVal();
    const std::string szAddress = m_pDescriptor->m_IpV4Address.m_Address.szGetVal();
    {
        // Site lock before list lock; iConsiderMove runs after both are released, as it takes the
        // charge point list lock and m_MoveLock.
        Velmor::CRecursiveLockGuard dbLock(m_pDataBase->SiteLock());
        DATA_MODEL::CDMListConfigKLX2& list = m_pDataBase->DiscoveredUnits();
        Velmor::CRecursiveLockGuard listLock(list.GetLock());
        if (!dbLock.bLocked() || !listLock.bLocked()) return eUnusable;
        DATA_MODEL::CConfigKLX2* pListed = list.pFindSerialNumber(szSerial.c_str());
        if (!pListed)
        {
            if (!bMakeRoomFor(list, szAddress))
            {
                if (!m_bListFullLogged)
                    VLOG(3, "ERROR discovery list full (%d configured units)", DISCOVERY_LIST_MAX);
                m_bListFullLogged = true;
                return eListFull;
            }
            const bool bMaster = m_pDescriptor->m_Master.iGetVal() != 0;
            DATA_MODEL::CConfigKLX2* pNew = m_pDescriptor.get();
            // On failure the descriptor stays here and is reused for the next datagram.
            if (list.iAdd(pNew, !bMaster) != 0) return eListFull;
            // The list owns it now.
            m_pDescriptor.release();
            Seen(szSerial);
            // Serial numbers no longer listed (removed by others) are forgotten.
            if (m_mapLastSeen.size() > 2 * DISCOVERY_LIST_MAX)
                for (auto it = m_mapLastSeen.begin(); it != m_mapLastSeen.end();)
                    it = list.pFindSerialNumber(it->first.c_str()) ? std::next(it) : m_mapLastSeen.erase(it);
            VLOG(6, "unit %s discovered at %s", szSerial.c_str(), szAddress.c_str());
            return eListed;
        }
        // The same bytes decoded once already: they decode the same way into
        // the listed descriptor.
        iDecodeIdentification(pData, lSize, *pListed);
        Seen(szSerial);
    }
    // A known unit: a configured one may have changed address.
    return iConsiderMove(szSerial, szAddress);
}

long CThreadDiscoveryMaster::lDurationMs(const std::atomic<long>& lSet, long lSeconds) const
{
    // -1 gives the scaled default: with lSeconds 60 that is lScaleMs(60000); a set 2000 is used as
    // it is, unscaled.
    long lMs = lSet.load();
    return lMs >= 0 ? lMs : Velmor::CClock::lScaleMs(lSeconds * 1000L);
}

void CThreadDiscoveryMaster::SetMovePeriods(long lUnreachableMs, long lPeriodMs, long lIdentifyMs)
{
    // Test hook: any thread, since each value is atomic; -1 brings back the default.
    m_lUnreachableMs = lUnreachableMs;
    m_lPeriodMs = lPeriodMs;
    m_lIdentifyMs = lIdentifyMs;
}

// Rate-limits refusal logs per serial: the same reason within REFUSAL_LOG_S (scaled) returns
// false, a new reason or a lapse logs and restarts the timer. eLinkUp at t and again at t+1 s: the
// second is silent; eMoveTooSoon at t+2 s logs.
bool CThreadDiscoveryMaster::bLogRefusal(const std::string& szSerial, int iReason)
{
    const int64_t lNow = lNowMs();
    auto it = m_mapRefusalLogged.find(szSerial);
    if (it != m_mapRefusalLogged.end() && it->second.first == iReason &&
        lNow - it->second.second < Velmor::CClock::lScaleMs(REFUSAL_LOG_S * 1000L))
        return false;
    m_mapRefusalLogged[szSerial] = std::make_pair(iReason, lNow);
    return true;
}

bool CThreadDiscoveryMaster::bMoveUnderWay(const std::string& szSerial)
{
    // Under m_MoveLock, so other threads may ask while moves are settled.
    std::lock_guard<std::mutex> lock(m_MoveLock);
    auto it = m_mapMoves.find(szSerial);
    return it != m_mapMoves.end() && it->second.bUnderWay;
}

// Checks in order: a configured record at another address, link down, no move recorded, link out
// of reach long enough; the first that fails names the refusal. Not configured, same address or
// lock not taken: eRefreshed. With SetMovePeriods(-1, 600000, -1), a move that ended at 0 s
// refuses new tries until 600 s.
int CThreadDiscoveryMaster::iConsiderMove(const std::string& szSerial, const std::string& szAddress)
{
    DATA_MODEL::CDMListChargePoint& configured = m_pDataBase->ChargePoints();
    Velmor::CRecursiveLockGuard lock(configured.GetLock());
    if (!lock.bLocked()) return eRefreshed;
    CDMConfigChargePoint* pRecord = configured.pFindSerialNumber(szSerial.c_str());
    if (!pRecord || pRecord->m_IpV4Address.m_Address.szGetVal() == szAddress) return eRefreshed;
    std::lock_guard<std::mutex> moveLock(m_MoveLock);
    const int64_t lNow = lNowMs();
    const long lPeriod = lDurationMs(m_lPeriodMs, MOVE_PERIOD_S);
    // Moves out of the period are forgotten.
    for (auto it = m_mapMoves.begin(); it != m_mapMoves.end();)
        it = !it->second.bUnderWay && lNow - it->second.lTriedMs >= lPeriod ? m_mapMoves.erase(it) : std::next(it);
    CSocketClientChargePoint& link = pRecord->m_WebSocketClient.GetLink();
    if (link.bGetConnected())
    {
        if (bLogRefusal(szSerial, eLinkUp))
            VLOG(4, "unit %s named from %s: its link is up, not moved", szSerial.c_str(), szAddress.c_str());
        return eLinkUp;
    }
    auto it = m_mapMoves.find(szSerial);
    if (it != m_mapMoves.end())
    {
        if (bLogRefusal(szSerial, eMoveTooSoon))
            VLOG(4, "unit %s named from %s: moved or tried within %ld s, not moved", szSerial.c_str(),
                 szAddress.c_str(), lPeriod / 1000);
        return eMoveTooSoon;
    }
    const int64_t lOut = link.lUnreachableForMs();
    if (lOut < lDurationMs(m_lUnreachableMs, MOVE_UNREACHABLE_S))
    {
        if (bLogRefusal(szSerial, eNotUnreachableLongEnough))
            VLOG(5, "unit %s named from %s: unreachable for %lld s only, not moved yet", szSerial.c_str(),
                 szAddress.c_str(), static_cast<long long>(lOut / 1000));
        return eNotUnreachableLongEnough;
    }
    // Cleared so the next refusal after this move is logged at once.
    m_mapRefusalLogged.erase(szSerial);
    // szFrom is the address RestoreLinkAddress goes back to in the logs; lTriedMs starts both the
    // identify wait and the period.
    m_mapMoves[szSerial] = CMove{pRecord->m_IpV4Address.m_Address.szGetVal(), szAddress, lNow, true};
    VLOG(5, "unit %s unreachable: its link tries %s", szSerial.c_str(), szAddress.c_str());
    pRecord->TryLinkAddress(szAddress.c_str());
    return eMoveTried;
}

// True while a move still waits for its unit to name itself, so ReceiveLoop wakes every
// MOVE_CHECK_MS. The first pass, under m_MoveLock alone, spares the list lock when no move is
// pending; the second takes the list lock before m_MoveLock, the order iConsiderMove uses, so
// neither can deadlock the other.
bool CThreadDiscoveryMaster::bCheckMoves()
{
    if (!m_pDataBase) return false;
    {
        std::lock_guard<std::mutex> moveLock(m_MoveLock);
        bool bAny = false;
        for (const auto& m : m_mapMoves)
            bAny = bAny || m.second.bUnderWay;
        if (!bAny) return false;
    }
    // The charge point list's lock first, as when a move is tried.
    DATA_MODEL::CDMListChargePoint& configured = m_pDataBase->ChargePoints();
    Velmor::CRecursiveLockGuard lock(configured.GetLock());
    // List busy: report waiting, so the short poll retries soon.
    if (!lock.bLocked()) return true;
    std::lock_guard<std::mutex> moveLock(m_MoveLock);
    bool bWaiting = false;
    const int64_t lNow = lNowMs();
    for (auto& m : m_mapMoves)
    {
        CMove& move = m.second;
        if (!move.bUnderWay) continue;
        const std::string& szSerial = m.first;
        CDMConfigChargePoint* pRecord = configured.pFindSerialNumber(szSerial.c_str());
        CSocketClientChargePoint* pLink = pRecord ? &pRecord->m_WebSocketClient.GetLink() : nullptr;
        // Gone, or sent elsewhere meanwhile (a write over the HTTP
        // interface): nothing left to settle.
        if (!pLink || pLink->szGetConnexionName() != move.szTo)
        {
            move.bUnderWay = false;
            continue;
        }
        const std::string szNamed = pLink->szGetNamedSerial();
        if (szNamed == szSerial)
        {
            VLOG(5, "unit %s moved to %s", szSerial.c_str(), move.szTo.c_str());
            pRecord->KeepLinkAddress();
        }
        else if (!szNamed.empty())
        {
            VLOG(3, "unit %s at %s named itself %s: back to %s", szSerial.c_str(), move.szTo.c_str(),
                 szNamed.c_str(), move.szFrom.c_str());
            pRecord->RestoreLinkAddress();
        }
        else if (lNow - move.lTriedMs >= lDurationMs(m_lIdentifyMs, MOVE_IDENTIFY_S))
        {
            VLOG(4, "unit %s silent at %s: back to %s", szSerial.c_str(), move.szTo.c_str(), move.szFrom.c_str());
            pRecord->RestoreLinkAddress();
        }
        else
        {
            bWaiting = true;
            continue;
        }
        // Ended moves stay in the map until the period lapses, which keeps iConsiderMove from
        // trying the same unit again too soon.
        move.bUnderWay = false;
    }
    return bWaiting;
}

// Returns with m_bRun still set only on a failure: closed socket, poll or recvfrom error, POLLERR
// or POLLNVAL. The descriptor is used without the lock; ShutdownSockets keeps it valid, and only
// this thread or a stopped one closes it.
void CThreadDiscoveryMaster::ReceiveLoop()
{
    uint8_t buffer[ZOLT_DISCOVERY_BUFFER_LEN];
    while (m_bRun)
    {
        const bool bMoveWaiting = bCheckMoves();
        int fd;
        {
            Velmor::CRecursiveLockGuard lock(m_SocketLock);
            fd = m_SocketRead;
        }
        if (fd < 0) return;
        pollfd p = {fd, POLLIN, 0};
        // While a move waits, the scaled MOVE_CHECK_MS, at least 1 ms because scaling may give 0;
        // otherwise the long safety-net wait.
        int n = poll(&p, 1,
                     bMoveWaiting ? static_cast<int>(std::max(1L, Velmor::CClock::lScaleMs(MOVE_CHECK_MS)))
                                  : RECEIVE_POLL_MS);
        if (n < 0 && errno != EINTR) return;
        // Time-out or EINTR: back to checking the run flag and the moves.
        if (n <= 0) continue;
        if (p.revents & (POLLERR | POLLNVAL)) return;
        sockaddr_in from;
        socklen_t lFrom = sizeof(from);
        // Non-blocking read, so a readiness that has gone does not block the loop; a datagram
        // larger than the buffer is cut to it and may then be refused as truncated.
        ssize_t lReceived =
            recvfrom(fd, buffer, sizeof(buffer), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &lFrom);
        if (lReceived < 0)
        {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
            return;
        }
        // A shut-down socket reads 0 bytes: the stop.
        if (lReceived == 0 && !m_bRun) return;
        char szFrom[INET_ADDRSTRLEN] = "";
        // The sender in dotted text, compared with the address the identification names.
        inet_ntop(AF_INET, &from.sin_addr, szFrom, sizeof(szFrom));
        iHandleDatagram(buffer, static_cast<size_t>(lReceived), szFrom);
    }
}

int CThreadDiscoveryMaster::iRunThread()
{
    // A stop that came before the thread got here ends it at once, and exchange clears the
    // request.
    if (m_bStopRequested.exchange(false)) return 0;
    m_bRun = true;
    m_bLoopActive = true;
    while (m_bRun)
    {
        if (iConnect() != 0)
        {
            // The sockets of the failed attempt are closed before the pause.
            CloseSockets();
            // A failed connect pauses RETRY_DELAY_S; a loop failure pauses 1 s.
            bDynWait(RETRY_DELAY_S);
            continue;
        }
        ReceiveLoop();
        if (m_bRun)
        {
            // The socket failed under the loop: new sockets after a pause.
            CloseSockets();
            bDynWait(1);
        }
    }
    // Drops any unadopted descriptor, closes sockets, removes firewall rules, then clears
    // m_bLoopActive, which tells iStop the cleanup is done.
    m_pDescriptor.reset();
    Disconnect();
    m_bLoopActive = false;
    return 0;
}

int CThreadDiscoveryMaster::iStop(bool bWait, bool bForce)
{
    // Flags before the base stop, and the shutdown wakes a thread blocked in poll. After a waited
    // stop the request is cleared for the next start; after one without waiting it stays set for a
    // thread that has not yet reached iRunThread.
    m_bStopRequested = true;
    m_bRun = false;
    ShutdownSockets();
    int iRet = CThread::iStop(bWait, bForce);
    if (bWait) m_bStopRequested = false;
    // Without a running thread, nobody else closes the sockets.
    if (!bIsRunning() && !m_bLoopActive)
    {
        Velmor::CRecursiveLockGuard lock(m_SocketLock);
        if (m_SocketRead >= 0 || m_SocketWrite >= 0) Disconnect();
    }
    return iRet;
}

int CThreadDiscoveryMaster::iInitInstance()
{
    // Result forced to 0, whatever the base returns.
    CThread::iInitInstance();
    return 0;
}

int CThreadDiscoveryMaster::iExitInstance()
{
    // Result forced to 0, whatever the base returns.
    CThread::iExitInstance();
    return 0;
}
