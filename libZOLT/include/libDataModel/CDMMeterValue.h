// A meter value: a time and its sampled values.
#pragma once

#include <libVelmor/CDMRecord.h>
#include <libDataModel/CDMSampledValue.h>
#include <libVelmor/CDMList.h>
#include <libVelmor/CDMTime.h>

namespace DATA_MODEL
{

class CDMMeterValue : public Velmor::CDMRecord
{
public:
    CDMMeterValue(Velmor::CObject* pParent, const char* pszLabel);

    Velmor::CDMTime m_Timestamp;
    Velmor::CDMList<CDMSampledValue> m_SampledValue;
};

} // namespace DATA_MODEL
