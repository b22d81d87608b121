// Discovery of the charge point controllers on the site network: the
// manager multicasts a request (datagram 2000), every unit answers with its
// descriptor (datagram 2001, a CConfigKLX2); identified units enter the
// discovery list (master units first).
//
// Any host of the site network can send an identification. So the list
// holds at most DISCOVERY_LIST_MAX units, one unit that is not configured
// per address, and a full list gives up its least recently seen unit that
// is not configured. And a configured unit that answers from a new address
// has its link moved there only with care: never while its link is up;
// only once the unit has been out of reach for MOVE_UNREACHABLE_S; at most
// once in MOVE_PERIOD_S; and the link only tries the new address - the
// record keeps (and the database saves) the old one until the unit there
// names the same serial number over the link (boot notification or
// descriptor) within MOVE_IDENTIFY_S; otherwise the link goes back.
//
// Threads: the discovery thread opens the sockets and receives; the
// application's thread calls SendCmdDiscovery (only the sending socket, under
// m_SocketLock) and iStop. iStop only shuts the sockets down, which ends a
// blocking receive; the descriptors are closed by the thread as it ends (or
// by iStop when the thread does not run), never while the thread may still
// use them. Lock order while a datagram is handled: the database lock, then
// the discovery list's, then (released first) the charge point list's; the
// moves' lock (m_MoveLock) is taken inside the charge point list's.
// Ownership: created and owned by the application; the database is not
// owned. Descriptors added to the discovery list belong to the list.
#pragma once

#include <libVelmor/CRecursiveLock.h>
#include <libVelmor/CThread.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <string>
#include <utility>

class CChargePointSite;
namespace Velmor
{
class CFileConfig;
}
namespace DATA_MODEL
{
class CConfigKLX2;
class CDMListConfigKLX2;
}

class CThreadDiscoveryMaster : public Velmor::CThread
{
public:
    enum
    {
        // Pause between two attempts to open the sockets (seconds, scaled).
        RETRY_DELAY_S = 30,
        // Discovered units kept at most (a flood of made-up identifications
        // cannot fill the memory).
        DISCOVERY_LIST_MAX = 256,
        // Moves of a configured unit's link (seconds, scaled): out of reach
        // this long first, at most one move in the period, and the unit
        // names itself at the new address within the last one.
        MOVE_UNREACHABLE_S = 120,
        MOVE_PERIOD_S = 600,
        MOVE_IDENTIFY_S = 60,
        REFUSAL_LOG_S = 60,
    };
    // What became of one received datagram.
    enum eDatagram
    {
        eListed = 0,                     // a new unit, added to the discovery list
        eRefreshed = 1,                  // a listed unit, refreshed
        eMoveTried = 2,                  // a configured unit's link tries its new address
        eNotIdentification = -1,         // too short, another magic or command: ignored
        eTruncated = -2,                 // its size field announces more than arrived
        eUndecodable = -3,               // the descriptor does not decode
        eUnusable = -4,                  // no serial number, or not a unit address of its sender
        eListFull = -5,                  // a new unit while the list holds configured units only
        eLinkUp = -6,                    // a configured unit at a new address: its link is up
        eNotUnreachableLongEnough = -7,  // ...out of reach for too short a while
        eMoveTooSoon = -8,               // ...moved or tried within the period, or being tried
    };

    CThreadDiscoveryMaster(Velmor::CObject* pParent, const char* pszLabel, CChargePointSite* pDataBase);
    ~CThreadDiscoveryMaster() override;

    // The discovery port from the program configuration ("PORT_UDP_DISCOVERY",
    // default 8282). Called before the thread starts.
    void Configure(Velmor::CFileConfig& config);
    void SetPort(int iPort) { m_iPort = iPort; }
    int iGetPort() const { return m_iPort.load(); }

    // Opens the firewall for discovery and opens the two sockets: 0, or the
    // failing step's error (the sockets of a failed attempt stay open until
    // CloseSockets or Disconnect).
    int iConnect();
    // Both sockets are open.
    bool bIsConnected() const { return m_bConnected.load(); }
    // Closes both sockets, then removes the firewall rules. Used by the
    // discovery thread, or by iStop when that thread does not run.
    void Disconnect();
    // Sends one discovery request to the group (after adding the multicast
    // route toward eth0); nothing is sent while the sending socket is closed.
    void SendCmdDiscovery();

    int iRunThread() override;
    // Clears the run flag and shuts the sockets down (the receive ends), then
    // the thread's stop; closes the sockets itself when the thread is not
    // running.
    int iStop(bool bWait, bool bForce) override;
    int iInitInstance() override;
    int iExitInstance() override;

    // Handles one received datagram (the receive loop's step, usable without
    // sockets): szSource is the sender's IPv4 address.
    int iHandleDatagram(const uint8_t* pData, size_t lSize, const std::string& szSource);
    // Settles the moves being tried: kept when the unit named itself with
    // its serial number, undone when it named another or said nothing in
    // time (the receive loop's step, usable without sockets). True while a
    // move still waits for its unit to name itself: the receive loop then
    // looks again within half a second instead of sleeping until a datagram.
    bool bCheckMoves();
    // A move of the unit is being tried.
    bool bMoveUnderWay(const std::string& szSerial);
    // The durations of the moves in milliseconds (tests); negative: the
    // scaled constants.
    void SetMovePeriods(long lUnreachableMs, long lPeriodMs, long lIdentifyMs);

    // Decodes an identification datagram into the descriptor: 0, or
    // eNotIdentification, eTruncated, eUndecodable. Reads nothing beyond
    // lSize bytes.
    static int iDecodeIdentification(const uint8_t* pData, size_t lSize, DATA_MODEL::CConfigKLX2& desc);
    // True when a decoded descriptor may be used: a serial number without
    // control characters, and an IPv4 address that a unit can have
    // (dotted quad, not 0.0.0.0, not multicast, not broadcast) equal to the
    // datagram's sender.
    static bool bIsUsableIdentification(const DATA_MODEL::CConfigKLX2& desc, const std::string& szSource);
    // The request datagram: header (command 2000) and the address text with
    // its NUL, cut to fit ZOLT_DISCOVERY_BUFFER_LEN. Its length.
    static size_t lBuildRequest(const std::string& szAddress, uint8_t* pBuffer, size_t lCapacity);

protected:
    // Runs one firewall rule: tests it, inserts it when absent (bInsert) or
    // deletes it when present.
    void FirewallRule(const std::string& szRule, bool bInsert);
    std::string szRuleOut() const;
    std::string szRuleIn() const;
    void CloseSockets();
    void ShutdownSockets();
    // Adds the descriptor to the full or crowded list (see above) under the
    // list's lock; false when only configured units are listed.
    bool bMakeRoomFor(DATA_MODEL::CDMListConfigKLX2& list, const std::string& szAddress);
    void Seen(const std::string& szSerial);
    // A configured unit named from a new address (see above).
    int iConsiderMove(const std::string& szSerial, const std::string& szAddress);
    // Logs a refused move once per unit and reason in REFUSAL_LOG_S (a peer
    // that repeats itself does not fill the log).
    bool bLogRefusal(const std::string& szSerial, int iReason);
    long lDurationMs(const std::atomic<long>& lSet, long lSeconds) const;
    int iOpenSocket(const struct sockaddr_in& addr);
    void ReceiveLoop();

    CChargePointSite* m_pDataBase;
    // Guards the two descriptor numbers (never held during a receive).
    Velmor::CRecursiveLock m_SocketLock;
    int m_SocketRead;
    int m_SocketWrite;
    struct sockaddr_in m_AddrMulticast;
    struct sockaddr_in m_AddrBroadcast;
    struct ip_mreq m_Mreq;
    std::atomic<bool> m_bConnected;
    std::atomic<int> m_iPort;
    // The receive loop runs (set and cleared by the discovery thread).
    std::atomic<bool> m_bLoopActive;
    // A stop came before the thread set its run flag: the thread ends at once.
    std::atomic<bool> m_bStopRequested;
    // The descriptor the next datagram is decoded into.
    std::unique_ptr<DATA_MODEL::CConfigKLX2> m_pDescriptor;
    bool m_bListFullLogged;
    // When each listed serial number was last seen (discovery thread).
    std::map<std::string, uint64_t> m_mapLastSeen;
    uint64_t m_iSeen;
    // The moves of configured units: the last one per unit within the
    // period, and whether it is being tried (under m_MoveLock).
    struct CMove
    {
        std::string szFrom;
        std::string szTo;
        int64_t lTriedMs;
        bool bUnderWay;
    };
    std::mutex m_MoveLock;
    std::map<std::string, CMove> m_mapMoves;
    // The last refusal logged per unit: its reason and when.
    std::map<std::string, std::pair<int, int64_t>> m_mapRefusalLogged;
    std::atomic<long> m_lUnreachableMs;
    std::atomic<long> m_lPeriodMs;
    std::atomic<long> m_lIdentifyMs;
};
