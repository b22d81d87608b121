// The pieces of HTTP digest authentication (RFC 7616, MD5 with qop "auth")
// that need no connection: the Authorization header's fields, the hashes,
// whether the header's "uri" names the request's own target, and the
// password file's lines. Pure functions of their arguments, so that they can
// be tested and fuzzed without a socket.
#pragma once

#include <cstddef>
#include <string>

enum
{
    // Longest Authorization header looked at, and longest field value kept.
    DIGEST_HEADER_MAX = 4096,
    DIGEST_FIELD_MAX = 1024,
    // Longest password file read.
    DIGEST_FILE_MAX = 64 * 1024,
};

// The fields of a "Digest" Authorization header (empty when absent).
struct CDigestFields
{
    std::string szUsername, szRealm, szNonce, szUri, szResponse, szQop, szNc, szCnonce, szAlgorithm;
};

// Splits a "Digest k=v, k="v", ..." header into its fields: true when it is
// a Digest header whose fields all parse (quoted strings with their
// backslash escapes, tokens, at most DIGEST_FIELD_MAX bytes each, no field
// twice); the cause says why not.
bool bParseDigestHeader(const char* pszHeader, CDigestFields& fields, std::string& szCause);

// The fields a request of this server must carry: user, realm, nonce, uri,
// cnonce, a response of 32 hex digits, qop "auth", nc of 8 hex digits, and
// the algorithm absent or "MD5". False with the cause otherwise.
bool bCheckDigestFields(const CDigestFields& fields, std::string& szCause);

// The count of "nc" (8 hex digits, checked by bCheckDigestFields).
unsigned long ulDigestCount(const std::string& szNc);

// MD5 of a text in lower-case hex.
std::string szMd5Hex(const std::string& szText);
// The stored hash of a user: MD5 of "user:realm:password".
std::string szDigestHa1(const std::string& szUser, const std::string& szRealm, const std::string& szPassword);
// The expected "response" of a request for qop "auth".
std::string szDigestResponse(const std::string& szHa1, const CDigestFields& fields, const std::string& szMethod);

// Equal texts, compared in a time that does not depend on where they differ.
bool bSameSecret(const std::string& a, const std::string& b);

// True when the header's uri names the request's target: its path,
// URL-decoded, is the request's decoded path, and its query (the part after
// the first '?') is the request's query as sent (both absent, or equal).
bool bDigestUriMatches(const std::string& szUri, const char* pszRequestPath, const char* pszQuery);

// A user name or a realm that can stand in a password file line and in a
// quoted header value: not empty, no colon, quote, backslash or control
// character.
bool bDigestNameUsable(const std::string& szName);

// The hash of a user in a realm from a password file's text ("user:realm:
// hash" lines; lines starting with '#' and blank lines are skipped; the
// first line of the user and realm counts). True with the lower-case hash.
bool bFindDigestHa1(const std::string& szFileText, const std::string& szUser, const std::string& szRealm,
                    std::string& szHa1);
