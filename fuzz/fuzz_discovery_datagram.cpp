// Arbitrary bytes as a datagram on the discovery port: decoded and, when it
// is a usable identification, listed or refreshed in the discovery list of a
// database, from a buffer of exactly the input's size so that any read past
// it is caught. The first byte chooses the sender's address among the one
// the identification may name and others.
#include "chargepoints/CThreadDiscoveryMaster.h"
#include "database/CDMDataBase.h"

#include <libDataModel/CConfigKLX2.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace
{
struct CRig
{
    Velmor::CObject app{nullptr, "app"};
    CDMDataBase db{&app, "db", 64};
    CThreadDiscoveryMaster discovery{nullptr, "discoveryMaster", &db};
};

CRig& Rig()
{
    static CRig* pRig = new CRig();
    return *pRig;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    static const char* const sources[] = {"10.0.0.11", "127.0.0.2", "0.0.0.0", "255.255.255.255"};
    const std::string source = sources[data[0] % 4];
    data++;
    size--;

    std::vector<uint8_t> datagram(data, data + size);
    DATA_MODEL::CConfigKLX2 desc(nullptr, "config");
    int iDecoded = CThreadDiscoveryMaster::iDecodeIdentification(datagram.data(), datagram.size(), desc);
    if (iDecoded > 0) __builtin_trap();
    if (size && memcmp(datagram.data(), data, size) != 0) __builtin_trap();

    CRig& rig = Rig();
    int iRet = rig.discovery.iHandleDatagram(datagram.data(), datagram.size(), source);
    // No unit is configured: nothing may ever be moved.
    if (iRet == CThreadDiscoveryMaster::eMoveTried) __builtin_trap();
    if (iRet >= 0 && iDecoded != 0) __builtin_trap();
    if (rig.db.m_DMConfig.m_ListDiscovery.iGetNbr() > CThreadDiscoveryMaster::DISCOVERY_LIST_MAX) __builtin_trap();
    return 0;
}
