// One record of a charge point's energy history: the energy of an hour (or a
// day) and the number of transactions in it.
#pragma once

#include <libVelmor/CDMDateTime.h>
#include <libVelmor/CDMNumber.h>
#include <libVelmor/CDMRecord.h>

namespace DATA_MODEL
{

class CDMPowerValue : public Velmor::CDMRecord
{
public:
    CDMPowerValue(Velmor::CObject* pParent, const char* pszLabel);

    Velmor::CDMDateTime m_DateTime;
    Velmor::CDMNumber<unsigned int> m_Value;
    Velmor::CDMNumber<unsigned int> m_NbrTransaction;
};

} // namespace DATA_MODEL
