#pragma once

#include <libVelmor/CString.h>

namespace Velmor
{

class CDMString : public CString
{
public:
    CDMString(CObject* pParent, const char* pszLabel, const char* pszVal = nullptr) : CString(pParent, pszLabel, pszVal)
    {
    }
    CDMString(CObject* pParent, const char* pszLabel, const char* pszVal, int sizeMin, int sizeMax,
              const char* pszInit)
        : CString(pParent, pszLabel, pszVal, sizeMin, sizeMax, pszInit)
    {
    }
    CDMString& operator=(const std::string& v)
    {
        CString::operator=(v);
        return *this;
    }
    CDMString& operator=(const char* v)
    {
        CString::operator=(v);
        return *this;
    }
    bool operator==(const std::string& s) const { return m_Val == s; }
    bool operator!=(const std::string& s) const { return m_Val != s; }
    bool operator==(const char* s) const { return s && m_Val == s; }
    bool operator!=(const char* s) const { return !(*this == s); }
};

} // namespace Velmor
