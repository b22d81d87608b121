// The building meter readings (TIC) exchanged with a controller: off-peak mode flag, then present and maximum current of each phase (amperes).
#pragma once

#include <libVelmor/CRecord.h>
#include <libVelmor/CDMInt.h>

namespace DATA_MODEL
{

class CTicRequest : public Velmor::CRecord
{
public:
    CTicRequest(Velmor::CObject* pParent, const char* pszLabel);

    Velmor::CDMInt m_IModeHC;
    Velmor::CDMInt m_ICurrentPhase1;
    Velmor::CDMInt m_ICurrentMaxPhase1;
    Velmor::CDMInt m_ICurrentPhase2;
    Velmor::CDMInt m_ICurrentMaxPhase2;
    Velmor::CDMInt m_ICurrentPhase3;
    Velmor::CDMInt m_ICurrentMaxPhase3;
};

} // namespace DATA_MODEL
