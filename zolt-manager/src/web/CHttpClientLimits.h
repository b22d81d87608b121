// How many connections each client address holds on the HTTP server: a
// connection counts for its address from its first request until civetweb
// closes it; an address that already holds the maximum is refused more.
// With ten workers, one host (a stuck script, a slow or hostile client) can
// then never hold every worker: the others keep being served.
//
// Threads: every member may be called from any thread (civetweb's workers
// and its close callback).
#pragma once

#include <map>
#include <mutex>
#include <string>

class CHttpClientLimits
{
public:
    enum
    {
        // A browser opens up to six connections to one server (and a
        // script beside it one or two more); of the server's ten workers,
        // two stay for the other hosts.
        CONNECTIONS_PER_ADDRESS_DEFAULT = 8,
    };

    CHttpClientLimits() : m_iMaxPerAddress(CONNECTIONS_PER_ADDRESS_DEFAULT) {}

    void SetMaxPerAddress(int iMax) { m_iMaxPerAddress = iMax < 1 ? 1 : iMax; }
    int iGetMaxPerAddress() const { return m_iMaxPerAddress; }

    // A request of the connection from the address: true when the
    // connection is (or now is) counted for it; false when the address holds
    // the maximum already (the connection is not counted).
    bool bEnter(const void* pConnection, const std::string& szAddress);
    // The connection has ended.
    void Leave(const void* pConnection);
    // Connections the address holds now.
    int iHeldBy(const std::string& szAddress);

private:
    void Remove(std::map<const void*, std::string>::iterator it);

    int m_iMaxPerAddress;
    std::mutex m_Lock;
    std::map<const void*, std::string> m_Connections;
    std::map<std::string, int> m_PerAddress;
};
