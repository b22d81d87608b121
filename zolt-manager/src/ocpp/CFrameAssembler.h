// Cuts OCPP-J frames out of the texts received on one WebSocket connection.
//
// The texts are collected in a buffer (the session's receive buffer) that
// holds what has arrived and is not yet cut, never more than its capacity:
// it grows with what arrives and gives its memory back once it is empty
// again, so an idle session holds (almost) no receive buffer. A frame split over several WebSocket messages
// is completed by the following ones; text that can never become a frame is
// dropped (and logged) as soon as a later message brings a complete frame, so
// that garbage never makes the session deaf.
//
// The work is linear in the bytes received: every byte is scanned once for
// the frame at the head of the buffer and once for a frame starting in a
// later message, each scan keeping its state between messages, and a text
// is parsed only when its brackets close.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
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
    // to vFrames. Each frame is the JSON array text from its '['. A text whose
    // brackets close but that does not parse as JSON (malformed, or nested
    // deeper than JSON_DEPTH_MAX) is dropped and, when pvRefused is given,
    // appended to it.
    void Append(const char* pData, size_t lSize, std::vector<std::string>& vFrames,
                std::vector<std::string>* pvRefused = nullptr);
    size_t lGetPendingSize() const { return m_lUsed - m_lHead; }
    std::string szGetPending() const;
    // Bytes scanned, parsed or moved so far (the work done, for the tests).
    size_t lGetBytesExamined() const { return m_lExamined; }

    // Scans the text from p[0] (a '['), skipping brackets inside strings.
    static eScan eScanFrame(const char* p, size_t n, size_t* pEnd);
    // The message type (element 0) and unique id (element 1) of a frame
    // text, read from its head only (the rest may not parse): false when the
    // head is no integer followed by a string.
    static bool bReadFrameHead(const std::string& szFrame, int& iType, std::string& szUniqueId);

private:
    // Where a bracket scan stands: the closers it waits for and whether it
    // is inside a string.
    struct CBracketScan
    {
        std::vector<char> vClosers;
        bool bString = false;
        bool bEscape = false;
        void Reset()
        {
            vClosers.clear();
            bString = false;
            bEscape = false;
        }
    };
    // A bracket opened by the scan of later messages; lCandidate is its
    // offset when it opens a message that may be a frame, else NONE.
    struct CLaterBracket
    {
        char cCloser;
        size_t lCandidate;
    };
    static const size_t NONE = static_cast<size_t>(-1);

    // One byte of a string: true when it belongs to one (its opening quote
    // included), the state updated.
    static bool bStepString(bool& bString, bool& bEscape, char c);
    // One byte of a bracket scan: eComplete or eMismatched at the byte that
    // decides, else eIncomplete.
    static eScan eStep(CBracketScan& s, char c);
    const char* pData() const { return reinterpret_cast<const char*>(m_Buffer.data()); }
    void Extract(std::vector<std::string>& vFrames, std::vector<std::string>* pvRefused);
    // Continues the scan of the head frame up to the end of the text.
    eScan eScanHead(size_t* pEnd);
    // Continues the scan for a frame that starts a later message: true with
    // its offset and end when one closed and parses.
    bool bScanLater(size_t* pStart, size_t* pEnd);
    void ResetLater();
    // Advances the check of a candidate's head ("[" type "," "\"") by one
    // byte outside strings.
    void CheckCandidateHead(char c);
    bool bLooksLikeFrame(size_t lStart, size_t lEnd);
    void Drop(size_t n, const char* szWhy);
    // Moves the pending text to the start of the buffer.
    void Compact();
    // Room for lSize more bytes after the m_lUsed kept ones (within the
    // capacity, checked by the caller).
    void Reserve(size_t lSize);
    void ReleaseIfEmpty();

    std::vector<uint8_t>& m_Buffer;
    size_t m_lCapacity;
    size_t m_lHead; // first pending byte
    size_t m_lUsed; // end of the pending text
    // The frame at the head: its '[' (NONE until one is found) and the next
    // byte its scan looks at.
    size_t m_lFrameStart;
    size_t m_lFramePos;
    CBracketScan m_FrameScan;
    // The scan of later messages.
    size_t m_lLaterPos;
    std::vector<CLaterBracket> m_vLater;
    bool m_bLaterString;
    bool m_bLaterEscape;
    bool m_bSeeking;          // a message started here, only blanks since
    size_t m_lHeadCheck;      // index in m_vLater of the candidate whose head is checked, or NONE
    int m_iHeadState;         // 0: before the type, 1: after it, 2: after the comma
    size_t m_lOpenCandidates; // candidates open in m_vLater
    // Offsets of the messages that start after the scan of later messages.
    std::deque<size_t> m_vMessageStarts;
    size_t m_lExamined;
};
