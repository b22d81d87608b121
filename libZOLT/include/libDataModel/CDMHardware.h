// Hardware identity of the box.
#pragma once

#include <libVelmor/CDMDateTime.h>
#include <libVelmor/CDMObject.h>
#include <libVelmor/CDMString.h>
#include <libVelmor/CDMUInt.h>

namespace DATA_MODEL
{

class CDMHardware : public Velmor::CDMObject
{
public:
    CDMHardware(Velmor::CObject* pParent, const char* pszLabel);

    Velmor::CDMString m_Manufacturer;
    Velmor::CDMString m_ManufacturingDate;
    Velmor::CDMString m_HardwareVersion;
    Velmor::CDMString m_ProductClass;
    Velmor::CDMString m_SerialNumber;
    Velmor::CDMString m_AdsId;
    Velmor::CDMUInt m_RamTotal;
    Velmor::CDMUInt m_FlashTotal;
    Velmor::CDMUInt m_RamLevel;
    Velmor::CDMUInt m_CpuLevel;
    Velmor::CDMUInt m_UpTime;
    Velmor::CDMDateTime m_CurrentTime;
    Velmor::CDMDateTime m_FirstUseTime;
    Velmor::CDMUInt m_UartSpeed;
    Velmor::CDMUInt m_BatteryLevel;
    Velmor::CDMString m_AutotestResult;
};

} // namespace DATA_MODEL
