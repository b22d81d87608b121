// Cuts OCPP-J frames out of the texts received on one WebSocket connection.
//
// The texts are collected in a buffer (the session's receive buffer) that
// holds what has arrived and is not yet cut, never more than its capacity:
// it grows with what arrives and gives its memory back once it is empty
// again, so an idle session holds no receive buffer. A frame split over several WebSocket messages
// is completed by the following ones; text that can never become a frame is
// dropped (and logged) as soon as a later message brings a complete frame, so
// that garbage never makes the session deaf.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class CFrameAssembler
{
public:
    // Outcome of scanning a text that starts with '['.
    enum eScan
    {
        eComplete,   // the brackets close: the frame ends at *pEnd
        eIncomplete, // the text ends before the brackets close
        eMismatched, // a closing bracket that does not match: garbage up to *pEnd
    };

    // The buffer must outlive the assembler. The capacity is lCapacity, or
    // the buffer's size when lCapacity is 0.
    explicit CFrameAssembler(std::vector<uint8_t>& buffer, size_t lCapacity = 0);
    void SetCapacity(size_t lCapacity) { m_lCapacity = lCapacity; }
    size_t lGetCapacity() const { return m_lCapacity; }
    // Bytes of memory the buffer holds now (what an idle session costs).
    size_t lGetHeldSize() const { return m_Buffer.capacity(); }
    // A buffer this large or smaller is kept once empty (no allocation for
    // every message); a larger one is given back.
    static const size_t KEPT_BUFFER_MAX = 4096;

    void Clear();
    // Takes one received text and appends every frame it completes, in order,
    // to vFrames. Each frame is the JSON array text from its '['.
    void Append(const char* pData, size_t lSize, std::vector<std::string>& vFrames);
    size_t lGetPendingSize() const { return m_lUsed; }
    std::string szGetPending() const;

    // Scans the text from p[0] (a '['), skipping brackets inside strings.
    static eScan eScanFrame(const char* p, size_t n, size_t* pEnd);

private:
    void Extract(std::vector<std::string>& vFrames);
    // A text from a later message that stands alone as an OCPP-J frame: its
    // offset and end, or false.
    bool bFindFrameInLaterMessage(size_t lAfter, size_t* pStart, size_t* pEnd) const;
    void Drop(size_t n, const char* szWhy);
    const char* pData() const { return reinterpret_cast<const char*>(m_Buffer.data()); }

    // Room for lSize more bytes after the m_lUsed kept ones (within the
    // capacity, checked by the caller).
    void Reserve(size_t lSize);
    void ReleaseIfEmpty();

    std::vector<uint8_t>& m_Buffer;
    size_t m_lCapacity;
    size_t m_lUsed;
    // Offsets at which each message kept in the buffer starts.
    std::vector<size_t> m_vMessageStarts;
};
