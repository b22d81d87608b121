// A multipart/form-data body (RFC 7578) read as it comes, in pieces of any
// size: each part's name and file name go to the handler, then its data,
// without keeping more than a part's header (at most HEADER_MAX bytes) and
// the few bytes that may begin the next delimiter. The upload handler reads
// the body itself (within its time and size bounds) and feeds it here.
//
// Threads: one reader per request, on that request's worker.
#pragma once

#include <cstddef>
#include <string>

class CMultipartReader
{
public:
    enum
    {
        // Longest header block of one part, and longest boundary (RFC 2046).
        HEADER_MAX = 8192,
        BOUNDARY_MAX = 70,
    };

    class CHandler
    {
    public:
        virtual ~CHandler() = default;
        // A part begins: true when its data is wanted (else it is skipped).
        virtual bool bPartBegins(const std::string& szName, const std::string& szFileName, bool bHasFileName) = 0;
        // A piece of a wanted part's data: false stops the reading.
        virtual bool bPartData(const char* p, size_t n) = 0;
        // The wanted part has ended.
        virtual void PartEnds() = 0;
    };

    // The boundary of a "multipart/form-data; boundary=..." content type
    // (quoted or not): false when the type is another or the boundary is
    // not usable (empty, longer than BOUNDARY_MAX, control characters).
    static bool bBoundaryOf(const char* pszContentType, std::string& szBoundary);

    CMultipartReader(const std::string& szBoundary, CHandler& handler);

    // The next bytes of the body: false once the body is malformed or the
    // handler stopped it (szGetError says which, empty for a stop).
    bool bFeed(const char* p, size_t n);
    // The closing delimiter has come (what follows it is ignored).
    bool bFinished() const { return m_eState == eDone; }
    const std::string& szGetError() const { return m_szError; }

private:
    enum eState
    {
        ePreamble,
        eAfterDelimiter,
        eHeaders,
        eData,
        eDone,
        eFailed,
    };
    bool bFail(const std::string& szError);
    // Parses the part's header block and tells the handler.
    bool bBeginPart(const std::string& szHeaders);

    std::string m_szDelimiter; // CRLF "--" boundary
    CHandler& m_Handler;
    eState m_eState;
    bool m_bWanted;
    std::string m_Buffer;
    std::string m_szError;
};
