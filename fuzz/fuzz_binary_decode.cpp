// Arbitrary bytes decoded into a tree holding every node kind (nested lists of
// records included), then checked. Nothing may crash, hang or read outside
// the input; whatever decodes must encode and decode again.
#include "SampleTree.h"

#include <libVelmor/CSerialize.h>
#include <libVelmor/CSerializeBuffer.h>

#include <cstddef>
#include <cstdint>

using namespace Velmor;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<uint8_t> input(data, data + size);
    {
        VelmorTest::CSampleTree tree;
        CSerializeBuffer check(input.data(), static_cast<long>(input.size()), false, false, 1);
        tree.iCheckStatus(check, false);
    }
    VelmorTest::CSampleTree tree;
    CSerializeBuffer reader(input.data(), static_cast<long>(input.size()), false, false, 1);
    int iRet = tree.iSerialize(reader);
    CSerialize current(nullptr, false, false, true);
    tree.iCheckStatus(current, true);
    if (iRet == 0)
    {
        ustring again;
        CSerialize writer(&again, true, false, true);
        if (tree.iSerialize(writer) != 0) __builtin_trap();
        VelmorTest::CSampleTree copy;
        CSerialize reread(&again, false, false, true);
        if (copy.iSerialize(reread) != 0) __builtin_trap();
    }
    return 0;
}
