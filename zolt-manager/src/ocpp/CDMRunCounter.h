// A count the program keeps while it runs and shows over the HTTP interface
// (the transaction messages a session had to drop, ...): read-only, counted
// from any thread, and left out of the binary database and of the JSON store,
// so that it starts from 0 at every start and never changes the stored shape
// of the record that holds it.
#pragma once

#include <libVelmor/CDMUInt.h>

#include <atomic>

class CDMRunCounter : public Velmor::CDMUInt
{
public:
    CDMRunCounter(Velmor::CObject* pParent, const char* pszLabel);

    void Increment() { m_Count++; }
    unsigned int iGetCount() const { return m_Count.load(); }

    // Not part of the binary encoding.
    int iSerialize(Velmor::CSerialize&) override { return 0; }
    int iCheckStatus(Velmor::CSerialize&, bool) override { return 0; }
    // Written to JSON with the current count, except into the JSON store;
    // never read from JSON.
    void SerializeJson(Velmor::CContextJson& context, Json::Value& root, bool bIsArray, int iDepth) override;
    int iDeserializeJson(Velmor::CContextJson&, Json::Value&) override { return 0; }

private:
    std::atomic<unsigned int> m_Count;
};
