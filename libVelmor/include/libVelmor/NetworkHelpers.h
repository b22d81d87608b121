// Addresses of the board's network interfaces and its DNS servers.
#pragma once

#include <string>

namespace Velmor
{

// IPv4 address and netmask of an interface (an alias such as "eth0:main"
// included; names of at most 15 characters), as dotted quads. On failure it
// tries again once a second while retries remain; bLogError logs the final
// failure at level 3 (else at level 7). 0 when found, -1 otherwise (the texts
// are then left empty).
int iGetIp(const char* pszInterface, std::string* pszAddress, std::string* pszMask, bool bLogError, long lRetries);
// The same, without retries and quietly.
int iGetIp(const std::string& szInterface, std::string& szAddress, std::string& szMask);
// The first two name servers of the resolver file written by the local DNS
// cache, as its "nameserver" lines give them; empty texts when there are
// fewer. -1 when the command that reads them cannot be run (the shell cannot
// be started, or it answers 127: command not found or not executable), else
// 0.
int iGetDns(std::string* pszDns1, std::string* pszDns2);
// True when the whole text is a dotted-quad IPv4 address.
bool bIsIpV4(const std::string& szText);
// The address of the given family (AF_INET: 4 bytes into pOut, AF_INET6: 16)
// when the whole text is one; a text with a NUL inside is none (the address
// parser would stop at the NUL and ignore what follows). False otherwise.
bool bParseAddress(int iFamily, const std::string& szText, void* pOut);

} // namespace Velmor
