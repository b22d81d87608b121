#pragma once

#include <libVelmor/CDMString.h>

namespace Velmor
{

class CDMIPAddress : public CDMString
{
public:
    using CDMString::CDMString;
    using CDMString::operator=;
};

} // namespace Velmor
