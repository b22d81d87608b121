// The transfer tool's command lines of the firmware and diagnostics jobs
// (`curl`): only the jobs' protocols, also after a redirect; an error answer
// of the server is a failure; and every transfer bounded, so that a server
// that accepts and stays silent, or trickles, never holds a job for good.
// The durations are scaled (ZOLT_TIME_SCALE).
#pragma once

#include <string>

class CFirmwareLocation;

class CTransferCommand
{
public:
    enum
    {
        CONNECT_TIMEOUT_S = 30, // to open the connection
        SPEED_LIMIT_BPS = 512,  // a transfer slower than this...
        SPEED_TIME_S = 60,      // ...for this long is given up
        TRANSFER_MAX_S = 3600,  // the whole transfer
        REDIRECTS_MAX = 5,      // redirects a download follows
    };

    // Downloads the location into the file (a plain path). Empty when the
    // location may not be handed to the tool.
    static std::string szDownload(const CFirmwareLocation& location, const std::string& szFile);
    // Uploads the standard input to the target (a location's upload
    // target, see CFirmwareLocation::szUploadTarget). Empty for an empty
    // target.
    static std::string szUpload(const std::string& szTarget);
    // The longest one transfer may last, scaled (milliseconds).
    static long lTransferBoundMs();
};
