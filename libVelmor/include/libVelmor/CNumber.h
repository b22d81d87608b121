// Numeric value node: a value with a range and an initial value.
#pragma once

#include <libVelmor/CContextJson.h>
#include <libVelmor/CLogger.h>
#include <libVelmor/CObjectData.h>
#include <libVelmor/CSerialize.h>
#include <libVelmor/FwErrors.h>
#include <libVelmor/JsonHelpers.h>

#include <cmath>
#include <cstring>
#include <exception>
#include <type_traits>

namespace Velmor
{

// Range of a number built without values.
template <class T> struct CNumberDefaults
{
    static T Max() { return static_cast<T>(0x7FFFFFFF); }
};
template <> struct CNumberDefaults<short>
{
    static short Max() { return 32767; }
};
template <> struct CNumberDefaults<unsigned short>
{
    static unsigned short Max() { return 65535; }
};
template <> struct CNumberDefaults<bool>
{
    static bool Max() { return true; }
};
template <> struct CNumberDefaults<float>
{
    static float Max() { return 2147483648.0f; }
};

template <class T> class CNumber : public CObjectData
{
public:
    CNumber(CObject* pParent, const char* pszLabel)
        : CObjectData(pParent, pszLabel), m_ValInit(T()), m_Val(T()), m_Min(T()), m_Max(CNumberDefaults<T>::Max())
    {
        SetNull(true);
    }
    CNumber(CObject* pParent, const char* pszLabel, T val, T min, T max, T init)
        : CObjectData(pParent, pszLabel), m_ValInit(init), m_Val(val), m_Min(min), m_Max(max)
    {
    }
    CNumber(const CNumber& other) : CObjectData(other.m_pParent, other.m_szLabel.c_str()) { *this = other; }

    T iGetVal() const { return m_Val; }
    T iGetValInit() const { return m_ValInit; }
    T iGetMin() const { return m_Min; }
    T iGetMax() const { return m_Max; }
    void SetValInit(T v) { m_ValInit = v; }
    void SetMin(T v) { m_Min = v; }
    void SetMax(T v) { m_Max = v; }

    // Stores v and marks the node modified when it changes. A null node
    // always becomes a value, even one equal to the value it held.
    void SetVal(T v)
    {
        if (v != m_Val || bIsNull())
        {
            SetNull(false);
            m_bIsModified = true;
            m_Val = v;
        }
    }
    T iInc() { return iAdd(static_cast<T>(1)); }
    T iDecr()
    {
        SetNull(false);
        m_bIsModified = true;
        m_Val = Wrap(m_Val, static_cast<T>(1), false);
        return m_Val;
    }
    T iAdd(T x)
    {
        SetNull(false);
        m_bIsModified = true;
        m_Val = Wrap(m_Val, x, true);
        return m_Val;
    }

    void Reset() override
    {
        m_Val = m_ValInit;
        m_bIsModified = true;
    }

    CNumber& operator=(T v)
    {
        m_Val = v;
        SetNull(false);
        return *this;
    }
    CNumber& operator=(const CNumber& other)
    {
        if (this == &other) return *this;
        m_ValInit = other.m_ValInit;
        m_Val = other.m_Val;
        m_Min = other.m_Min;
        m_Max = other.m_Max;
        m_szLabel = other.m_szLabel;
        m_pParent = other.m_pParent;
        m_iAttribut = other.m_iAttribut;
        m_bIsModified = other.m_bIsModified;
        return *this;
    }
    CNumber& operator+=(T v)
    {
        m_Val = Wrap(m_Val, v, true);
        return *this;
    }
    CNumber& operator-=(T v)
    {
        m_Val = Wrap(m_Val, v, false);
        return *this;
    }
    CNumber& operator/=(T v)
    {
        if constexpr (std::is_same<T, bool>::value)
            (void)v;
        else if (v != T())
        {
            if constexpr (std::is_signed<T>::value && std::is_integral<T>::value)
            {
                // The one quotient that does not fit wraps like the other operations.
                if (v == static_cast<T>(-1))
                {
                    m_Val = Wrap(T(), m_Val, false);
                    return *this;
                }
            }
            m_Val = static_cast<T>(m_Val / v);
        }
        return *this;
    }
    CNumber& operator+=(const CNumber& o) { return *this += o.m_Val; }
    CNumber& operator-=(const CNumber& o) { return *this -= o.m_Val; }
    CNumber& operator/=(const CNumber& o) { return *this /= o.m_Val; }
    bool operator==(T v) const { return m_Val == v; }
    bool operator!=(T v) const { return m_Val != v; }

    // ---- binary encoding ----
    int iSerialize(CSerialize& s) override
    {
        int iRet = iSerializeAttribut(s);
        if (iRet == 0) iRet = s.bIsSave() ? PushValue(s, m_Val) : PopValue(s, m_Val);
        if (iRet != 0)
            VLOG(3, "%s = 0x%04x; iRet = %ld; size = %d", m_szLabel.c_str(), LogBits(), static_cast<long>(iRet),
                 static_cast<int>(Width()));
        else if (s.bIsLog())
            VLOG(7, "%s = 0x%04x; iRet = %ld; size = %d", m_szLabel.c_str(), LogBits(), static_cast<long>(iRet),
                 static_cast<int>(Width()));
        return iRet;
    }

    int iCheckStatus(CSerialize& s, bool bRepair) override
    {
        int iRet = 0;
        T v = m_Val;
        if (s.bIsReady())
        {
            iRet = iSkipAttribut(s);
            if (iRet == 0) iRet = PopValue(s, v);
            if (iRet != 0) return iRet;
        }
        if (!bInRange(v))
        {
            if (bRepair)
            {
                m_Val = m_ValInit;
                return 0;
            }
            VLOG(3, "%s = 0x%04x; iRet = %ld; size = %d", m_szLabel.c_str(), LogBits(v),
                 static_cast<long>(FWERR_INVALID_ARGUMENT_VALUE), static_cast<int>(Width()));
            return FWERR_INVALID_ARGUMENT_VALUE;
        }
        return 0;
    }

    // ---- JSON ----
    void SerializeJson(CContextJson& context, Json::Value& root, bool bIsArray, int /*iDepth*/) override
    {
        if (!bCheckRestriction(context, true)) return;
        Json::Value v;
        if (!bIsNull())
            v = JsonFromNumber(m_Val);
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

    int iCheckJson(CContextJson& context, Json::Value& root, std::string* pOutput, bool bRepair) override
    {
        const Json::Value* m = pJsonMember(root, m_szLabel);
        if (!m) return 0;
        if (m->isNull()) return bIsAttributeOptional() ? 0 : Refuse(context, pOutput, bRepair, -1, *m, true);
        T v;
        if (!bJsonToNumber(*m, v)) return Refuse(context, pOutput, bRepair, -1, *m, true);
        if (v != m_Val)
        {
            if (!bCheckRestriction(context, false)) return Refuse(context, pOutput, bRepair, 403, *m, false);
            if (!std::is_same<T, bool>::value && !bInRange(v))
                return Refuse(context, pOutput, bRepair, 403, *m, true);
        }
        return 0;
    }

    int iCheckArrayJson(CContextJson& context, Json::Value& root, std::string* pOutput, bool bRepair) override
    {
        if (!bCheckRestriction(context, false)) return Refuse(context, pOutput, bRepair, -1, root, false);
        T v;
        if (!bJsonToNumber(root, v)) return Refuse(context, pOutput, bRepair, -1, root, true);
        if (!bInRange(v)) return Refuse(context, pOutput, bRepair, FWERR_INVALID_ARGUMENT_VALUE, root, true);
        return 0;
    }

    int iDeserializeJson(CContextJson& context, Json::Value& root) override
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

    void DeserializeArrayJson(CContextJson& context, Json::Value& root) override
    {
        if (context.m_Cmd == eNotify)
        {
            m_bIsModified = false;
            return;
        }
        Apply(root);
    }

protected:
    static size_t Width() { return std::is_same<T, bool>::value ? 1 : sizeof(T); }
    unsigned LogBits() const { return LogBits(m_Val); }
    static unsigned LogBits(T v)
    {
        if constexpr (std::is_floating_point<T>::value)
        {
            uint32_t u;
            memcpy(&u, &v, sizeof(u));
            return u;
        }
        else
            return static_cast<unsigned>(v);
    }
    bool bInRange(T v) const
    {
        if constexpr (std::is_floating_point<T>::value)
            if (std::isnan(v)) return false;
        return !(v < m_Min) && !(v > m_Max);
    }
    static T Wrap(T a, T b, bool bAdd)
    {
        if constexpr (std::is_same<T, bool>::value)
            return bAdd ? static_cast<bool>(a + b) : static_cast<bool>(a - b);
        else if constexpr (std::is_integral<T>::value)
        {
            typedef typename std::make_unsigned<T>::type U;
            U r = bAdd ? static_cast<U>(static_cast<U>(a) + static_cast<U>(b))
                       : static_cast<U>(static_cast<U>(a) - static_cast<U>(b));
            return static_cast<T>(r);
        }
        else
            return bAdd ? static_cast<T>(a + b) : static_cast<T>(a - b);
    }
    static int PushValue(CSerialize& s, T v)
    {
        if constexpr (std::is_same<T, bool>::value)
            return s.iPushU8(v ? 1 : 0);
        else if constexpr (std::is_floating_point<T>::value)
        {
            static_assert(sizeof(T) == 4, "floats are IEEE 754 single");
            uint32_t u;
            memcpy(&u, &v, 4);
            return s.iPushU32(u);
        }
        else if constexpr (sizeof(T) == 2)
            return s.iPushU16(static_cast<uint16_t>(v));
        else
            return s.iPushU32(static_cast<uint32_t>(v));
    }
    static int PopValue(CSerialize& s, T& v)
    {
        int iRet;
        if constexpr (std::is_same<T, bool>::value)
        {
            uint8_t b = 0;
            iRet = s.iPopU8(b);
            if (iRet == 0) v = b != 0;
        }
        else if constexpr (std::is_floating_point<T>::value)
        {
            uint32_t u = 0;
            iRet = s.iPopU32(u);
            if (iRet == 0) memcpy(&v, &u, 4);
        }
        else if constexpr (sizeof(T) == 2)
        {
            uint16_t u = 0;
            iRet = s.iPopU16(u);
            if (iRet == 0) v = static_cast<T>(u);
        }
        else
        {
            uint32_t u = 0;
            iRet = s.iPopU32(u);
            if (iRet == 0) v = static_cast<T>(u);
        }
        return iRet;
    }
    void Apply(const Json::Value& m)
    {
        SetNull(m.isNull());
        if (m.isNull()) return;
        T v;
        if (bJsonToNumber(m, v)) m_Val = v;
    }
    int Refuse(CContextJson& context, std::string* pOutput, bool bRepair, int iCode, const Json::Value& value,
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
            context.m_szCause = m_szLabel + g_szCauseNumberSuffix;
        }
        BuildJsonError(context, pOutput);
        VLOG(3, "%s = %s ; iRet = %d", m_szLabel.c_str(), szJsonToText(value).c_str(), iCode);
        return iCode;
    }

    T m_ValInit;
    T m_Val;
    T m_Min;
    T m_Max;
};

} // namespace Velmor
