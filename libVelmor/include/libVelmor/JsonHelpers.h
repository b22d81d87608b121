// Small helpers shared by the JSON binding of the value and record nodes.
#pragma once

#include <libVelmor/CContextJson.h>

#include <json/json.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <type_traits>

namespace Velmor
{

// Cause texts of the JSON binding.
extern const char* const g_szCauseNumberSuffix; // " : Valeur d’attribut non prévue ou incohérente"
extern const char* const g_szCauseStringType;   // "La valeur d’un attribut fourni dans la méthode ..."

// The member `label` of root, or null when root is not an object or lacks it.
inline const Json::Value* pJsonMember(const Json::Value& root, const std::string& label)
{
    if (!root.isObject()) return nullptr;
    return root.find(label.data(), label.data() + label.size());
}

// True when a write's JSON names the object labelled `label` (a member of
// root), or addresses it as the root of the request.
inline bool bJsonNames(const CContextJson& context, const Json::Value& root, const std::string& label)
{
    return context.m_bRoot || pJsonMember(root, label) != nullptr;
}

// Converts a JSON boolean, integer or real to T. False (out unchanged) for
// any other JSON type and for values T cannot hold (a real is truncated
// toward zero for integral T).
template <class T> bool bJsonToNumber(const Json::Value& v, T& out)
{
    if constexpr (std::is_same<T, bool>::value)
    {
        switch (v.type())
        {
        case Json::booleanValue: out = v.asBool(); return true;
        case Json::intValue: out = v.asLargestInt() != 0; return true;
        case Json::uintValue: out = v.asLargestUInt() != 0; return true;
        case Json::realValue:
        {
            double d = v.asDouble();
            if (std::isnan(d)) return false;
            out = d != 0.0;
            return true;
        }
        default: return false;
        }
    }
    else if constexpr (std::is_floating_point<T>::value)
    {
        double d;
        switch (v.type())
        {
        case Json::booleanValue: d = v.asBool() ? 1.0 : 0.0; break;
        case Json::intValue: d = static_cast<double>(v.asLargestInt()); break;
        case Json::uintValue: d = static_cast<double>(v.asLargestUInt()); break;
        case Json::realValue: d = v.asDouble(); break;
        default: return false;
        }
        if (!std::isfinite(d) || std::fabs(d) > static_cast<double>(std::numeric_limits<T>::max())) return false;
        out = static_cast<T>(d);
        return true;
    }
    else
    {
        typedef std::numeric_limits<T> lim;
        switch (v.type())
        {
        case Json::booleanValue: out = static_cast<T>(v.asBool() ? 1 : 0); return true;
        case Json::intValue:
        {
            int64_t i = v.asLargestInt();
            if (i < static_cast<int64_t>(lim::min())) return false;
            if (i > 0 && static_cast<uint64_t>(i) > static_cast<uint64_t>(lim::max())) return false;
            out = static_cast<T>(i);
            return true;
        }
        case Json::uintValue:
        {
            uint64_t u = v.asLargestUInt();
            if (u > static_cast<uint64_t>(lim::max())) return false;
            out = static_cast<T>(u);
            return true;
        }
        case Json::realValue:
        {
            double d = v.asDouble();
            if (!std::isfinite(d)) return false;
            d = std::trunc(d);
            if (d < static_cast<double>(lim::min()) || d > static_cast<double>(lim::max())) return false;
            out = static_cast<T>(d);
            return true;
        }
        default: return false;
        }
    }
}

// The double whose shortest decimal form is that of the float: 3.1f is
// written as 3.1, not as 3.0999999046325684 (which a peer checking
// "multiple of 0.1" would refuse).
double dFloatToDecimalDouble(float f);

// The JSON form of a number node's value.
template <class T> Json::Value JsonFromNumber(T v)
{
    if constexpr (std::is_same<T, bool>::value)
        return Json::Value(v);
    else if constexpr (std::is_floating_point<T>::value)
        return Json::Value(dFloatToDecimalDouble(static_cast<float>(v)));
    else if constexpr (std::is_same<T, unsigned int>::value)
        return Json::Value(static_cast<Json::UInt>(v));
    else
        return Json::Value(static_cast<Json::Int>(v));
}

// True when text is well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF).
bool bIsValidUtf8(const std::string& text);

// One-line text of a value (no trailing newline).
std::string szJsonToText(const Json::Value& value);

// The deepest nesting of arrays and objects a JSON text may have. The
// system's own texts are a few levels deep (about 10 for the deepest record
// of the database, 6 for an OCPP frame); the parser, the destruction of the
// parsed value and the writers all recurse once per level, the parser with
// about 400 bytes of stack per level on x86-64: 64 levels take about 25 KiB,
// a quarter of the 100 KiB stack of civetweb's threads, which are the
// smallest of the program (the parser alone overflows them past 256 levels).
const int JSON_DEPTH_MAX = 64;
// True when no array or object of the text is nested deeper than iMaxDepth,
// counted as the parser reads the text (brackets inside strings and comments
// do not count). One pass over the text, no recursion.
bool bJsonDepthWithin(const char* pText, size_t lSize, int iMaxDepth = JSON_DEPTH_MAX);
// The refusal text of a text nested deeper than JSON_DEPTH_MAX.
std::string szJsonTooDeep();
// Parses text; false with the parser's messages in szError. A text nested
// deeper than JSON_DEPTH_MAX is refused before the parser reads it. Never
// throws.
bool bJsonParse(const std::string& szText, Json::Value& value, std::string& szError);

} // namespace Velmor
