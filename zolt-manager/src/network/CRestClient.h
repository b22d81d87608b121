// A small HTTP/1.1 client on civetweb's client calls: uploads a file to a
// charge point controller, downloads a file, exchanges texts and data-model
// objects as JSON. Each call opens its own connection (no TLS) and closes it
// before it returns.
//
// Threads: no shared state; separate instances may be used on any thread.
#pragma once

#include <string>

struct mg_connection;
namespace Velmor
{
class CObjectData;
}

class CRestClient
{
public:
    enum
    {
        ERROR_TEXT_SIZE = 1024,
        PIECE_SIZE = 1024,
        READ_PIECE_MAX = 1023,
        // The longest wait for a unit's answer to an upload, in ms (scaled).
        // A unit answers once it has written the image to its flash and
        // checked it: a few MB at the slowest flash rates take well under a
        // minute, so two minutes leave a wide margin while a caller that holds
        // the charge point list is never held for hours.
        UPLOAD_ANSWER_WAIT_MAX_MS = 120000,
    };

    virtual ~CRestClient() = default;

    // Uploads a file with PATCH; 0 once the whole file was sent (the answer's
    // status is not looked at), -1 otherwise.
    int iPatchFile(const char* hostname, int numPort, const char* uri, const char* file, int timeout);
    // Downloads into "/tmp/" + file (path at most 127 characters); 0 on a 200
    // answer written completely, else -1.
    int iGetFile(const char* hostname, int numPort, const char* uri, const char* file, int timeout);
    // GET: body receives the answer's body on 200 (result 0); otherwise -1
    // with the connection's error text in body.
    int iGet(const char* hostname, int numPort, const char* uri, std::string& body, int timeout);
    // PUT of body: on an answer body is cleared and, on 200, receives the
    // answer's body (result 0); otherwise -1.
    int iPut(const char* hostname, int numPort, const char* uri, std::string& body, int timeout);
    int iGetObject(const char* hostname, int numPort, const char* uri, Velmor::CObjectData& obj, int timeout);
    int iPutObject(const char* hostname, int numPort, const char* uri, Velmor::CObjectData& obj, int timeout);
    // Appends the answer's body to out, pieces of at most 1023 bytes, until a
    // read returns 0 or less.
    void ReadResponse(mg_connection* conn, std::string& out);

    // Milliseconds iPatchFile waits for the answer to an upload of the given
    // time-out: 10100 times the time-out, bounded by UPLOAD_ANSWER_WAIT_MAX_MS
    // (both scaled).
    static long lUploadAnswerWaitMs(int timeout);
};

// The size of a file, -1 when it cannot be read.
long findSize(const char* path);
// "/tmp/" + szFile resolved for the system, or "" when szFile is not a bare
// file name (empty, "." or "..", or holding '/') or the path would be longer
// than lMaxPath.
std::string szTmpFilePath(const char* szFile, size_t lMaxPath);
