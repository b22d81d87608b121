// The framework frame: a 20-byte little-endian header followed by `size`
// payload bytes. No checksum, no escaping, no trailer.
#pragma once

#include <libVelmor/VelmorTypes.h>

#include <cstdint>
#include <string>

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the frame header is written in host order");

namespace Velmor
{

class CObject;

enum
{
    FRAME_MAGIC_NUMBER = 0xAAAA,
    FRAME_HEADER_SIZE = 20,
    FRAME_PAYLOAD_MAX = 0xFFFF,
};

// Service commands answered by every framework socket.
enum eITFCmdCommun : uint16_t
{
    CMD_COMMUN_PING = 10,
    CMD_COMMUN_VERSION = 11,
    CMD_COMMUN_PID = 12,
    CMD_COMMUN_NAME = 13,
    CMD_COMMUN_SET_CONFIG = 14,
    CMD_COMMUN_GET_CONFIG = 15,
    CMD_COMMUN_SET_LOG_CONFIG = 16,
    CMD_COMMUN_GET_LOG_CONFIG = 17,
    CMD_COMMUN_PONG = 18,
};

#pragma pack(push, 1)
struct socketFrameHdr_t
{
    uint16_t magicNumber;
    uint32_t size;
    uint16_t typeITF;
    uint16_t command;
    uint16_t error;
    uint16_t protocol;
    uint16_t msgCounter;
    int16_t user1;
    int16_t user2;
};

// A frame as it lies in memory: the header, then the payload right after it.
// It always lives in a buffer of FRAME_HEADER_SIZE + capacity bytes.
struct socketFrame_t
{
    socketFrameHdr_t hdr;

    void SetDataSize(uint16_t n) { hdr.size = n; }
    uint16_t GetDataSize() const { return static_cast<uint16_t>(hdr.size & 0xFFFF); }
    uint16_t GetFrameSize() const { return static_cast<uint16_t>(GetDataSize() + FRAME_HEADER_SIZE); }
    uint8_t* pGetData() { return reinterpret_cast<uint8_t*>(this) + FRAME_HEADER_SIZE; }
    const uint8_t* pGetData() const { return reinterpret_cast<const uint8_t*>(this) + FRAME_HEADER_SIZE; }
    // Copies n bytes after the header (the buffer must hold them).
    void SetData(const void* p, uint16_t n);
    int iGetData(ustring* pOut) const;
    int iGetData(std::string* pOut) const;
    // The payload as a little-endian 32-bit integer: -1 unless it is 4 bytes.
    int iGetData(long* pOut) const;
    // Decodes the payload into an object with the binary serialiser.
    int iReadObject(CObject& object) const;
};
#pragma pack(pop)

static_assert(sizeof(socketFrameHdr_t) == FRAME_HEADER_SIZE, "20-byte frame header");

// CRC-16/XMODEM (polynomial 0x1021, initial 0, no reflection, no final XOR)
// over at most 65535 bytes.
uint16_t Crc16(const uint8_t* data, uint32_t length);

} // namespace Velmor
