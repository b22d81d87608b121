// One GPIO line through the Linux sysfs GPIO class.
//
// The class works on any base directory given to it (the sysfs class by
// default, resolved through CPath), so that tests use a temporary tree.
#pragma once

#include <string>

namespace Velmor
{

class CGpio
{
public:
    // Of type int: any int a caller passes is a value of the type, and an
    // unknown one is refused by the checks of the setters.
    enum EDirection : int
    {
        IN = 0,
        OUT = 1,
        // An output that starts at the given level.
        LOW = 2,
        HIGH = 3,
    };
    enum EEdge : int
    {
        NONE = 0,
        RISING = 1,
        FALLING = 2,
        BOTH = 3,
    };
    enum EFile
    {
        VALUE = 0,
        DIRECTION = 1,
        EDGE = 2,
        ACTIVE_LOW = 3,
        MAX_FD = 4,
    };

    // GPIO `iNumber` under szBaseDir ("/sys/class/gpio/" when empty).
    explicit CGpio(int iNumber, const std::string& szBaseDir = std::string());
    // Closes the files and unexports a GPIO that this object exported.
    ~CGpio();
    CGpio(const CGpio&) = delete;
    CGpio& operator=(const CGpio&) = delete;

    // Makes the GPIO's directory appear: writes the number to "export" when
    // the directory does not exist yet (and remembers to unexport it). True
    // when the directory exists or the export was written.
    bool bExport();
    // Exports, then sets direction, active-low and edge. 0 or -1.
    int init(EDirection direction, bool activeLow, EEdge edge);

    int setDirection(EDirection direction);
    // IN or OUT, -1 when unreadable.
    int getDirection();
    int setValue(int iValue);
    // 0 or 1, -1 when unreadable.
    int getValue();
    // Writes the opposite of the value read; the new value or -1.
    int toggleValue();
    int setEdge(EEdge edge);
    // NONE..BOTH, -1 when unreadable.
    int getEdge();
    int setActiveLow(bool bActiveLow);
    // 0 or 1, -1 when unreadable.
    int getActiveLow();
    // Waits at most timeout_ms (scaled) for an edge on the value file; true
    // on an edge, with the value read after it in *value.
    bool bWait4Edge(int timeout_ms, int* value);

    const std::string& szGetPath() const { return path; }
    bool bIsExported() const { return exported; }

    int number;
    bool exported;
    bool shall_unexport;
    // The GPIO's directory, with a trailing slash.
    std::string path;
    int fdTable[MAX_FD];

private:
    static const char* const pszFiles[MAX_FD];
    // The descriptor of one file of the GPIO, opened on first use.
    int iGetFd(EFile file);
    int iWriteFile(EFile file, const std::string& szText);
    int iReadFile(EFile file, std::string& szText);

    std::string m_szBaseDir;
};

} // namespace Velmor
