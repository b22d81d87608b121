#include <libVelmor/CContextJson.h>
#include <libVelmor/CDateTime.h>
#include <libVelmor/CLogger.h>
#include <libVelmor/CSerialize.h>
#include <libVelmor/DateTimeText.h>
#include <libVelmor/JsonHelpers.h>

#include <exception>

namespace Velmor
{

CDateTime::CDateTime(CObject* pParent, const char* pszLabel, time_t valOffset)
    : CObjectData(pParent, pszLabel), m_ValOffset(valOffset), m_Val(time(nullptr) - valOffset)
{
    SetNull(true);
}

CDateTime::~CDateTime() {}

void CDateTime::SetVal(time_t t)
{
    if (t != m_Val)
    {
        m_Val = t;
        m_bIsModified = true;
    }
    SetNull(t <= 0);
}

void CDateTime::GetCurrentDateTime()
{
    m_Val = time(nullptr);
    SetNull(false);
}

void CDateTime::Reset()
{
    m_Val = time(nullptr) - m_ValOffset;
}

double CDateTime::dGetDiffTimeS() const
{
    return difftime(time(nullptr), m_Val);
}

CDateTime& CDateTime::operator=(const CDateTime& other)
{
    if (this == &other) return *this;
    m_ValOffset = other.m_ValOffset;
    m_Val = other.m_Val;
    m_iAttribut = static_cast<uint8_t>((other.m_iAttribut & ~ATTR_STRUCTURAL) | (m_iAttribut & ATTR_STRUCTURAL));
    return *this;
}

int CDateTime::iSerialize(CSerialize& s)
{
    if (s.bIsSave() && bIsAttributeDynamic()) GetCurrentDateTime();
    int iRet = iSerializeAttribut(s);
    if (iRet == 0)
    {
        if (s.bIsSave())
            iRet = s.iPushI64(bIsNull() ? 0 : static_cast<int64_t>(m_Val));
        else
        {
            int64_t v = 0;
            iRet = s.iPopI64(v);
            // A stored 0 (a null date) leaves the value in memory. The whole
            // 64-bit count is kept (time_t is 64-bit on every target, 32-bit
            // ARM included), so dates after 2038 survive a round trip.
            if (iRet == 0 && v != 0) m_Val = static_cast<time_t>(v);
        }
    }
    if (iRet != 0)
        VLOG(3, "%s ; iRet=%ld", m_szLabel.c_str(), static_cast<long>(iRet));
    else if (s.bIsLog())
        VLOG(7, "%s = %lld ; iRet=%ld", m_szLabel.c_str(), static_cast<long long>(m_Val), static_cast<long>(iRet));
    return iRet;
}

int CDateTime::iCheckStatus(CSerialize& s, bool /*bRepair*/)
{
    if (!s.bIsReady()) return 0;
    int iRet = iSkipAttribut(s);
    int64_t v;
    if (iRet == 0) iRet = s.iPopI64(v);
    return iRet;
}

void CDateTime::SerializeJson(CContextJson& context, Json::Value& root, bool bIsArray, int /*iDepth*/)
{
    if (!bCheckRestriction(context, true)) return;
    if (bIsAttributeDynamic()) GetCurrentDateTime();
    Json::Value v;
    if (!bIsNull())
        v = Json::Value(GetDateTimeString(m_Val, false));
    else if (!context.m_bPubAll)
        return;
    if (bIsArray)
    {
        if (root.isArray() || root.isNull()) root.append(v);
    }
    else if (root.isObject() || root.isNull())
    {
        root[m_szLabel] = v;
    }
}

time_t CDateTime::tConvertText(const std::string& text) const
{
    return iConvertCurrentDateTime(text.c_str(), false);
}

int CDateTime::iCheckJson(CContextJson& context, Json::Value& root, std::string* pOutput, bool /*bRepair*/)
{
    const Json::Value* m = pJsonMember(root, m_szLabel);
    if (!m) return 0;
    return iCheckArrayJson(context, *const_cast<Json::Value*>(m), pOutput, false);
}

int CDateTime::iCheckArrayJson(CContextJson& context, Json::Value& root, std::string* pOutput, bool /*bRepair*/)
{
    if (!root.isNull() && !root.isString())
    {
        context.m_iCodeHTTP = 403;
        context.m_szCause = g_szCauseStringType;
        BuildJsonError(context, pOutput);
        VLOG(3, "%s = %s ; iRet = %d", m_szLabel.c_str(), szJsonToText(root).c_str(), -1);
        return -1;
    }
    // Only a change is subject to the access rule: a read value written back
    // unchanged passes.
    bool bChanged = root.isNull() ? !bIsNull() : (bIsNull() || tConvertText(root.asString()) != m_Val);
    if (bChanged && !bCheckRestriction(context, false))
    {
        BuildJsonError(context, pOutput);
        VLOG(3, "%s ; iRet = %d", m_szLabel.c_str(), -1);
        return -1;
    }
    return 0;
}

void CDateTime::Apply(const Json::Value& m)
{
    SetNull(m.isNull());
    if (m.isString())
    {
        m_Val = tConvertText(m.asString());
        SetNull(false);
    }
}

int CDateTime::iDeserializeJson(CContextJson& context, Json::Value& root)
{
    try
    {
        const Json::Value* m = pJsonMember(root, m_szLabel);
        if (!m) return 0;
        if (context.m_Cmd == eNotify)
        {
            m_bIsModified = false;
            return 0;
        }
        Apply(*m);
    }
    catch (const std::exception& e)
    {
        VLOG(3, "no label = %s", m_szLabel.c_str());
    }
    return 0;
}

void CDateTime::DeserializeArrayJson(CContextJson& context, Json::Value& root)
{
    if (context.m_Cmd == eNotify)
    {
        m_bIsModified = false;
        return;
    }
    Apply(root);
}

} // namespace Velmor
