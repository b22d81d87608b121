// Arbitrary bytes as the parts of a request to the manager's HTTP interface,
// through every decision that needs no connection: the request checks, the
// depth, the query variables and log levels, the routes, the clock date,
// the ping host, the upload file name and the answer texts. Lines of the
// input: method, version, URI, query, body (the body is the rest).
#include "FuzzLines.h"
#include "web/CMoHandler.h"
#include "web/RequestRules.h"
#include "web/WebHelpers.h"

#include <libVelmor/StringUtils.h>

#include <civetweb.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

namespace
{
void Check(bool b)
{
    if (!b) __builtin_trap();
}

// The Content-Length of an answer counts exactly the bytes after its header.
void CheckDelimited(const std::string& szAnswer)
{
    size_t end = szAnswer.find("\r\n\r\n");
    Check(end != std::string::npos);
    size_t pos = szAnswer.find("Content-Length: ");
    Check(pos != std::string::npos && pos < end);
    Check(strtoul(szAnswer.c_str() + pos + 16, nullptr, 10) == szAnswer.size() - end - 4);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<std::string> parts = FuzzLines(data, size, 5);
    // Fields of a request are texts: they end at their first zero byte.
    std::string method = parts[0].c_str(), version = parts[1].c_str(), uri = parts[2].c_str(),
                query = parts[3].c_str();
    const std::string& body = parts[4];

    struct mg_request_info request;
    memset(&request, 0, sizeof(request));
    request.request_method = method.c_str();
    request.http_version = version.c_str();
    request.local_uri = uri.c_str();
    request.query_string = query.empty() ? nullptr : query.c_str();
    request.content_length = body.empty() ? -1 : static_cast<long long>(body.size());
    request.num_headers = 1;
    request.http_headers[0].name = (size & 1) ? "Transfer-Encoding" : "Accept";
    request.http_headers[0].value = "chunked";
    std::string cause;
    int code = CMoHandler::iCheckRequest(&request, &cause);
    Check(code == 0 || ((code == 400 || code == 505) && !cause.empty()));

    int depth = CMoHandler::iGetDepthValue(request.query_string);
    Check(depth >= 0);
    if (depth != HTTP_DEPTH_DEFAULT) Check(strncasecmp(query.c_str(), "depth=", 6) == 0);

    std::vector<std::pair<int, int>> levels;
    CMoHandler::iGetRequestLogLevel(&request, levels);
    int last = -1;
    for (const auto& l : levels)
    {
        Check(l.first > last && l.second >= 0 && l.second <= 7);
        last = l.first;
    }
    char value[HTTP_LOG_LEVEL_VALUE_MAX + 1];
    int r = webs_req_get_query_val(&request, "min_0", value, sizeof(value));
    Check(r == -2 || r == -75 || (r >= 0 && r < static_cast<int>(sizeof(value)) && value[r] == '\0'));

    eHttpRoute get = eGetRoute(uri.c_str());
    eHttpRoute post = ePostRoute(uri.c_str());
    Check(get == eRouteDatabase || uri.compare(0, 4, "/db/") == 0);
    Check(post == eRouteDatabase || uri.compare(0, 4, "/db/") == 0);

    // A date that passes is the fixed shape of numbers only: it cannot end
    // the quoted argument of the clock command.
    std::string date;
    if (iConvertDateBody(body, date, cause) == 0)
    {
        Check(date.size() == strlen("2024-05-01 10:20:30 +0000"));
        for (char c : date)
            Check(isdigit(static_cast<unsigned char>(c)) || c == '-' || c == ':' || c == ' ' || c == '+');
    }
    // A ping host that passes is one word the shell takes as it stands.
    if (bIsValidPingHost(query))
    {
        Check(query[0] != '-');
        for (char c : query)
            Check(isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == ':');
    }
    // An upload name that passes stays in its directory.
    if (bIsSafeUploadName(uri.c_str()))
    {
        Check(uri.find('/') == std::string::npos && uri[0] != '.' && uri[0] != '-' && uri.size() <= 255);
        Check(Velmor::szShellPath("/tmp/update/" + uri) == "/tmp/update/" + uri);
    }

    int anyCode = size ? data[0] * 3 : 200;
    bool complete = false;
    std::string error = szHttpErrorAnswer(anyCode, body, complete);
    if (complete) CheckDelimited(error);
    Check(error.compare(0, 9, "HTTP/1.1 ") == 0);
    CheckDelimited(szHttpOkAnswer("zolt-manager", body));
    return 0;
}
