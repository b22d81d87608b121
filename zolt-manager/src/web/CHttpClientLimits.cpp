#include "web/CHttpClientLimits.h"

bool CHttpClientLimits::bEnter(const void* pConnection, const std::string& szAddress)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    auto it = m_Connections.find(pConnection);
    if (it != m_Connections.end())
    {
        if (it->second == szAddress) return true;
        // civetweb reuses a worker's connection object: one whose end was
        // not seen is forgotten now.
        Remove(it);
    }
    int& held = m_PerAddress[szAddress];
    if (held >= m_iMaxPerAddress)
    {
        if (held == 0) m_PerAddress.erase(szAddress);
        return false;
    }
    held++;
    m_Connections[pConnection] = szAddress;
    return true;
}

void CHttpClientLimits::Leave(const void* pConnection)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    auto it = m_Connections.find(pConnection);
    if (it != m_Connections.end()) Remove(it);
}

int CHttpClientLimits::iHeldBy(const std::string& szAddress)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    auto it = m_PerAddress.find(szAddress);
    return it == m_PerAddress.end() ? 0 : it->second;
}

void CHttpClientLimits::Remove(std::map<const void*, std::string>::iterator it)
{
    auto count = m_PerAddress.find(it->second);
    if (count != m_PerAddress.end() && --count->second <= 0) m_PerAddress.erase(count);
    m_Connections.erase(it);
}
