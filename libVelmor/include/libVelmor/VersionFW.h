// The library's version record, answered to the version query of the socket
// protocol. A program overwrites it with its own identity at start.
#pragma once

#include <cstdint>

namespace Velmor
{

#pragma pack(push, 1)
struct versionFW_t
{
    uint16_t version;     // little-endian: high byte major, low byte minor
    char szAppName[128];  // NUL-padded
};
#pragma pack(pop)

static_assert(sizeof(versionFW_t) == 130, "versionFW_t is 130 bytes on the wire");

enum
{
    VELMOR_VERSION_MAJOR = 2,
    VELMOR_VERSION_MINOR = 3,
};

} // namespace Velmor

extern "C" Velmor::versionFW_t _VersionFW;
