// Addresses of the board's network interfaces.
#pragma once

#include <string>

namespace Velmor
{

// IPv4 address and netmask of an interface (an alias such as "eth0:main"
// included), as dotted quads. 0 when found, -1 otherwise.
int iGetIp(const std::string& szInterface, std::string& szAddress, std::string& szMask);
// True when text is a dotted-quad IPv4 address.
bool bIsIpV4(const std::string& szText);

} // namespace Velmor
