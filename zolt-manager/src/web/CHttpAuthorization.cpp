#include "web/CHttpAuthorization.h"

#include "web/CHttpPasswordFile.h"
#include "web/HttpDigest.h"
#include "web/WebHelpers.h"

#include <libVelmor/CLogger.h>
#include <libVelmor/StringUtils.h>

#include <civetweb.h>

#include <cctype>
#include <cerrno>
#include <cstring>

const char* const CHttpAuthorization::REALM_DEFAULT = "zolt-manager";
const char* const CHttpAuthorization::NOT_AVAILABLE_TEXT = "HTTP authentication not available";
const char* const CHttpAuthorization::REQUIRED_TEXT = "authentication required";

CHttpAuthorization::CHttpAuthorization() : m_szRealm(REALM_DEFAULT), m_iProblemLogged(0) {}

void CHttpAuthorization::Configure(const std::string& szFile, const std::string& szRealm)
{
    m_szFile = szFile;
    m_szRealm = szRealm.empty() ? REALM_DEFAULT : szRealm;
    m_iProblemLogged = 0;
}

bool CHttpAuthorization::bRealmUsable(const std::string& szRealm)
{
    return bDigestNameUsable(szRealm);
}

std::string CHttpAuthorization::szFileProblem(std::string& szText) const
{
    szText.clear();
    if (!bRealmUsable(m_szRealm)) return "HTTP_AUTH_DOMAIN \"" + m_szRealm + "\" not usable as a realm";
    if (!m_Nonces.bReady()) return "no random source for the digest nonces";
    if (m_szFile.empty()) return "HTTP_AUTH_FILE names no file";
    // A relative path would depend on the current directory, which the
    // handlers change.
    if (m_szFile[0] != '/') return "HTTP_AUTH_FILE " + m_szFile + ": not an absolute path";
    int iErr = CHttpPasswordFile::iRead(m_szFile, szText);
    if (iErr == EISDIR) return "HTTP_AUTH_FILE " + m_szFile + ": not a regular file";
    if (iErr != 0) return "HTTP_AUTH_FILE " + m_szFile + ": " + Velmor::CLogger::strerrorT(iErr);
    return std::string();
}

void CHttpAuthorization::NoteProblem(const std::string& szProblem)
{
    if (!szProblem.empty())
    {
        if (m_iProblemLogged.exchange(1) == 0) VLOG(3, "%s: every HTTP request refused", szProblem.c_str());
    }
    else if (m_iProblemLogged.exchange(0) == 1)
        VLOG(5, "HTTP_AUTH_FILE %s readable again: HTTP requests authenticated", m_szFile.c_str());
}

void CHttpAuthorization::CheckNow()
{
    std::string szText;
    NoteProblem(szFileProblem(szText));
}

void CHttpAuthorization::SendChallenge(struct mg_connection* conn, bool bStale)
{
    std::string szNonce = m_Nonces.szIssue(CHttpDigestNonces::lNowMs());
    // The answer to a HEAD has no body (its length is that of a GET's).
    const struct mg_request_info* pRequest = mg_get_request_info(conn);
    bool bHead = pRequest && pRequest->request_method && strcmp(pRequest->request_method, "HEAD") == 0;
    std::string szAnswer = Velmor::string_format(
        "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest qop=\"auth\", realm=\"%s\", nonce=\"%s\", "
        "algorithm=MD5%s\r\nContent-Type: text/plain\r\nContent-Length: %zu\r\n\r\n%s",
        m_szRealm.c_str(), szNonce.c_str(), bStale ? ", stale=true" : "", strlen(REQUIRED_TEXT),
        bHead ? "" : REQUIRED_TEXT);
    mg_write(conn, szAnswer.data(), szAnswer.size());
}

int CHttpAuthorization::iAuthorize(struct mg_connection* conn)
{
    std::string szText;
    std::string szProblem = szFileProblem(szText);
    NoteProblem(szProblem);
    if (!szProblem.empty())
    {
        mg_printf_error(conn, 503, NOT_AVAILABLE_TEXT);
        return 503;
    }
    const struct mg_request_info* pRequest = mg_get_request_info(conn);
    const char* pszHeader = mg_get_header(conn, "Authorization");
    if (!pRequest || !pszHeader)
    {
        SendChallenge(conn, false);
        return 401;
    }
    CDigestFields fields;
    std::string szCause, szHa1;
    bool bRight = bParseDigestHeader(pszHeader, fields, szCause) && bCheckDigestFields(fields, szCause);
    if (bRight && (fields.szRealm != m_szRealm || !bFindDigestHa1(szText, fields.szUsername, m_szRealm, szHa1)))
        bRight = false, szCause = "unknown user or realm";
    // A header made for another request (another target) is refused as
    // wrong credentials: it may be a captured one.
    if (bRight && !bDigestUriMatches(fields.szUri, pRequest->request_uri, pRequest->query_string))
        bRight = false, szCause = "the digest uri is not the request's target";
    if (bRight)
    {
        std::string szGiven = fields.szResponse;
        for (char& c : szGiven)
            c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
        std::string szMethod = pRequest->request_method ? pRequest->request_method : "";
        if (!bSameSecret(szDigestResponse(szHa1, fields, szMethod), szGiven))
            bRight = false, szCause = "wrong digest response";
    }
    if (!bRight)
    {
        VLOG(6, "HTTP request from %s refused: %s", pRequest->remote_addr, szCause.c_str());
        SendChallenge(conn, false);
        return 401;
    }
    // The client knows the password: only the nonce can be refused now.
    CHttpDigestNonces::eUse eNonce =
        m_Nonces.Use(fields.szNonce, ulDigestCount(fields.szNc), CHttpDigestNonces::lNowMs());
    if (eNonce != CHttpDigestNonces::eNonceAccepted)
    {
        VLOG(6, "HTTP request from %s: nonce %s, count %s %s", pRequest->remote_addr, fields.szNonce.c_str(),
             fields.szNc.c_str(), eNonce == CHttpDigestNonces::eNonceStale ? "stale or used" : "not issued here");
        SendChallenge(conn, true);
        return 401;
    }
    return 0;
}
