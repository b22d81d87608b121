#pragma once

#include <libVelmor/CDateTime.h>

namespace Velmor
{

// Date-time node initialised from, and read from, a time text.
class CTime : public CDateTime
{
public:
    CTime(CObject* pParent, const char* pszLabel);
    CTime(CObject* pParent, const char* pszLabel, const char* pszTime);

    static std::string szGetTimeString(time_t t, bool bLocal);
    std::string szGetTimeString(bool bLocal) const;

protected:
    time_t tConvertText(const std::string& text) const override;
};

} // namespace Velmor
