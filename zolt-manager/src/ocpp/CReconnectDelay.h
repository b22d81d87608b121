// The pauses of a session's run loop: after a failed connection to the
// central system, and between two passes of an accepted session (which is
// when it notices a connection that went away). With the same pause
// everywhere, the sessions of a site, started together, would pass in step,
// notice a lost central system in the same instant and keep calling it back
// in the same instant (and all hit it at once when it returns): each pause is
// drawn at random, evenly between half and one and a half times the mean, so
// the mean stays what it was (15 s) while the sessions drift apart.
//
// Threads: one object per session, used by its run thread only.
// Ownership: none.
#pragma once

#include <cstdint>
#include <random>

class CReconnectDelay
{
public:
    enum
    {
        MEAN_MS = 15000,
        MIN_MS = MEAN_MS / 2,
        MAX_MS = MEAN_MS + MEAN_MS / 2,
    };
    // Seeded from the system's entropy and the object's address, so that two
    // sessions never draw in step.
    CReconnectDelay();
    // A fixed seed (tests).
    explicit CReconnectDelay(uint32_t iSeed);

    // The next pause in milliseconds (before time scaling), in
    // [MIN_MS, MAX_MS].
    long lNextMs();

private:
    std::minstd_rand m_Generator;
};
