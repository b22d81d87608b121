#pragma once

#include <libVelmor/CDMIPAddress.h>
#include <libVelmor/CDMRecord.h>
#include <libVelmor/CDMString.h>
#include <libVelmor/CDMUInt.h>

namespace Velmor
{

// Names of the addressing types, in this order; the first is the IPv4 default.
extern const char* const _aszAddressingType[6];

// An IPv4 interface address.
class CDMIPV4 : public CDMRecord
{
public:
    CDMIPV4(CObject* pParent, const char* pszLabel);

    CDMUInt m_Enable;
    CDMIPAddress m_Address;
    CDMIPAddress m_Subnet;
    CDMIPAddress m_Gateway;
    CDMString m_AddressingType;
};

} // namespace Velmor
