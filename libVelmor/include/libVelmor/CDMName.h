#pragma once

#include <libVelmor/CDMString.h>

namespace Velmor
{

class CDMName : public CDMString
{
public:
    using CDMString::CDMString;
    using CDMString::operator=;
};

} // namespace Velmor
