// What every request of the HTTP server passes before civetweb serves it
// (data model, upload, static pages; every method), in civetweb's
// begin_request callback, from the server's first moment:
// 1. the connections of its client address (CHttpClientLimits): beyond the
//    maximum, 503;
// 2. with protection on, digest authentication (CHttpAuthorization): 401 or
//    503;
// 3. where it comes from (iCheckCrossSite): a request that changes
//    something from another site's page, 403.
// A request refused here that carries a body ends its connection: civetweb
// would otherwise read and drop the body, as slowly as the client sends it.
//
// Threads: the callbacks run on civetweb's workers; configuration before
// the server starts.
#pragma once

#include "web/CHttpAuthorization.h"
#include "web/CHttpClientLimits.h"

struct mg_connection;

class CHttpRequestGate
{
public:
    CHttpRequestGate() : m_bAuthenticationRequired(true) {}

    void SetAuthenticationRequired(bool b) { m_bAuthenticationRequired = b; }
    bool bAuthenticationRequired() const { return m_bAuthenticationRequired; }
    CHttpAuthorization& Authorization() { return m_Authorization; }
    CHttpClientLimits& Limits() { return m_Limits; }

    // 0: the request goes on; else the status of the answer sent.
    int iAdmit(struct mg_connection* conn);
    // The connection has ended.
    void Closed(const struct mg_connection* conn);

    // civetweb's begin_request and connection_close callbacks of a server
    // (CivetServer) whose user context is a CHttpRequestGate. A server
    // without that context refuses every request (503).
    static int iBeginRequest(struct mg_connection* conn);
    static void OnConnectionClose(const struct mg_connection* conn);

private:
    bool m_bAuthenticationRequired;
    CHttpAuthorization m_Authorization;
    CHttpClientLimits m_Limits;
};
