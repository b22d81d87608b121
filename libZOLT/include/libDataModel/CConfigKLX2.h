// The configuration a charge point controller reports and receives.
#pragma once

#include <libVelmor/CDMBoolean.h>
#include <libVelmor/CDMIPV4.h>
#include <libVelmor/CDMInt.h>
#include <libVelmor/CDMString.h>
#include <libVelmor/CDMUInt.h>
#include <libVelmor/CRecord.h>

namespace DATA_MODEL
{

class CConfigKLX2 : public Velmor::CRecord
{
public:
    CConfigKLX2(Velmor::CObject* pParent, const char* pszLabel);

    Velmor::CDMBoolean m_Master;
    Velmor::CDMString m_Model;
    Velmor::CDMString m_StatusConnector1;
    Velmor::CDMString m_StatusConnector2;
    Velmor::CDMBoolean m_OnlyHC;
    Velmor::CDMUInt m_ConfigAccessMode;
    Velmor::CDMString m_SerialNumber;
    Velmor::CDMIPV4 m_IpV4Address;
    Velmor::CDMString m_MacAddress;
    Velmor::CDMInt m_CurrentMax;
    Velmor::CDMInt m_ConfigMainPower;
};

} // namespace DATA_MODEL
