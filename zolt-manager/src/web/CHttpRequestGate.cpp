/*
 * Admits or refuses each request before a civetweb handler sees it. iBeginRequest finds the gate
 * through the connection's context, server and user context. iAdmit then checks the client
 * address's connection count, then digest authorization when it is required, then the cross-site
 * rule, and stops at the first refusal. OnConnectionClose reaches the same gate the same way and
 * calls Leave, releasing the count that iAdmit took through bEnter.
 */
#include "web/CHttpRequestGate.h"

#include "web/RequestRules.h"
#include "web/WebHelpers.h"

#include <libVelmor/CLogger.h>
#include <libVelmor/StringUtils.h>

#include <CivetServer.h>
#include <civetweb.h>

#include <cstring>
#include <strings.h>

namespace
{
// The request may have a body that has not been read.
bool bHasBody(const struct mg_request_info* pRequest)
{
    // A missing request counts as one with a body, so iAdmit ends the connection rather than risk
    // leaving bytes unread.
    if (!pRequest) return true;
    if (pRequest->content_length > 0) return true;
    // Any Transfer-Encoding header counts, whatever its value, since content_length alone would
    // miss a chunked body.
    for (int i = 0; i < pRequest->num_headers; i++)
        if (pRequest->http_headers[i].name && strcasecmp(pRequest->http_headers[i].name, "Transfer-Encoding") == 0)
            return true;
    return false;
}

bool bIsHead(const struct mg_request_info* pRequest)
{
    return pRequest && pRequest->request_method && strcmp(pRequest->request_method, "HEAD") == 0;
}

CHttpRequestGate* pGateOf(const struct mg_connection* conn)
{
    // Each link may be missing: no connection, context, server or user context yields null, and
    // the callers then refuse with 503 or do nothing.
    const struct mg_context* ctx = conn ? mg_get_context(conn) : nullptr;
    const CivetServer* pServer = ctx ? static_cast<const CivetServer*>(mg_get_user_data(ctx)) : nullptr;
    return pServer ? static_cast<CHttpRequestGate*>(const_cast<void*>(pServer->getUserContext())) : nullptr;
}
} // namespace

int CHttpRequestGate::iAdmit(struct mg_connection* conn)
{
    const struct mg_request_info* pRequest = mg_get_request_info(conn);
    int iCode = 0;
    // With no request info, 500 is answered and the later checks are skipped because iCode is no
    // longer 0; at the end bHasBody(nullptr) is true, so keep-alive is turned off too.
    if (!pRequest)
    {
        iCode = 500;
        mg_printf_error(conn, iCode, "no request");
    }
    else if (!m_Limits.bEnter(conn, pRequest->remote_addr))
    {
        // This refusal always ends keep-alive, whatever the body, and returns at once without the
        // authorization or cross-site checks.
        iCode = 503;
        std::string szCause = Velmor::string_format("too many connections from %s: at most %d at a time",
                                                    pRequest->remote_addr, m_Limits.iGetMaxPerAddress());
        VLOG(4, "HTTP request refused: %s", szCause.c_str());
        mg_disable_connection_keep_alive(conn);
        mg_printf_error(conn, iCode, szCause.c_str());
        return iCode;
    }
    // Only a nonzero code from iAuthorize reaches the final keep-alive test below, because it
    // skips the cross-site check.
    if (iCode == 0 && m_bAuthenticationRequired) iCode = m_Authorization.iAuthorize(conn);
    if (iCode == 0)
    {
        std::string szCause;
        iCode = iCheckCrossSite(pRequest->request_method, mg_get_header(conn, "Origin"), mg_get_header(conn, "Host"),
                                mg_get_header(conn, HTTP_CLIENT_HEADER), &szCause);
        if (iCode != 0)
        {
            VLOG(4, "HTTP %s from %s refused: %s", pRequest->request_method, pRequest->remote_addr, szCause.c_str());
            if (bHasBody(pRequest) || bIsHead(pRequest)) mg_disable_connection_keep_alive(conn);
            mg_printf_error(conn, iCode, szCause.c_str());
            return iCode;
        }
    }
    // A refused HEAD may have been answered with a body: nothing more on
    // that connection.
    if (iCode != 0 && (bHasBody(pRequest) || bIsHead(pRequest))) mg_disable_connection_keep_alive(conn);
    return iCode;
}

void CHttpRequestGate::Closed(const struct mg_connection* conn)
{
    m_Limits.Leave(conn);
}

int CHttpRequestGate::iBeginRequest(struct mg_connection* conn)
{
    CHttpRequestGate* pThis = pGateOf(conn);
    if (pThis) return pThis->iAdmit(conn);
    mg_disable_connection_keep_alive(conn);
    mg_printf_error(conn, 503, CHttpAuthorization::NOT_AVAILABLE_TEXT);
    return 503;
}

void CHttpRequestGate::OnConnectionClose(const struct mg_connection* conn)
{
    CHttpRequestGate* pThis = pGateOf(conn);
    if (pThis) pThis->Closed(conn);
}
