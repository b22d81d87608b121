#pragma once

#include <libVelmor/CDMDateTime.h>
#include <libVelmor/CRecord.h>

namespace Velmor
{

// Top-level data object: a record with a modification time. Its JSON output
// counts depth in CDMObject levels.
class CDMObject : public CRecord
{
public:
    CDMObject(CObject* pParent, const char* pszLabel);
    ~CDMObject() override;

    void SerializeJson(CContextJson& context, Json::Value& root, bool bIsArray, int iDepth) override;
    int iDeserializeJson(CContextJson& context, Json::Value& root) override;
    void DeserializeArrayJson(CContextJson& context, Json::Value& root) override;

    CDMDateTime& GetModified() { return m_Modified; }

protected:
    CDMDateTime m_Modified;
};

} // namespace Velmor
