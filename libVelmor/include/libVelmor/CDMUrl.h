#pragma once

#include <libVelmor/CDMString.h>
#include <cstdint>
#include <vector>

namespace Velmor
{

class CDMUrl : public CDMString
{
public:
    using CDMString::CDMString;
    using CDMString::operator=;
    // IPv4 address (network byte order) of the host part "scheme://a.b.c.d:port",
    // taken between the last "/" and the last ":"; 0 when there is none.
    uint32_t iGetAddrIpV4() const;
    // IPv6 address between the first "[" and the last "]"; all zero when none.
    std::vector<uint8_t> iGetAddrIpV6() const;
};

} // namespace Velmor
