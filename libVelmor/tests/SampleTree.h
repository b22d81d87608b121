// A tree holding every kind of node, used by the encoding tests and fuzzers.
#pragma once

#include <libVelmor/CDMBoolean.h>
#include <libVelmor/CDMDateTime.h>
#include <libVelmor/CDMFloat.h>
#include <libVelmor/CDMIPV4.h>
#include <libVelmor/CDMInt.h>
#include <libVelmor/CDMList.h>
#include <libVelmor/CDMObject.h>
#include <libVelmor/CDMRecord.h>
#include <libVelmor/CDMString.h>
#include <libVelmor/CDMTime.h>
#include <libVelmor/CDMUInt.h>
#include <libVelmor/CNumber.h>

namespace VelmorTest
{

// An authorisation-like entry: two texts, a date and a number.
class CSampleEntry : public Velmor::CDMRecord
{
public:
    // Builds a record of four children: the members are constructed in declaration order with this
    // record as their parent, then the body registers each one with iAdd.
    CSampleEntry(Velmor::CObject* pParent, const char* pszLabel)
        : CDMRecord(pParent, pszLabel), m_Tag(this, "idTag", nullptr, 0, 20, ""), m_Status(this, "status", "Accepted"),
          m_Expiry(this, "expiryDate"), m_Count(this, "count", 0, 0, 1000, 0)
    {
        iAdd(&m_Tag);
        iAdd(&m_Status);
        iAdd(&m_Expiry);
        iAdd(&m_Count);
    }
    Velmor::CDMString m_Tag;
    Velmor::CDMString m_Status;
    Velmor::CDMDateTime m_Expiry;
    Velmor::CDMInt m_Count;
};

// An element that is named by its "name" child.
class CNamedEntry : public Velmor::CDMRecord
{
public:
    // Each entry carries a name string and a list of strings; Fill gives every entry exactly one
    // value in that list.
    CNamedEntry(Velmor::CObject* pParent, const char* pszLabel)
        : CDMRecord(pParent, pszLabel), m_Name(this, "name", ""), m_Values(this, "values", 10)
    {
        iAdd(&m_Name);
        iAdd(&m_Values);
    }
    Velmor::CDMString m_Name;
    Velmor::CDMList<Velmor::CDMString> m_Values;
};

class CSampleInner : public Velmor::CDMObject
{
public:
    // A nested object, so the tree holds an object inside an object besides its lists of records.
    CSampleInner(Velmor::CObject* pParent, const char* pszLabel)
        : CDMObject(pParent, pszLabel), m_Level(this, "level", 3, 0, 10, 3), m_Address(this, "ipv4Address")
    {
        iAdd(&m_Level);
        iAdd(&m_Address);
    }
    Velmor::CDMInt m_Level;
    Velmor::CDMIPV4 m_Address;
};

class CSampleTree : public Velmor::CDMObject
{
public:
    // Every member is built with this tree as parent, in declaration order rather than the order
    // of the initialiser list; the body then sets the non-default attributes and registers all
    // fourteen children with iAdd.
    explicit CSampleTree(Velmor::CObject* pParent = nullptr, const char* pszLabel = "db")
        : CDMObject(pParent, pszLabel), m_Bool(this, "flag", 0, 0, 1, 0), m_Short(this, "short", 7, -100, 100, 7),
          m_UShort(this, "ushort", 600, 0, 65535, 600), m_Int(this, "int", -5, -1000, 1000, 0),
          m_UInt(this, "uint", 5, 0, 0x7FFFFFFF, 0), m_Float(this, "float", 1.5f, 0.0f, 100.0f, 0.0f),
          m_Text(this, "text", "hello", 0, 64, "hello"), m_Secret(this, "secret", "s3cret", 0, 64, ""),
          m_When(this, "when"), m_Time(this, "time", nullptr), m_Inner(this, "inner"), m_Names(this, "names", 5),
          m_Entries(this, "entries", 1000), m_Named(this, "named", 10)
    {
        // The secret string is marked masked, so the tree always contains one masked attribute.
        m_Secret.SetAttributeMasked(true);
        // The date starts at a fixed non-zero value rather than whatever its constructor leaves.
        m_When.SetVal(1700000000);
        // Both record lists are flagged as containers while the string list m_Names is not, so
        // both kinds of list are present.
        m_Entries.SetIsContainer(true);
        m_Named.SetIsContainer(true);
        iAdd(&m_Bool);
        iAdd(&m_Short);
        iAdd(&m_UShort);
        iAdd(&m_Int);
        iAdd(&m_UInt);
        iAdd(&m_Float);
        iAdd(&m_Text);
        iAdd(&m_Secret);
        iAdd(&m_When);
        iAdd(&m_Time);
        iAdd(&m_Inner);
        iAdd(&m_Names);
        iAdd(&m_Entries);
        iAdd(&m_Named);
    }

    // Changes every value from its default.
    void Fill(int seed = 1)
    {
        // With seed 1 the scalars become true, -3, 60001, -42, 123456 and 3.25, and the texts
        // "text 1" and "pw1"; another seed gives other values, so two filled trees can be told
        // apart.
        m_Bool.SetVal(true);
        m_Short.SetVal(static_cast<short>(-3 * seed));
        m_UShort.SetVal(static_cast<unsigned short>(60000 + seed));
        m_Int.SetVal(-42 * seed);
        m_UInt.SetVal(123456u * static_cast<unsigned>(seed));
        m_Float.SetVal(3.25f * static_cast<float>(seed));
        m_Text.SetVal("text " + std::to_string(seed));
        m_Secret.SetVal("pw" + std::to_string(seed));
        // Date and time take fixed bases plus the seed, for seed 1 1600000001 and 1650000001.
        m_When.SetVal(1600000000 + seed);
        m_Time.SetVal(1650000000 + seed);
        m_Inner.m_Level.SetVal(seed % 10);
        m_Inner.m_Address.m_Address.SetVal("10.0.0." + std::to_string(seed % 250));
        // Each list is reset before it is filled, so a second Fill leaves three names, four
        // entries and two named entries, not twice as many.
        m_Names.Reset();
        for (int i = 0; i < 3; i++)
        {
            // pNewObject makes an element and iAdd puts it in the list; for seed 1 the names are
            // "n1", "n2" and "n3".
            auto* p = m_Names.pNewObject();
            p->SetVal("n" + std::to_string(i + seed));
            m_Names.iAdd(p);
        }
        m_Entries.Reset();
        for (int i = 0; i < 4; i++)
        {
            auto* p = m_Entries.pNewObject();
            // The first entry gets tag "TAG0" (0 times the seed) and an expiry of 0 whatever the
            // seed, so one entry keeps a zero date; the others get 1800000000 + i.
            p->m_Tag.SetVal("TAG" + std::to_string(i * seed));
            p->m_Expiry.SetVal(i == 0 ? 0 : 1800000000 + i);
            p->m_Count.SetVal(i);
            m_Entries.iAdd(p);
        }
        m_Named.Reset();
        // Two named entries, "alpha" and "beta", each with one value such as "alpha-value" in its
        // nested list.
        for (const char* name : {"alpha", "beta"})
        {
            auto* p = m_Named.pNewObject();
            p->m_Name.SetVal(name);
            auto* v = p->m_Values.pNewObject();
            v->SetVal(std::string(name) + "-value");
            p->m_Values.iAdd(v);
            m_Named.iAdd(p);
        }
    }

    Velmor::CDMBoolean m_Bool;
    Velmor::CNumber<short> m_Short;
    Velmor::CNumber<unsigned short> m_UShort;
    Velmor::CDMInt m_Int;
    Velmor::CDMUInt m_UInt;
    Velmor::CDMFloat m_Float;
    Velmor::CDMString m_Text;
    Velmor::CDMString m_Secret;
    Velmor::CDMDateTime m_When;
    Velmor::CDMTime m_Time;
    CSampleInner m_Inner;
    Velmor::CDMList<Velmor::CDMString> m_Names;
    Velmor::CDMList<CSampleEntry> m_Entries;
    Velmor::CDMList<CNamedEntry> m_Named;
};

} // namespace VelmorTest
