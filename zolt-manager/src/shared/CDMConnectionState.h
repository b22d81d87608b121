// The live state of one connection (a charge point's session with the
// central system, or its link to the unit), read over REST: whether it is up
// and since when.
//
// Never stored: it writes nothing to the database file or the JSON store and
// takes nothing from them, so the stored formats do not change. Read-only
// over REST: a write that gives other values is refused, one that repeats
// them is ignored.
//
// Threads: Set is called by the connection's own threads, the REST read by
// the HTTP workers; both under the object's own lock.
#pragma once

#include <libVelmor/CDMBoolean.h>
#include <libVelmor/CDMDateTime.h>
#include <libVelmor/CDMObject.h>

#include <ctime>
#include <mutex>

class CDMConnectionState : public Velmor::CDMObject
{
public:
    // Down since now.
    CDMConnectionState(Velmor::CObject* pParent, const char* pszLabel);

    // The state now; the time moves only when the state changes.
    void Set(bool bConnected);
    bool bGetConnected();
    time_t tGetSince();

    int iSerialize(Velmor::CSerialize& s) override;
    int iCheckStatus(Velmor::CSerialize& s, bool bRepair) override;
    void SerializeJson(Velmor::CContextJson& context, Json::Value& root, bool bIsArray, int iDepth) override;
    int iCheckJson(Velmor::CContextJson& context, Json::Value& root, std::string* pOutput, bool bRepair) override;
    int iDeserializeJson(Velmor::CContextJson& context, Json::Value& root) override;
    void DeserializeArrayJson(Velmor::CContextJson& context, Json::Value& root) override;

private:
    std::mutex m_Lock;
    Velmor::CDMBoolean m_Connected;
    Velmor::CDMDateTime m_Since;
};
