// Received WebSocket texts (the input cut into messages at each 0x01 byte)
// assembled into OCPP-J frames in a 256-byte receive buffer: the buffer is
// never written past, every frame handed out is a parsed JSON array text, and
// what stays pending fits the buffer.
#include "SmallStack.h"
#include "ocpp/CFrameAssembler.h"

#include <libVelmor/JsonHelpers.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

static int FuzzOne(const uint8_t* data, size_t size)
{
    std::vector<uint8_t> buffer(256);
    CFrameAssembler assembler(buffer);
    std::vector<std::string> frames;
    const char* p = reinterpret_cast<const char*>(data);
    size_t start = 0;
    for (size_t i = 0; i <= size; i++)
    {
        if (i < size && data[i] != 0x01) continue;
        assembler.Append(p + start, i - start, frames);
        start = i + 1;
    }
    for (const std::string& f : frames)
    {
        Json::Value v;
        std::string err;
        if (f.empty() || f[0] != '[' || !Velmor::bJsonParse(f, v, err)) abort();
    }
    if (assembler.lGetPendingSize() > buffer.size()) abort();
    return 0;
}

// Every input runs on a thread with a small stack, as the program's
// threads have: recursion they could not hold is found by fuzzing too.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    VelmorTest::RunOnSmallStack([&] { FuzzOne(data, size); }, VelmorTest::FUZZ_STACK_SIZE);
    return 0;
}
