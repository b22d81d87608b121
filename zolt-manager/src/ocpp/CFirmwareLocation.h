// A location the central system names for a firmware download or a
// diagnostics upload: whether it may be handed to the transfer tool, and
// which kind of image its path names.
#pragma once

#include <string>

class CFirmwareLocation
{
public:
    enum
    {
        // The longest location accepted (longer ones are refused, never cut).
        LOCATION_MAX = 1204,
    };
    enum eKind
    {
        eUnusable,     // refused, or without "://" and a ":" after it
        eUnknown,      // a path whose extension names no image: nothing to do
        eUnitFirmware, // ".sfb": firmware of the charge point controller
        eLedFirmware,  // ".bin": firmware of the controller's LED matrix
        eBundle,       // ".raucb": system bundle of the box
        ePackage,      // ".zip": package of the box with its install script
    };
    // The schemes a job transfers with, as the transfer tool's protocol list
    // ("http,https,ftp,ftps"): the tool is told to use no other, also after
    // a redirect.
    static const char* const m_szProtocols;

    explicit CFirmwareLocation(const std::string& szLocation);

    // True when the location may be handed to the transfer tool: at most
    // LOCATION_MAX characters, only characters a URI may hold (no control
    // character, no white space, nothing outside ASCII, none of
    // "\"<>\\^`{|}"), one of the schemes http, https, ftp, ftps (in any
    // case) before "://", and a host after it. So it never starts with "-",
    // never names a local file or another protocol, and is one inert
    // argument once quoted.
    bool bIsTransferable() const { return m_bTransferable; }
    // The location as handed to the tool (its scheme in lower case); empty
    // when it is not transferable.
    const std::string& szGetUrl() const { return m_szUrl; }
    // The upload target of a file under this location: the location, "/"
    // and the name. Empty when the location is not transferable or holds a
    // query or a fragment ("?" or "#"): the name would land there, and the
    // tool would write to the location alone.
    std::string szUploadTarget(const std::string& szFileName) const;
    // The kind of a firmware location: after "://" a ":" must follow (a
    // port, or credentials), and the path starts at the first "/" after it;
    // its extension (before any query or fragment), in lower or upper case,
    // names the image.
    eKind eGetKind() const { return m_eKind; }
    // The path as found (empty when there is none).
    const std::string& szGetPath() const { return m_szPath; }

private:
    bool m_bTransferable;
    eKind m_eKind;
    std::string m_szUrl;
    std::string m_szPath;
};
