// Shared steps of the interface apply operations.
#pragma once

#include <string>

namespace DATA_MODEL
{

// Runs a command (one retry, awaited); a failure is logged as "ERROR %s".
int iRunLogged(const std::string& szCommand);
// Waits up to 5 s for an IPv4 address on the interface; logs szMissing when
// none came.
void WaitForAddress(const std::string& szInterface, const char* szMissing);
// A value placed in the replacement part of a sed "s/…/…/" expression.
std::string szSedReplacement(const std::string& szValue);

} // namespace DATA_MODEL
