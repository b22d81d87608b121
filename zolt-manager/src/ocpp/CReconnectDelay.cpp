/*
 * Draws each session's pause from its own minstd_rand generator, seeded once per object and drawn
 * evenly over [MIN_MS, MAX_MS] on every lNextMs call.
 */
#include "ocpp/CReconnectDelay.h"

#include <chrono>

namespace
{
uint32_t iEntropySeed(const void* pSelf)
{
    uint32_t iSeed = 0;
    try
    {
        std::random_device device;
        iSeed = device();
    }
    catch (...)
    {
        // No entropy source: the clock and the address still differ per
        // session.
    }
    iSeed ^= static_cast<uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    // The clock and the address are mixed in even when the device works, so two objects made at
    // the same instant still get different seeds.
    iSeed ^= static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pSelf) >> 4);
    return iSeed;
}
} // namespace

CReconnectDelay::CReconnectDelay() : m_Generator(iEntropySeed(this)) {}

CReconnectDelay::CReconnectDelay(uint32_t iSeed) : m_Generator(iSeed) {}

long CReconnectDelay::lNextMs()
{
    std::uniform_int_distribution<long> pause(MIN_MS, MAX_MS);
    return pause(m_Generator);
}
