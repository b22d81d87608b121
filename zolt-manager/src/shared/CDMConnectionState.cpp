#include "shared/CDMConnectionState.h"

#include <libVelmor/CContextJson.h>

CDMConnectionState::CDMConnectionState(Velmor::CObject* pParent, const char* pszLabel)
    : CDMObject(pParent, pszLabel), m_Connected(this, "connected", 0, 0, 1, 0), m_Since(this, "since")
{
    m_Connected.SetReadOnly(true);
    m_Since.SetReadOnly(true);
    m_Since.SetVal(time(nullptr));
    iAdd(&m_Connected);
    iAdd(&m_Since);
}

void CDMConnectionState::Set(bool bConnected)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    if (static_cast<bool>(m_Connected.iGetVal()) == bConnected) return;
    m_Connected.SetVal(bConnected);
    m_Since.SetVal(time(nullptr));
}

bool CDMConnectionState::bGetConnected()
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Connected.iGetVal();
}

time_t CDMConnectionState::tGetSince()
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Since.tmGetVal();
}

int CDMConnectionState::iSerialize(Velmor::CSerialize&)
{
    return 0;
}

int CDMConnectionState::iCheckStatus(Velmor::CSerialize&, bool)
{
    return 0;
}

void CDMConnectionState::SerializeJson(Velmor::CContextJson& context, Json::Value& root, bool bIsArray, int iDepth)
{
    // Not in the JSON store: a state read back from a file would be a lie.
    if (context.bIsFile()) return;
    std::lock_guard<std::mutex> lock(m_Lock);
    CDMObject::SerializeJson(context, root, bIsArray, iDepth);
}

int CDMConnectionState::iCheckJson(Velmor::CContextJson& context, Json::Value& root, std::string* pOutput,
                                   bool bRepair)
{
    if (context.bIsFile()) return 0;
    std::lock_guard<std::mutex> lock(m_Lock);
    return CDMObject::iCheckJson(context, root, pOutput, bRepair);
}

int CDMConnectionState::iDeserializeJson(Velmor::CContextJson&, Json::Value&)
{
    return 0;
}

void CDMConnectionState::DeserializeArrayJson(Velmor::CContextJson&, Json::Value&) {}
