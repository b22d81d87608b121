// OCPP BootNotification request.
#pragma once

#include <libDataModel/CMessageRequestOCPP.h>
#include <libVelmor/CDMString.h>

namespace DATA_MODEL
{

// Request made of nine string nodes: charge box, charge point and meter identity, firmware
// version, Iccid and Imsi.
class CBootNotificationRequest : public CMessageRequestOCPP
{
public:
    // Takes the parent object and the label of this node, like every message type here.
    CBootNotificationRequest(Velmor::CObject* pParent, const char* pszLabel);

    Velmor::CDMString m_ChargeBoxSerialNumber;
    Velmor::CDMString m_ChargePointModel;
    Velmor::CDMString m_ChargePointSerialNumber;
    Velmor::CDMString m_ChargePointVendor;
    Velmor::CDMString m_FirmwareVersion;
    Velmor::CDMString m_Iccid;
    Velmor::CDMString m_Imsi;
    Velmor::CDMString m_MeterSerialNumber;
    Velmor::CDMString m_MeterType;
};

} // namespace DATA_MODEL
