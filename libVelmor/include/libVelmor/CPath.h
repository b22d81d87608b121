// Resolution of the system's absolute paths.
//
// The device writes under /var/zolt, /tmp, /etc and /opt/zolt. Off the device
// (tests, demo) the environment variable ZOLT_ROOT names a directory that is
// prefixed to every such path, so nothing outside it is ever touched.
#pragma once

#include <string>

namespace Velmor
{

class CPath
{
public:
    // The path as the system must use it: prefixed with ZOLT_ROOT when that is
    // set and the path is absolute (and not already below the root).
    static std::string szResolve(const std::string& szPath);
    // The current root ("" on the device).
    static std::string szGetRoot();
    // True when the process runs off the device (ZOLT_ROOT set).
    static bool bIsOffDevice();
};

} // namespace Velmor
