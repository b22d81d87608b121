// The 1000-entry list of authorisation-like records that the encoding
// benchmarks work on.
#pragma once

#include "SampleTree.h"

#include <libVelmor/CDMList.h>

#include <string>

using CBenchEntry = VelmorTest::CSampleEntry;

// Fills the list with 1000 distinct entries.
inline void FillBenchList(Velmor::CDMList<CBenchEntry>& list)
{
    for (int i = 0; i < 1000; i++)
    {
        CBenchEntry* e = list.pNewObject();
        e->m_Tag.SetVal("04A1B2C3D4E5" + std::to_string(i));
        e->m_Expiry.SetVal(1800000000 + i);
        e->m_Count.SetVal(i);
        list.iAdd(e);
    }
}
