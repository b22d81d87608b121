// Date-time value node: seconds since 1970-01-01 00:00 UTC.
#pragma once

#include <libVelmor/CObjectData.h>
#include <libVelmor/VelmorTypes.h>

#include <ctime>
#include <string>

namespace Velmor
{

class CDateTime : public CObjectData
{
public:
    CDateTime(CObject* pParent, const char* pszLabel, time_t valOffset = 0);
    ~CDateTime() override;

    const time_t& tmGetVal() const { return m_Val; }
    time_t tmGetValOffset() const { return m_ValOffset; }
    // Stores t (marking the node modified when it changes); the node is null
    // exactly when t <= 0.
    void SetVal(time_t t);
    void GetCurrentDateTime();
    void Reset() override;
    double dGetDiffTimeS() const;
    CDateTime& operator=(const CDateTime& other);

    int iSerialize(CSerialize& s) override;
    int iCheckStatus(CSerialize& s, bool bRepair) override;

    void SerializeJson(CContextJson& context, Json::Value& root, bool bIsArray, int iDepth) override;
    int iCheckJson(CContextJson& context, Json::Value& root, std::string* pOutput, bool bRepair) override;
    int iCheckArrayJson(CContextJson& context, Json::Value& root, std::string* pOutput, bool bRepair) override;
    int iDeserializeJson(CContextJson& context, Json::Value& root) override;
    void DeserializeArrayJson(CContextJson& context, Json::Value& root) override;

protected:
    // Text to time: CDateTime reads UTC texts, CTime its own format.
    virtual time_t tConvertText(const std::string& text) const;
    void Apply(const Json::Value& m);

    time_t m_ValOffset;
    time_t m_Val;
};

} // namespace Velmor
