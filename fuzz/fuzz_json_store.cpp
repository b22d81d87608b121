// The manager's JSON directory store read back. The program writes the store
// from checked values, but reads it back without the check pass: a damaged
// or altered store must load into a tree that every other part (the binary
// encoding, the HTTP output, the store itself) can still handle, and no
// label read from it may make a later save write outside the store.
//
// Input: the files of a store, each introduced by a line "== <path>", where
// <path> is "db" (the root file) or "<list directory>/<element file>".
#include "SmallStack.h"
#include "database/CDMConfig.h"
#include "database/CDMDataBase.h"

#include <libVelmor/CSerialize.h>
#include <libVelmor/FileUtils.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <ftw.h>
#include <string>
#include <unistd.h>
#include <vector>

using namespace Velmor;

namespace
{

std::string g_szBase;

// Removes a directory and everything below it (no shell: this runs for every
// input).
void RemoveTree(const std::string& dir)
{
    nftw(
        dir.c_str(), [](const char* path, const struct stat*, int, struct FTW*) { return remove(path); }, 16,
        FTW_DEPTH | FTW_PHYS);
}

// One directory for the store read, one for the store written back; in
// memory when the system offers it (every input writes and flushes files).
void Prepare()
{
    if (!g_szBase.empty()) return;
    std::string tmpl = std::string(access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") + "/zolt-fuzz-store-XXXXXX";
    const char* p = mkdtemp(&tmpl[0]);
    if (!p) abort();
    g_szBase = p;
    atexit([] { RemoveTree(g_szBase); });
}

// A file name of one path component (nothing that would leave its directory).
bool bPlainName(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos && name.size() <= 255;
}

void WriteStore(const std::string& dir, const std::string& input)
{
    iMakeDirectory(dir, 0777);
    size_t pos = 0;
    while (pos < input.size())
    {
        if (input.compare(pos, 3, "== ") != 0)
        {
            size_t next = input.find("\n== ", pos);
            pos = next == std::string::npos ? input.size() : next + 1;
            continue;
        }
        size_t eol = input.find('\n', pos);
        if (eol == std::string::npos) break;
        std::string path = input.substr(pos + 3, eol - pos - 3);
        size_t end = input.find("\n== ", eol);
        std::string content = input.substr(eol + 1, (end == std::string::npos ? input.size() : end) - eol - 1);
        pos = end == std::string::npos ? input.size() : end + 1;
        size_t slash = path.find('/');
        std::string sub = slash == std::string::npos ? "" : path.substr(0, slash);
        std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
        if (!bPlainName(name) || (!sub.empty() && !bPlainName(sub))) continue;
        std::string target = dir;
        if (!sub.empty())
        {
            target += "/" + sub;
            iMakeDirectory(target, 0777);
        }
        std::ofstream(target + "/" + name, std::ios::binary) << content;
    }
}

} // namespace

static int FuzzOne(const uint8_t* data, size_t size)
{
    if (size > 200000) return 0;
    Prepare();
    std::string in = g_szBase + "/in", out = g_szBase + "/out";
    RemoveTree(in);
    RemoveTree(out);
    WriteStore(in, std::string(reinterpret_cast<const char*>(data), size));

    CDMConfig::m_DMConfigNetwork.Reset();
    CObject app(nullptr, "app");
    {
        CDMDataBase db(&app, "db", 64);
        db.iReadJsonDatabase(in);
        // Everything read can be encoded again.
        ustring binary;
        CSerialize s(&binary, true, false, false);
        db.iSerialize(s);
        std::string text;
        db.iMoRead(&text, "", 1000);
        // And stored again, inside the store only.
        db.iSaveJsonDatabase(out);
        std::vector<std::string> top;
        iGetDirectoryList(g_szBase, top);
        if (!top.empty()) __builtin_trap(); // a file beside the two stores
        CDMDataBase again(&app, "db", 64);
        again.iReadJsonDatabase(out);
    }
    return 0;
}

// Every input runs on a thread with a small stack, as the program's
// threads have: recursion they could not hold is found by fuzzing too.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    VelmorTest::RunOnSmallStack([&] { FuzzOne(data, size); }, VelmorTest::FUZZ_STACK_SIZE);
    return 0;
}
