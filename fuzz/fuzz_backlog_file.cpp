// An arbitrary backlog file read back: at most 500 texts, each a transaction
// CALL, and the file rewritten to hold exactly them; reading it again gives
// the same list.
#include "SmallStack.h"
#include "ocpp/CBacklog.h"

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

static int FuzzOne(const uint8_t* data, size_t size)
{
    static std::string dir = []
    {
        char tmpl[] = "/tmp/zolt-fuzz-backlog-XXXXXX";
        return std::string(mkdtemp(tmpl));
    }();
    const std::string path = dir + "/SN";
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    CBacklog backlog;
    backlog.SetFilename(path);
    backlog.ReadFile();
    std::vector<std::string> texts = backlog.vGetTexts();
    if (texts.size() > CBacklog::BACKLOG_SIZE_MAX) abort();
    for (const std::string& t : texts)
        if (!CBacklog::bIsTransactionText(t)) abort();
    CBacklog again;
    again.SetFilename(path);
    again.ReadFile();
    if (again.vGetTexts() != texts) abort();
    return 0;
}

// Every input runs on a thread with a small stack, as the program's
// threads have: recursion they could not hold is found by fuzzing too.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    VelmorTest::RunOnSmallStack([&] { FuzzOne(data, size); }, VelmorTest::FUZZ_STACK_SIZE);
    return 0;
}
