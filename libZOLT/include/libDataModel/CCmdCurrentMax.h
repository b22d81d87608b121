// The current limit and number of phases sent to a controller.
#pragma once

#include <libVelmor/CDMInt.h>
#include <libVelmor/CRecord.h>

namespace DATA_MODEL
{

class CCmdCurrentMax : public Velmor::CRecord
{
public:
    CCmdCurrentMax(Velmor::CObject* pParent, const char* pszLabel);

    Velmor::CDMInt m_CmdCurrentMax;
    Velmor::CDMInt m_CmdPhaseNbr;
};

} // namespace DATA_MODEL
