// One sampled value of a meter value.
#pragma once

#include <libVelmor/CDMRecord.h>
#include <libVelmor/CDMString.h>

namespace DATA_MODEL
{

class CDMSampledValue : public Velmor::CDMRecord
{
public:
    CDMSampledValue(Velmor::CObject* pParent, const char* pszLabel);

    Velmor::CDMString m_Value;
    Velmor::CDMString m_Context;
    Velmor::CDMString m_Format;
    Velmor::CDMString m_Measurand;
    Velmor::CDMString m_Phase;
    Velmor::CDMString m_Location;
    Velmor::CDMString m_Unit;
};

} // namespace DATA_MODEL
