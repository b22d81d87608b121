// Shared steps of the interface apply operations.
#pragma once

#include <string>

namespace Json
{
class Value;
}
namespace Velmor
{
class CContextJson;
class CDMObject;
} // namespace Velmor

namespace DATA_MODEL
{

// Runs a command (one retry, awaited); a failure is logged as "ERROR %s".
int iRunLogged(const std::string& szCommand);
// Waits up to 5 s for an IPv4 address on the interface; logs szMissing when
// none came (a warning: the manager works on without it).
void WaitForAddress(const std::string& szInterface, const char* szMissing);
// A value placed in the replacement part of a sed "s/…/…/" expression.
std::string szSedReplacement(const std::string& szValue);
// JSON loading of an interface record: a successful write through the HTTP
// interface (stream format) that names the record sets bApplyPending.
int iDeserializeInterfaceJson(Velmor::CDMObject& record, Velmor::CContextJson& context, Json::Value& root,
                              bool& bApplyPending);

} // namespace DATA_MODEL
