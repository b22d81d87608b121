// Arbitrary text through the check pass and, when it passes, the apply pass,
// against a tree holding every node kind, as PUT and as POST. A refused
// write must leave the tree exactly as it was.
#include "SampleTree.h"
#include "SmallStack.h"

#include <libVelmor/CContextJson.h>
#include <libVelmor/CSerialize.h>

#include <cstdint>
#include <string>

using namespace Velmor;

namespace
{
ustring Snapshot(CObject& node)
{
    ustring out;
    CSerialize s(&out, true, false, false);
    node.iSerialize(s);
    return out;
}
} // namespace

static int FuzzOne(const uint8_t* data, size_t size)
{
    std::string text(reinterpret_cast<const char*>(data), size);
    VelmorTest::CSampleTree tree;
    tree.Fill(1);
    for (enumCmd cmd : {ePut, ePost, eNotify})
    {
        CObjectData& target = cmd == ePost ? static_cast<CObjectData&>(tree.m_Entries) : tree;
        ustring before = Snapshot(tree);
        CContextJson check(cmd, "", SERIALIZE_JSON_STREAM, true, true);
        std::string input = text, output;
        int iRet = target.iCheckStreamJson(check, &input, &output, false);
        if (iRet != 0)
        {
            if (Snapshot(tree) != before) __builtin_trap();
            continue;
        }
        check.m_bRoot = true;
        target.bDeserializeJson(check, &input, nullptr);
        // Whatever was applied reads back.
        std::string out;
        tree.iMoRead(&out, "", 1000);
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
