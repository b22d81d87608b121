// The nonces of the HTTP server's digest challenges: made by this server,
// expiring, and each count ("nc") of a nonce accepted once.
//
// A nonce is a serial number, its time of issue and an HMAC-SHA256 of both
// with a secret drawn at construction (64 hex digits): it cannot be forged,
// and one from an earlier run of the program is not taken. A nonce older
// than its lifetime is stale (the client is asked to retry with a new one,
// without asking its user again). For every nonce in use the highest count
// seen and which of the 64 counts below it came are remembered, so that a
// request can never be replayed; counts may come a little out of order
// (a browser sends on several connections at once). At most NONCES_TRACKED
// nonces are remembered: when more are in use the oldest is forgotten, and
// every nonce at or below the newest one forgotten is stale from then on.
//
// Threads: every member may be called from any thread (civetweb's workers).
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

class CHttpDigestNonces
{
public:
    enum eUse
    {
        eNonceAccepted, // issued here, not expired, count not seen before
        eNonceStale,    // expired, forgotten, or its count already used
        eNonceForged,   // not made by this server (or by an earlier run)
    };
    enum
    {
        NONCES_TRACKED = 256,
        COUNT_WINDOW = 64,
        NONCE_LENGTH = 64,
    };

    // The secret comes from the system's random source; bReady() is false
    // when it could not be drawn (every nonce is then refused).
    CHttpDigestNonces();
    bool bReady() const { return m_bReady; }

    // Lifetime of a nonce in milliseconds (already scaled).
    void SetLifetimeMs(uint64_t lMs) { m_lLifetimeMs = lMs; }
    uint64_t lGetLifetimeMs() const { return m_lLifetimeMs; }

    // A new nonce issued at lNowMs (a monotonic clock in milliseconds).
    std::string szIssue(uint64_t lNowMs);
    // Uses the count ulCount of the nonce at lNowMs: call it only once the
    // request's credentials are right for that nonce.
    eUse Use(const std::string& szNonce, unsigned long ulCount, uint64_t lNowMs);

    // The monotonic clock of the callers, in milliseconds.
    static uint64_t lNowMs();

private:
    struct CCounts
    {
        uint64_t lIssuedMs;
        unsigned long ulHighest;
        uint64_t lSeenBelow; // bit i: the count ulHighest - 1 - i came
    };
    std::string szMac(uint64_t lSerial, uint64_t lIssuedMs) const;
    bool bDecode(const std::string& szNonce, uint64_t& lSerial, uint64_t& lIssuedMs) const;
    void Forget(uint64_t lNowMs);

    unsigned char m_Secret[32];
    bool m_bReady;
    uint64_t m_lLifetimeMs;
    std::mutex m_Lock;
    uint64_t m_lNextSerial;
    // Nonces at or below this serial that are not tracked are stale.
    uint64_t m_lForgottenUpTo;
    std::map<uint64_t, CCounts> m_Tracked;
};
