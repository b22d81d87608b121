// OCPP ChangeAvailability request.
#pragma once

#include <libDataModel/CMessageRequestOCPP.h>
#include <libVelmor/CDMInt.h>
#include <libVelmor/CDMString.h>

namespace DATA_MODEL
{

class CChangeAvailabilityRequest : public CMessageRequestOCPP
{
public:
    CChangeAvailabilityRequest(Velmor::CObject* pParent, const char* pszLabel);
    // Table of two availability type names; m_Type is a string node, not a position in this table.
    static const char* const pszAvailabilityType[2];

    // The connector to change, as a signed integer node.
    Velmor::CDMInt m_ConnectorId;
    Velmor::CDMString m_Type;
};

} // namespace DATA_MODEL
