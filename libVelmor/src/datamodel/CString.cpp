#include <libVelmor/CContextJson.h>
#include <libVelmor/CLogger.h>
#include <libVelmor/CSerialize.h>
#include <libVelmor/CString.h>
#include <libVelmor/FwErrors.h>
#include <libVelmor/JsonHelpers.h>
#include <libVelmor/StringUtils.h>

#include <exception>
#include <sstream>

namespace Velmor
{

const char* const CString::WRITE_ONLY_PLACEHOLDER = "********";

CString::CString(CObject* pParent, const char* pszLabel, const char* pszVal)
    : CObjectData(pParent, pszLabel), m_Val(pszVal ? pszVal : ""), m_ValInit(pszVal ? pszVal : ""), m_SizeMin(0),
      m_SizeMax(STRING_SIZE_MAX)
{
    SetNull(pszVal == nullptr);
}

CString::CString(CObject* pParent, const char* pszLabel, const char* pszVal, int sizeMin, int sizeMax,
                 const char* pszInit)
    : CObjectData(pParent, pszLabel), m_Val(pszVal ? pszVal : ""), m_ValInit(pszInit ? pszInit : ""),
      m_SizeMin(sizeMin), m_SizeMax(sizeMax)
{
    SetNull(pszVal == nullptr);
}

CString::~CString() {}

void CString::SetVal(const std::string& v)
{
    // A null text always becomes a value, even one equal to what it held.
    if (v != m_Val || bIsNull())
    {
        m_Val = v;
        SetNull(false);
        m_bIsModified = true;
    }
}

void CString::Reset()
{
    m_Val = m_ValInit;
}

void CString::Resize(int n)
{
    if (n >= 0 && m_Val.size() > static_cast<size_t>(n)) m_Val.resize(static_cast<size_t>(n));
}

std::vector<std::string> CString::vSplitString(char sep) const
{
    std::vector<std::string> out;
    std::istringstream in(m_Val);
    std::string item;
    while (std::getline(in, item, sep)) out.push_back(item);
    return out;
}

CString& CString::operator=(const std::string& v)
{
    m_Val = v;
    SetNull(false);
    return *this;
}

CString& CString::operator=(const char* v)
{
    m_Val = v ? v : "";
    SetNull(false);
    return *this;
}

bool CString::bLengthOk(size_t n) const
{
    long l = static_cast<long>(n);
    return l >= m_SizeMin && l <= m_SizeMax;
}

bool CString::bTextOk(const std::string& v) const
{
    // Texts go to the central system, the controllers, the store, files and
    // commands: only well-formed UTF-8, and no control character.
    return bIsValidUtf8(v) && (m_bControlCharsAllowed || !bHasControlCharacter(v));
}

int CString::iSerialize(CSerialize& s)
{
    if (s.bIsOnlyPublic() && bIsAttributeMasked()) return 0;
    int iRet = iSerializeAttribut(s);
    if (iRet == 0)
    {
        if (s.bIsSave())
        {
            // The length is 16 bits: a longer text cannot be described and is
            // refused rather than written with a length that lies.
            if (m_Val.size() > 0xFFFF)
                iRet = -1;
            else
            {
                iRet = s.iPushU16(static_cast<uint16_t>(m_Val.size()));
                if (iRet == 0 && !m_Val.empty())
                    iRet = s.iPushBuffer(reinterpret_cast<const uint8_t*>(m_Val.data()), m_Val.size());
            }
        }
        else
        {
            uint16_t n = 0;
            iRet = s.iPopU16(n);
            if (iRet == 0)
            {
                m_Val.clear();
                if (n)
                {
                    std::string tmp(n, '\0');
                    iRet = s.iPopBuffer(reinterpret_cast<uint8_t*>(&tmp[0]), n);
                    if (iRet == 0) m_Val.swap(tmp);
                }
            }
        }
    }
    if (iRet != 0)
        VLOG(3, "%s = %s ; iRet = %ld", m_szLabel.c_str(), m_Val.size() > 256 ? "(long text)" : m_Val.c_str(),
             static_cast<long>(iRet));
    else if (s.bIsLog())
        VLOG(7, "%s = %s ; iRet = %ld", m_szLabel.c_str(), bIsAttributeMasked() ? "****" : m_Val.c_str(),
             static_cast<long>(iRet));
    return iRet;
}

int CString::iCheckStatus(CSerialize& s, bool bRepair)
{
    if (s.bIsOnlyPublic() && bIsAttributeMasked()) return 0;
    size_t n = m_Val.size();
    if (s.bIsReady())
    {
        int iRet = iSkipAttribut(s);
        uint16_t len = 0;
        if (iRet == 0) iRet = s.iPopU16(len);
        if (iRet == 0 && len)
        {
            std::string tmp(len, '\0');
            iRet = s.iPopBuffer(reinterpret_cast<uint8_t*>(&tmp[0]), len);
        }
        if (iRet != 0) return iRet;
        n = len;
    }
    if (!bLengthOk(n))
    {
        if (bRepair)
        {
            m_Val = m_ValInit;
            return 0;
        }
        VLOG(3, "%s = (%zu bytes) ; iRet = %ld", m_szLabel.c_str(), n, static_cast<long>(FWERR_INVALID_ARGUMENT_VALUE));
        return FWERR_INVALID_ARGUMENT_VALUE;
    }
    return 0;
}

void CString::SerializeJson(CContextJson& context, Json::Value& root, bool bIsArray, int /*iDepth*/)
{
    if (!bCheckRestriction(context, true)) return;
    if (bIsAttributeMasked() && context.m_bOnlyPublic) return;
    Json::Value v;
    if (!bIsNull())
        v = Json::Value(m_bWriteOnly && context.m_bSecretsWriteOnly && !m_Val.empty() ? WRITE_ONLY_PLACEHOLDER
                                                                                      : m_Val);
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

int CString::Refuse(CContextJson& context, std::string* pOutput, bool bRepair, const Json::Value& value,
                    bool bValueCause)
{
    if (bRepair)
    {
        m_Val = m_ValInit;
        return 0;
    }
    if (bValueCause)
    {
        context.m_iCodeHTTP = 403;
        context.m_szCause = g_szCauseStringType;
    }
    BuildJsonError(context, pOutput);
    // A secret refused is not written to the log.
    std::string text = m_bWriteOnly ? std::string("****") : szJsonToText(value);
    if (text.size() > 256) text = text.substr(0, 256) + "...";
    VLOG(3, "%s = %s ; iRet = %d", m_szLabel.c_str(), text.c_str(), -1);
    return -1;
}

int CString::iCheckJson(CContextJson& context, Json::Value& root, std::string* pOutput, bool bRepair)
{
    if (bIsAttributeMasked() && context.m_bOnlyPublic) return 0;
    const Json::Value* m = pJsonMember(root, m_szLabel);
    if (!m || bKeepsStoredSecret(context, *m)) return 0;
    if (m->isNull()) return bIsAttributeOptional() ? 0 : Refuse(context, pOutput, bRepair, *m, true);
    if (!m->isString()) return Refuse(context, pOutput, bRepair, *m, true);
    std::string v = m->asString();
    if (!bTextOk(v)) return Refuse(context, pOutput, bRepair, *m, true);
    if (v != m_Val)
    {
        if (!bCheckRestriction(context, false)) return Refuse(context, pOutput, bRepair, *m, false);
        if (!bLengthOk(v.size())) return Refuse(context, pOutput, bRepair, *m, true);
    }
    return 0;
}

int CString::iCheckArrayJson(CContextJson& context, Json::Value& root, std::string* pOutput, bool bRepair)
{
    if (!bCheckRestriction(context, false)) return Refuse(context, pOutput, bRepair, root, false);
    if (root.isNull() && bIsAttributeOptional()) return 0;
    if (!root.isString()) return Refuse(context, pOutput, bRepair, root, true);
    std::string v = root.asString();
    if (!bTextOk(v) || !bLengthOk(v.size())) return Refuse(context, pOutput, bRepair, root, true);
    return 0;
}

bool CString::bKeepsStoredSecret(const CContextJson& context, const Json::Value& m) const
{
    return m_bWriteOnly && context.m_bSecretsWriteOnly && m.isString() && m.asString() == WRITE_ONLY_PLACEHOLDER;
}

void CString::Apply(const Json::Value& m)
{
    SetNull(m.isNull());
    if (m.isString()) m_Val = m.asString();
}

int CString::iDeserializeJson(CContextJson& context, Json::Value& root)
{
    if (bIsAttributeMasked() && context.m_bOnlyPublic) return 0;
    try
    {
        const Json::Value* m = pJsonMember(root, m_szLabel);
        if (!m || bKeepsStoredSecret(context, *m)) return 0;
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

void CString::DeserializeArrayJson(CContextJson& context, Json::Value& root)
{
    if (bIsAttributeMasked() && context.m_bOnlyPublic) return;
    if (context.m_Cmd == eNotify)
    {
        m_bIsModified = false;
        return;
    }
    Apply(root);
}

} // namespace Velmor
