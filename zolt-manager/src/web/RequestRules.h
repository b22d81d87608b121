// The decisions of the HTTP interface that need no connection: status texts,
// the answer texts, the checks of what a request carries (query values, the
// date of a clock setting, a host to ping, an uploaded file's name) and
// which route a URI takes. Pure functions of their arguments, so that they
// can be tested and fuzzed without a socket.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

enum
{
    // Largest JSON body a PUT or POST may carry. The largest documents an
    // installer writes back are what the interface gives for one object:
    // the site's 1500 badges are about 84 kB, one charge point record with
    // its full cache and local list (1000 entries each) about 150 kB. 1 MiB
    // leaves several times that, while ten workers each holding a body stay
    // within 10 MiB on the board. (The whole list of 64 full charge points,
    // about 9.5 MB, is refused: it is written element by element.)
    HTTP_BODY_MAX = 1024 * 1024,
    // A body is read in pieces of at most this size.
    HTTP_BODY_PIECE = 1023,
    // Length of the query text looked at for the depth.
    HTTP_DEPTH_QUERY_MAX = 32,
    // Depth of a read when the query does not give one.
    HTTP_DEPTH_DEFAULT = 1000,
    // Longest command text of a ping, on the device.
    HTTP_PING_COMMAND_MAX = 127,
    // Longest value of a log-level variable.
    HTTP_LOG_LEVEL_VALUE_MAX = 8,
    // Grace of a request and each wait for its client (seconds, before
    // scaling): the whole header must come within it, a body must then keep
    // coming at HTTP_BODY_RATE_MIN_DEFAULT bytes a second on average.
    HTTP_REQUEST_TIMEOUT_DEFAULT = 10,
    HTTP_BODY_RATE_MIN_DEFAULT = 64 * 1024,
};

// The text of a status code of the interface's table, or null for a code
// that is not in it.
const char* pszHttpStatusText(int iCode);

// The success answer with its body. The header lines are those the clients
// of the interface know, plus a Content-Length that counts every byte after
// the blank line (the extra line break before the body included), so that
// a client knows where the answer ends on a kept-alive connection.
std::string szHttpOkAnswer(const std::string& szHost, const std::string& szBody);

// The error answer of a code: with a text, a plain-text answer with its
// length; without one, the status line alone. bComplete tells whether the
// text delimits itself (false: the connection must be closed after it).
// A code that is not in the table is answered as 500.
std::string szHttpErrorAnswer(int iCode, const std::string& szText, bool& bComplete);

// The checks every request of the data-model interface passes first: 0, or
// the code to answer at once (505 for a version other than 1.1, 400 for a
// URI of one character or less, for a GET or DELETE that carries a body,
// for a PUT whose Content-Length is 0). lContentLength is -1 when absent;
// bChunked tells that the body comes in chunks (a body of unknown length).
// The cause, when given, says what was refused.
int iCheckRequestLine(const char* pszMethod, const char* pszVersion, const char* pszUri,
                      long long lContentLength, bool bChunked, std::string* pszCause = nullptr);

// The depth of a read from the query text: "depth=N" at its start (the name
// compared without case, at most 32 characters looked at), N a whole number
// from 0 up, alone or followed by '&'. Anything else gives 1000.
int iParseDepth(const char* pszQuery);

// The body of a clock setting, "%Y-%m-%dT%H:%M:%SZ" (blanks around it
// allowed), as the text "%Y-%m-%d %H:%M:%S +0000" that chrony takes.
// 0, or 400 when the body is no such date (szCause says why).
int iConvertDateBody(const std::string& szBody, std::string& szDate, std::string& szCause);

// A host that may be given to ping as one argument without quoting: a name
// or an address (letters, digits, '.', '-', ':'), starting with a letter or
// a digit, and short enough for the command text.
bool bIsValidPingHost(const std::string& szHost);

// An uploaded file's name that may be stored under the upload directory and
// named in an install command: 1 to 255 characters among letters, digits
// and "._+-", not starting with '.' or '-' (so no "..", no path, no option,
// nothing a shell would read).
bool bIsSafeUploadName(const char* pszName);

// The (position, level) pairs of a log control request, from its variables
// "min_0", "min_1", ... read in order until one is missing; a value that is
// not a level from 0 to 7 (or longer than 8 characters) is skipped.
std::vector<std::pair<int, int>> ParseLogLevels(const char* pszQuery);

// The header that only this manager's own pages' scripts (and its known
// clients) send: a browser never lets a page of another site add it
// (a request with it needs a preflight the manager never grants).
extern const char* const HTTP_CLIENT_HEADER;

// Whether a request may come from where it comes from: GET, HEAD and
// OPTIONS always; any other method (it changes something) only with an
// Origin that is this manager's own (the scheme, then the Host the request
// names), or, without Origin, with the client header (non-empty). 0, or 403
// with the cause.
int iCheckCrossSite(const char* pszMethod, const char* pszOrigin, const char* pszHost,
                    const char* pszClientHeader, std::string* pszCause = nullptr);

// The labels of the secrets of the tree (write-only texts): their values are
// masked in what is logged of a request body.
bool bIsSecretLabel(const std::string& szLabel);
// The text with the string value of every member named by a secret label
// replaced by "****" (a scan of the JSON text, no parse: it takes any text).
std::string szMaskSecretMembers(const std::string& szBody);

// The time a body may have taken once it has brought llBytes: the grace
// (milliseconds, already scaled), then at least lRateMin bytes a second of
// the device's time on average (scaled here with ZOLT_TIME_SCALE).
long long llBodyTimeAllowedMs(long long llBytes, long lGraceMs, long lRateMin);

// The raw upload targets ("/update/klx2", "/update/matrix_led",
// "/update/pool", "/update/zip") and the form upload targets
// ("/update/pool", "/update/klx2", "/update/matrix_led").
bool bIsUploadTarget(const char* pszUri);
bool bIsFormUploadTarget(const char* pszUri);

// Routes of the data-model interface.
enum eHttpRoute
{
    eRouteDatabase, // read or write the object named by the URI
    eRouteDownloadLogs,
    eRouteVersion,
    eRoutePing,
    eRouteRoute,
    eRouteIfconfig,
    eRouteConfigurationKeyDefault,
    eRouteDebug,
    eRouteSave,
    eRouteUpdateRouteConfiguration,
    eRouteSendLocalIdTags,
    eRouteClearCacheLists,
    eRouteDate,
    eRouteFactoryReset,
    eRouteReboot,
};
// The route of a GET (and OPTIONS) URI.
eHttpRoute eGetRoute(const char* pszUri);
// The route of a POST URI.
eHttpRoute ePostRoute(const char* pszUri);
