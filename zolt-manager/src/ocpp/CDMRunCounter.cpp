#include "ocpp/CDMRunCounter.h"

#include <libVelmor/CContextJson.h>

CDMRunCounter::CDMRunCounter(Velmor::CObject* pParent, const char* pszLabel)
    : Velmor::CDMUInt(pParent, pszLabel, 0, 0, 0xFFFFFFFFu, 0), m_Count(0)
{
    SetReadOnly(true);
}

void CDMRunCounter::SerializeJson(Velmor::CContextJson& context, Json::Value& root, bool bIsArray, int iDepth)
{
    if (context.bIsFile()) return;
    // The value node is only written here, by the thread that serialises
    // (under the database lock); the count itself is atomic.
    SetVal(m_Count.load());
    Velmor::CDMUInt::SerializeJson(context, root, bIsArray, iDepth);
}
