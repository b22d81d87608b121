#include "CDiscoveryResponder.h"

#include "RecordCatalogue.h"
#include "shared/ChargePointInterface.h"

#include <libVelmor/CClock.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace ZoltSim
{

CDiscoveryResponder::CDiscoveryResponder(CReactor& reactor, CJsonLineLog& log,
                                         std::vector<std::unique_ptr<CSimUnit>>& units, uint16_t port,
                                         uint16_t replyPort)
    : m_Reactor(reactor), m_Log(log), m_Units(units), m_iPort(port), m_iReplyPort(replyPort), m_iSocket(-1)
{
}

CDiscoveryResponder::~CDiscoveryResponder()
{
    if (m_iSocket >= 0)
    {
        m_Reactor.Unwatch(m_iSocket);
        close(m_iSocket);
    }
}

bool CDiscoveryResponder::bOpen(std::string& szError)
{
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
    {
        szError = strerror(errno);
        return false;
    }
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    // Bound to the group address: only datagrams sent to the group arrive
    // here, never the identifications addressed to the manager's port.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(m_iPort);
    inet_pton(AF_INET, ZOLT_DISCOVERY_MULTICAST_ADD, &a.sin_addr);
    ip_mreq mreq{};
    mreq.imr_multiaddr = a.sin_addr;
    mreq.imr_interface.s_addr = htonl(INADDR_ANY);
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 ||
        setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &mreq, sizeof(mreq)) != 0)
    {
        szError = strerror(errno);
        close(fd);
        return false;
    }
    m_iSocket = fd;
    m_Reactor.iWatch(fd, EPOLLIN, [this](uint32_t) { OnDatagram(); });
    return true;
}

void CDiscoveryResponder::OnDatagram()
{
    for (;;)
    {
        char buf[ZOLT_DISCOVERY_BUFFER_LEN];
        sockaddr_in from{};
        socklen_t len = sizeof(from);
        ssize_t n =
            recvfrom(m_iSocket, buf, sizeof(buf), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &len);
        if (n < 0) return;
        char host[INET_ADDRSTRLEN] = "";
        inet_ntop(AF_INET, &from.sin_addr, host, sizeof(host));
        std::string peer = std::string(host) + ":" + std::to_string(ntohs(from.sin_port));
        Velmor::socketFrameHdr_t hdr{};
        Json::Value line;
        line["dir"] = "in";
        line["channel"] = "udp";
        line["peer"] = peer;
        if (n < static_cast<ssize_t>(sizeof(hdr)))
        {
            line["hex"] = szHex(std::string(buf, static_cast<size_t>(n)));
            line["dropped"] = "short datagram";
            m_Log.Write(line);
            continue;
        }
        memcpy(&hdr, buf, sizeof(hdr));
        std::string payload(buf + sizeof(hdr),
                            std::min(static_cast<size_t>(n) - sizeof(hdr), static_cast<size_t>(hdr.size)));
        line["command"] = hdr.command;
        line["header"] = HeaderToJson(hdr);
        DescribePayload("text", payload, line);
        if (hdr.magicNumber != Velmor::FRAME_MAGIC_NUMBER || hdr.command != UDP_CHARGEPOINT_Discovery)
        {
            line["dropped"] = "not a discovery request";
            m_Log.Write(line);
            continue;
        }
        line["name"] = "Discovery";
        m_Log.Write(line);
        // Answers go to the requester's address; a request sent without a
        // source address (0.0.0.0) is answered at the address it names.
        uint32_t requester = from.sin_addr.s_addr;
        in_addr named{};
        if (requester == htonl(INADDR_ANY) && inet_pton(AF_INET, payload.c_str(), &named) == 1)
            requester = named.s_addr;
        for (auto& unit : m_Units)
        {
            if (!unit->bIsDiscoverable()) continue;
            CSimUnit* pUnit = unit.get();
            long delay = unit->lGetDiscoveryDelayMs();
            if (delay > 0)
                m_Reactor.lAfter(Velmor::CClock::lScaleMs(delay),
                                 [this, pUnit, requester]()
                                 {
                                     if (pUnit->bIsDiscoverable()) Answer(*pUnit, requester);
                                 });
            else
                Answer(*unit, requester);
        }
    }
}

void CDiscoveryResponder::Answer(CSimUnit& unit, uint32_t requester)
{
    std::string payload = unit.szDescriptorPayload();
    Velmor::socketFrameHdr_t hdr{};
    hdr.magicNumber = Velmor::FRAME_MAGIC_NUMBER;
    hdr.size = static_cast<uint32_t>(payload.size());
    hdr.command = UDP_CHARGEPOINT_Identification;
    std::string datagram(reinterpret_cast<const char*>(&hdr), sizeof(hdr));
    datagram += payload;
    // Sent from the unit's own address, as a unit on the network would.
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    sockaddr_in src{};
    src.sin_family = AF_INET;
    inet_pton(AF_INET, unit.GetIdentity().m_szAddress.c_str(), &src.sin_addr);
    sockaddr_in dst{};
    dst.sin_family = AF_INET;
    dst.sin_port = htons(m_iReplyPort);
    dst.sin_addr.s_addr = requester;
    std::string peer;
    char host[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &dst.sin_addr, host, sizeof(host));
    peer = std::string(host) + ":" + std::to_string(m_iReplyPort);
    if (bind(fd, reinterpret_cast<sockaddr*>(&src), sizeof(src)) == 0 &&
        sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&dst), sizeof(dst)) ==
            static_cast<ssize_t>(datagram.size()))
        unit.TraceDatagram(true, hdr, payload, peer);
    else
    {
        Json::Value line;
        line["event"] = "error";
        line["error"] = std::string("identification: ") + strerror(errno);
        unit.Record(line);
    }
    close(fd);
}

} // namespace ZoltSim
