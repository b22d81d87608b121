// Statistics of the serving radio cell, as reported by the modem process.
#pragma once

#include <libVelmor/CDMDateTime.h>
#include <libVelmor/CDMInt.h>
#include <libVelmor/CDMObject.h>
#include <libVelmor/CDMString.h>
#include <libVelmor/CDMUInt.h>

namespace Velmor
{

class CDMStatCellServing : public CDMObject
{
public:
    CDMStatCellServing(CObject* pParent, const char* pszLabel);

    CDMString m_Techno;
    CDMUInt m_Arfcn;
    CDMUInt m_Rssi;
    CDMUInt m_Ber;
    CDMInt m_RxLevel;
    CDMUInt m_RxQual;
    CDMUInt m_Rscp;
    CDMUInt m_Ecno;
    CDMUInt m_Rsrp;
    CDMUInt m_SRxLevel;
    CDMUInt m_Ci;
    CDMUInt m_Lac;
    CDMUInt m_Mcc;
    CDMUInt m_Mnc;
    CDMUInt m_Ta;
    CDMDateTime m_DateMes;
};

} // namespace Velmor
