// Arbitrary bytes through what the HTTP server's protection reads from a
// client before anything is served: the digest Authorization header and its
// uri, a nonce, the password file, the cross-site rule, a multipart form
// body (in pieces of the sizes the input gives) and the masking of secrets
// in a logged body. Lines of the input: header, uri, nonce, origin, the
// rest is the body.
#include "FuzzLines.h"
#include "web/CHttpDigestNonces.h"
#include "web/CMultipartReader.h"
#include "web/HttpDigest.h"
#include "web/RequestRules.h"

#include <cstdint>
#include <cstring>
#include <string>

namespace
{
void Check(bool b)
{
    if (!b) __builtin_trap();
}

struct CSink : CMultipartReader::CHandler
{
    size_t lData = 0;
    int iOpen = 0;
    bool bPartBegins(const std::string&, const std::string&, bool) override
    {
        Check(iOpen == 0);
        iOpen = 1;
        return true;
    }
    bool bPartData(const char*, size_t n) override
    {
        Check(iOpen == 1);
        lData += n;
        return true;
    }
    void PartEnds() override
    {
        Check(iOpen == 1);
        iOpen = 0;
    }
};

CHttpDigestNonces& Nonces()
{
    static CHttpDigestNonces nonces;
    return nonces;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<std::string> parts = FuzzLines(data, size, 5);
    std::string header = parts[0].c_str(), uri = parts[1].c_str(), nonce = parts[2], origin = parts[3].c_str();
    const std::string& body = parts[4];

    CDigestFields fields;
    std::string cause;
    if (bParseDigestHeader(header.c_str(), fields, cause))
    {
        for (const std::string* f : {&fields.szUsername, &fields.szRealm, &fields.szNonce, &fields.szUri})
            Check(f->size() <= DIGEST_FIELD_MAX);
        if (bCheckDigestFields(fields, cause))
        {
            Check(fields.szQop == "auth" && fields.szNc.size() == 8 && fields.szResponse.size() == 32);
            Check(szDigestResponse(szMd5Hex(header), fields, "GET").size() == 32);
        }
    }
    // A uri matches only a request path of the same decoded text.
    if (bDigestUriMatches(uri, uri.c_str(), nullptr)) Check(uri.find('?') == std::string::npos);

    // Any text as a nonce: only those issued here are accepted, once.
    CHttpDigestNonces::eUse use = Nonces().Use(nonce, 1, CHttpDigestNonces::lNowMs());
    Check(use != CHttpDigestNonces::eNonceAccepted);

    std::string ha1;
    if (bFindDigestHa1(body, "installer", "zolt-manager", ha1)) Check(ha1.size() == 32);

    std::string method = size & 1 ? "POST" : "GET";
    int code = iCheckCrossSite(method.c_str(), origin.empty() ? nullptr : origin.c_str(), "10.0.0.1:9999",
                               size & 2 ? "x" : nullptr, &cause);
    Check(code == 0 || (code == 403 && method == "POST" && !cause.empty()));

    std::string masked = szMaskSecretMembers(body);
    Check(masked.size() <= body.size() + 8 * (body.size() / 2 + 1));

    CSink sink;
    CMultipartReader reader("XyZ", sink);
    size_t piece = size ? (data[0] % 13) + 1 : 1;
    for (size_t i = 0; i < body.size(); i += piece)
        if (!reader.bFeed(body.data() + i, std::min(piece, body.size() - i))) break;
    Check(sink.lData <= body.size());
    return 0;
}
