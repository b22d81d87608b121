#pragma once

#include <libVelmor/CSocketBase.h>

namespace Velmor
{

// Link that serves one peer at a time on the configured port (0: any free
// port, readable afterwards with iGetNumPort).
class CSocketServer : public CSocketBase
{
public:
    CSocketServer(CObject* pParent, const char* pszLabel);
    ~CSocketServer() override;
    int iConnect() override;
    void Close() override;
    bool bIsListening() const { return m_iListenSocket.load() >= 0 && m_bListening.load(); }

protected:
    void FinishClose() override;

    std::atomic<int> m_iListenSocket;
    std::atomic<bool> m_bListening;
};

} // namespace Velmor
