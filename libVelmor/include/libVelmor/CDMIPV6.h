#pragma once

#include <libVelmor/CDMIPAddress.h>
#include <libVelmor/CDMRecord.h>
#include <libVelmor/CDMString.h>
#include <libVelmor/CDMUInt.h>

namespace Velmor
{

// An IPv6 interface address; the subnet is the prefix length.
class CDMIPV6 : public CDMRecord
{
public:
    CDMIPV6(CObject* pParent, const char* pszLabel);

    CDMUInt m_Enable;
    CDMIPAddress m_Address;
    CDMUInt m_Subnet;
    CDMIPAddress m_Gateway;
    CDMString m_AddressingType;
};

} // namespace Velmor
