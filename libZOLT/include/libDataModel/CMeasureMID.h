// Phase currents read by a charge point's certified meter.
#pragma once

#include <libVelmor/CRecord.h>
#include <libVelmor/CDMInt.h>

namespace DATA_MODEL
{

class CMeasureMID : public Velmor::CRecord
{
public:
    CMeasureMID(Velmor::CObject* pParent, const char* pszLabel);

    Velmor::CDMInt m_CurrentL1;
    Velmor::CDMInt m_CurrentL2;
    Velmor::CDMInt m_CurrentL3;
};

} // namespace DATA_MODEL
