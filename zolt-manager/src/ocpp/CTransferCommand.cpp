#include "ocpp/CTransferCommand.h"

#include "ocpp/CFirmwareLocation.h"

#include <libVelmor/CClock.h>
#include <libVelmor/StringUtils.h>

namespace
{

// Seconds as the tool reads them: whole, or with the milliseconds a scaled
// duration keeps.
std::string szSeconds(long lMs)
{
    std::string szText = std::to_string(lMs / 1000);
    long lFraction = lMs % 1000;
    if (lFraction == 0) return szText;
    std::string szFraction = std::to_string(1000 + lFraction).substr(1);
    while (!szFraction.empty() && szFraction.back() == '0')
        szFraction.pop_back();
    return szText + "." + szFraction;
}

// What every transfer carries: its protocols and its bounds.
std::string szCommon()
{
    const std::string szProtocols = std::string("=") + CFirmwareLocation::m_szProtocols;
    return "curl --fail --silent --show-error --proto " + szProtocols + " --proto-redir " + szProtocols;
}

std::string szBounds()
{
    // The tool counts the stall period in whole seconds: at least one.
    long lSpeedTime = (Velmor::CClock::lScaleMs(CTransferCommand::SPEED_TIME_S * 1000L) + 500) / 1000;
    if (lSpeedTime < 1) lSpeedTime = 1;
    return " --connect-timeout " + szSeconds(Velmor::CClock::lScaleMs(CTransferCommand::CONNECT_TIMEOUT_S * 1000L)) +
           " --speed-limit " + std::to_string(CTransferCommand::SPEED_LIMIT_BPS) + " --speed-time " +
           std::to_string(lSpeedTime) + " --max-time " + szSeconds(CTransferCommand::lTransferBoundMs());
}

} // namespace

std::string CTransferCommand::szDownload(const CFirmwareLocation& location, const std::string& szFile)
{
    if (!location.bIsTransferable() || szFile.empty()) return std::string();
    // The location is one quoted argument after the end of the options.
    return szCommon() + " --location --max-redirs " + std::to_string(REDIRECTS_MAX) + szBounds() + " -o " +
           szFile + " -- " + Velmor::szShellQuote(location.szGetUrl());
}

std::string CTransferCommand::szUpload(const std::string& szTarget)
{
    if (szTarget.empty()) return std::string();
    return szCommon() + szBounds() + " -T - -- " + Velmor::szShellQuote(szTarget);
}

long CTransferCommand::lTransferBoundMs()
{
    return Velmor::CClock::lScaleMs(TRANSFER_MAX_S * 1000L);
}
