#include "web/CHttpDigestNonces.h"

#include "web/HttpDigest.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <sys/random.h>

namespace
{
// A 64-bit number as 16 hex digits, most significant first (the same text
// on every platform).
std::string szHex64(uint64_t v)
{
    static const char hex[] = "0123456789abcdef";
    std::string s(16, '0');
    for (int i = 15; i >= 0; i--)
    {
        s[static_cast<size_t>(i)] = hex[v & 0x0F];
        v >>= 4;
    }
    return s;
}

bool bParseHex64(const std::string& s, uint64_t& v)
{
    if (s.size() != 16) return false;
    v = 0;
    for (char c : s)
    {
        int d = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : -1;
        if (d < 0) return false;
        v = (v << 4) | static_cast<uint64_t>(d);
    }
    return true;
}

// Bytes of a 64-bit number, most significant first.
void PutBigEndian(uint64_t v, unsigned char* p)
{
    for (int i = 7; i >= 0; i--)
    {
        p[i] = static_cast<unsigned char>(v & 0xFF);
        v >>= 8;
    }
}
} // namespace

CHttpDigestNonces::CHttpDigestNonces()
    : m_bReady(false), m_lLifetimeMs(300000), m_lNextSerial(1), m_lForgottenUpTo(0)
{
    size_t got = 0;
    while (got < sizeof(m_Secret))
    {
        ssize_t n = getrandom(m_Secret + got, sizeof(m_Secret) - got, 0);
        if (n <= 0)
        {
            if (n < 0 && errno == EINTR) continue;
            return;
        }
        got += static_cast<size_t>(n);
    }
    m_bReady = true;
}

uint64_t CHttpDigestNonces::lNowMs()
{
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

std::string CHttpDigestNonces::szMac(uint64_t lSerial, uint64_t lIssuedMs) const
{
    unsigned char data[16];
    PutBigEndian(lSerial, data);
    PutBigEndian(lIssuedMs, data + 8);
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    if (!HMAC(EVP_sha256(), m_Secret, sizeof(m_Secret), data, sizeof(data), mac, &n) || n < 16)
        return std::string();
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < 16; i++)
    {
        out += hex[mac[i] >> 4];
        out += hex[mac[i] & 0x0F];
    }
    return out;
}

std::string CHttpDigestNonces::szIssue(uint64_t lNowMs)
{
    uint64_t lSerial;
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        lSerial = m_lNextSerial++;
    }
    return szHex64(lSerial) + szHex64(lNowMs) + szMac(lSerial, lNowMs);
}

bool CHttpDigestNonces::bDecode(const std::string& szNonce, uint64_t& lSerial, uint64_t& lIssuedMs) const
{
    if (!m_bReady || szNonce.size() != NONCE_LENGTH) return false;
    if (!bParseHex64(szNonce.substr(0, 16), lSerial) || !bParseHex64(szNonce.substr(16, 16), lIssuedMs))
        return false;
    std::string mac = szMac(lSerial, lIssuedMs);
    return !mac.empty() && bSameSecret(mac, szNonce.substr(32));
}

void CHttpDigestNonces::Forget(uint64_t lNowMs)
{
    for (auto it = m_Tracked.begin(); it != m_Tracked.end();)
    {
        // An expired nonce is stale by its time: no need to remember it.
        if (lNowMs - it->second.lIssuedMs > m_lLifetimeMs)
            it = m_Tracked.erase(it);
        else
            ++it;
    }
    while (m_Tracked.size() >= NONCES_TRACKED)
    {
        auto oldest = m_Tracked.begin();
        if (oldest->first > m_lForgottenUpTo) m_lForgottenUpTo = oldest->first;
        m_Tracked.erase(oldest);
    }
}

CHttpDigestNonces::eUse CHttpDigestNonces::Use(const std::string& szNonce, unsigned long ulCount, uint64_t lNowMs)
{
    uint64_t lSerial = 0, lIssuedMs = 0;
    if (!bDecode(szNonce, lSerial, lIssuedMs)) return eNonceForged;
    // A time after now is only possible for a nonce of this run's future:
    // it cannot have been issued.
    if (lIssuedMs > lNowMs) return eNonceForged;
    if (lNowMs - lIssuedMs > m_lLifetimeMs || ulCount == 0) return eNonceStale;
    std::lock_guard<std::mutex> lock(m_Lock);
    if (lSerial >= m_lNextSerial) return eNonceForged;
    auto it = m_Tracked.find(lSerial);
    if (it == m_Tracked.end())
    {
        if (lSerial <= m_lForgottenUpTo) return eNonceStale;
        Forget(lNowMs);
        m_Tracked[lSerial] = CCounts{lIssuedMs, ulCount, 0};
        return eNonceAccepted;
    }
    CCounts& c = it->second;
    if (ulCount > c.ulHighest)
    {
        unsigned long shift = ulCount - c.ulHighest;
        // The previous highest becomes bit shift - 1 of the counts below.
        if (shift > COUNT_WINDOW)
            c.lSeenBelow = 0;
        else
            c.lSeenBelow = (shift == COUNT_WINDOW ? 0 : c.lSeenBelow << shift) | (uint64_t(1) << (shift - 1));
        c.ulHighest = ulCount;
        return eNonceAccepted;
    }
    unsigned long below = c.ulHighest - ulCount; // 0: the highest itself
    if (below == 0 || below > COUNT_WINDOW) return eNonceStale;
    uint64_t bit = uint64_t(1) << (below - 1);
    if (c.lSeenBelow & bit) return eNonceStale;
    c.lSeenBelow |= bit;
    return eNonceAccepted;
}
