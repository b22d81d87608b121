// Digest authentication (RFC 7616, MD5, qop "auth") of every request of the
// HTTP server (data model, upload, static pages), against a password file of
// "user:realm:md5(user:realm:password)" lines (CHttpPasswordFile).
//
// The check is this server's own, not civetweb's, which leaves out what
// stops a captured header from being used again: the header's "uri" must
// name the request's own target, its nonce must be one this server issued
// and that has not expired, each count ("nc") of a nonce is accepted once,
// and qop "auth" is required. A request with the right credentials goes on;
// without them, or with wrong ones, it gets a 401 with a new challenge (the
// browser asks its user); right credentials on a nonce that has expired, or
// been used up, get a 401 with "stale=true" (the browser retries with the new
// nonce without asking). While the file cannot be read (or is not named by
// an absolute path), or the realm is not usable, every request is refused
// with a 503 and the cause is logged when it starts: the server never
// serves unprotected once protection is asked. The file is read on every
// request, so that an installer's change counts at once.
//
// Threads: iAuthorize runs on civetweb's workers; Configure and
// SetNonceLifetimeMs before the server starts.
#pragma once

#include "web/CHttpDigestNonces.h"

#include <atomic>
#include <string>

struct mg_connection;

class CHttpAuthorization
{
public:
    static const char* const REALM_DEFAULT;
    // The text of a 503 while the protection cannot work.
    static const char* const NOT_AVAILABLE_TEXT;
    // The text of a 401.
    static const char* const REQUIRED_TEXT;

    CHttpAuthorization();

    // The password file (resolved by the caller) and the realm; an empty
    // realm gives REALM_DEFAULT.
    void Configure(const std::string& szFile, const std::string& szRealm);
    const std::string& szGetFile() const { return m_szFile; }
    const std::string& szGetRealm() const { return m_szRealm; }
    // How long a nonce serves, in (scaled) milliseconds.
    void SetNonceLifetimeMs(uint64_t lMs) { m_Nonces.SetLifetimeMs(lMs); }

    // A realm can stand in the challenge header and in the file's lines: no
    // quote, backslash, colon or control character, not empty.
    static bool bRealmUsable(const std::string& szRealm);

    // 0: the request goes on. Else the status of the answer sent (401 with
    // a challenge, 503 when the protection cannot work).
    int iAuthorize(struct mg_connection* conn);
    // Logs the cause now when the protection cannot work (at start).
    void CheckNow();

private:
    // The file's text into szText; empty when it can serve, else why not.
    std::string szFileProblem(std::string& szText) const;
    // Logs the refusal's cause when it differs from the last one logged, and
    // the recovery when it has gone.
    void NoteProblem(const std::string& szProblem);
    // Sends the 401 with a new nonce; bStale: the credentials were right,
    // only the nonce has to change.
    void SendChallenge(struct mg_connection* conn, bool bStale);

    std::string m_szFile;
    std::string m_szRealm;
    CHttpDigestNonces m_Nonces;
    // 0: no problem logged; 1: a problem is in force (its text logged once).
    std::atomic<int> m_iProblemLogged;
};
