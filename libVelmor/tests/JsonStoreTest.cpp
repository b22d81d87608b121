// The JSON directory store: one file for the root record, one directory per
// container list with one file per element.
#define VELMOR_TEST_READDIR_DEFINITION
#include "ReaddirFault.h"
#include "SampleTree.h"
#include "SmallStack.h"
#include "TestUtils.h"

#include <libVelmor/CContextJson.h>
#include <libVelmor/CSerialize.h>
#include <libVelmor/FileUtils.h>
#include <libVelmor/JsonHelpers.h>
#include <libVelmor/StringUtils.h>

#include <algorithm>
#include <thread>

using namespace Velmor;
using VelmorTest::CNamedEntry;
using VelmorTest::CSampleTree;

namespace
{

// The sample tree below a non-data parent, with a dynamic container list too.
class CStoreTree : public CSampleTree
{
public:
    explicit CStoreTree(CObject* pApp) : CSampleTree(pApp, "db"), m_Live(this, "live", 10)
    {
        m_Live.SetIsContainer(true);
        m_Live.SetAttributeDynamic(true);
        iAdd(&m_Live);
    }
    CDMList<CNamedEntry> m_Live;
};

std::string Binary(CObject& node)
{
    ustring out;
    CSerialize s(&out, true, false, true);
    node.iSerialize(s);
    return Hexlify(out);
}

bool Save(CObjectData& root, const std::string& dir)
{
    CContextJson context(eGet, "", SERIALIZE_JSON_FILE, true, true);
    return root.bSerializeDirectoryJson(context, dir, 1000);
}

bool Load(CObjectData& root, const std::string& dir)
{
    CContextJson context(eGet, "", SERIALIZE_JSON_FILE, true, true);
    return root.bDeserializeDirectoryJson(context, dir, 1000);
}

std::vector<std::string> Files(const std::string& dir)
{
    std::vector<std::string> names;
    iGetDirectoryList(dir, names);
    return names;
}

TEST(JsonStore, TreeRoundTripsThroughItsFilesAndDirectories)
{
    VelmorTest::TempDir dir;
    char cwdBefore[4096];
    ASSERT_NE(nullptr, getcwd(cwdBefore, sizeof(cwdBefore)));
    CObject app(nullptr, "app");
    CStoreTree source(&app);
    source.Fill(5);
    CNamedEntry* live = source.m_Live.pNewObject();
    live->m_Name.SetVal("transient");
    source.m_Live.iAdd(live);
    ASSERT_TRUE(Save(source, dir.Path()));

    EXPECT_EQ(std::vector<std::string>({"db"}), Files(dir.Path()));
    EXPECT_EQ(std::vector<std::string>({"1", "2", "3", "4"}), Files(dir / "db_entries"));
    EXPECT_EQ(std::vector<std::string>({"alpha", "beta"}), Files(dir / "db_named"));
    EXPECT_TRUE(bDirectoryExists(dir / "db_live")) << "a dynamic container's directory is made...";
    EXPECT_TRUE(Files(dir / "db_live").empty()) << "...but it holds nothing";
    std::string dbText;
    ASSERT_TRUE(bReadFile(dir / "db", dbText));
    EXPECT_NE(std::string::npos, dbText.find("\t\"int\" : -210")) << "tab-indented";
    EXPECT_EQ(std::string::npos, dbText.find("TAG")) << "container elements are not in the root file";

    CStoreTree target(&app);
    ASSERT_TRUE(Load(target, dir.Path()));
    EXPECT_EQ(Binary(source.m_Entries), Binary(target.m_Entries));
    EXPECT_EQ(Binary(source.m_Named), Binary(target.m_Named));
    EXPECT_EQ(source.m_Int.iGetVal(), target.m_Int.iGetVal());
    EXPECT_EQ(source.m_When.tmGetVal(), target.m_When.tmGetVal());
    EXPECT_EQ(source.m_Time.tmGetVal(), target.m_Time.tmGetVal());
    EXPECT_EQ(source.m_Inner.m_Address.m_Address.szGetVal(), target.m_Inner.m_Address.m_Address.szGetVal());
    EXPECT_EQ(0, target.m_Live.iGetNbr());
    EXPECT_EQ("beta", target.m_Named.pGetAt(1)->szGetLabel());
    // Everything but the dynamic list and the masked text travels.
    source.m_Live.Reset();
    target.m_Live.Reset();
    target.m_Secret.SetVal(source.m_Secret.szGetVal());
    EXPECT_EQ(Binary(source), Binary(target));

    char cwdAfter[4096];
    ASSERT_NE(nullptr, getcwd(cwdAfter, sizeof(cwdAfter)));
    EXPECT_STREQ(cwdBefore, cwdAfter) << "the store never changes the current directory";
}

TEST(JsonStore, LabelsNeverLeaveTheStoreAndRepeatedLabelsKeepEveryElement)
{
    VelmorTest::TempDir dir;
    CObject app(nullptr, "app");
    CStoreTree source(&app);
    for (const char* name : {"../../escape", "same", "same", ".."})
    {
        CNamedEntry* e = source.m_Named.pNewObject();
        e->m_Name.SetVal(name);
        source.m_Named.iAdd(e);
    }
    ASSERT_TRUE(Save(source, dir / "store"));
    EXPECT_FALSE(bFileExists(dir / "escape"));
    EXPECT_EQ(std::vector<std::string>({"%2E%2E", "..%2F..%2Fescape", "same", "same~2"}),
              Files(dir / "store/db_named"));
    CStoreTree target(&app);
    ASSERT_TRUE(Load(target, dir / "store"));
    ASSERT_EQ(4, target.m_Named.iGetNbr());
    std::vector<std::string> labels;
    for (int i = 0; i < 4; i++) labels.push_back(target.m_Named.pGetAt(i)->szGetLabel());
    std::sort(labels.begin(), labels.end());
    EXPECT_EQ(std::vector<std::string>({"..", "../../escape", "same", "same"}), labels);
}

// A label longer than a file name may be is stored under a shortened name
// that stays unique; the element keeps its whole label.
TEST(JsonStore, LabelsTooLongForAFileNameAreStoredUnderAShortenedUniqueName)
{
    VelmorTest::TempDir dir;
    CObject app(nullptr, "app");
    CStoreTree source(&app);
    const std::string common(250, 'n');
    const std::vector<std::string> names = {common + "-first-of-two", common + "-second-of-two",
                                            std::string(200, '/') + "x"};
    for (const std::string& name : names)
    {
        CNamedEntry* e = source.m_Named.pNewObject();
        e->m_Name.SetVal(name);
        source.m_Named.iAdd(e);
    }
    ASSERT_TRUE(Save(source, dir.Path()));
    std::vector<std::string> files = Files(dir / "db_named");
    ASSERT_EQ(3u, files.size());
    for (const std::string& f : files) EXPECT_LE(f.size(), 255u) << f;
    CStoreTree target(&app);
    ASSERT_TRUE(Load(target, dir.Path()));
    ASSERT_EQ(3, target.m_Named.iGetNbr());
    std::vector<std::string> labels;
    for (int i = 0; i < 3; i++) labels.push_back(target.m_Named.pGetAt(i)->szGetLabel());
    std::sort(labels.begin(), labels.end());
    std::vector<std::string> expected = names;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(expected, labels);
}

// A file that does not parse, or nests deeper than any record could
// (read on a thread with the small stack of civetweb's threads).
TEST(JsonStore, ADamagedElementFileCostsOnlyThatElement)
{
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    for (const std::string& damage : {std::string("{ not json"), "{\"tag\":" + deep + "}"})
    {
        SCOPED_TRACE(damage.substr(0, 12));
        VelmorTest::TempDir dir;
        CObject app(nullptr, "app");
        CStoreTree source(&app);
        source.Fill(2);
        ASSERT_TRUE(Save(source, dir.Path()));
        ASSERT_TRUE(bWriteFileAtomic(dir / "db_entries/2", damage));
        CStoreTree target(&app);
        bool bLoaded = true;
        VelmorTest::RunOnSmallStack([&] { bLoaded = Load(target, dir.Path()); });
        EXPECT_FALSE(bLoaded) << "the damage is reported";
        ASSERT_EQ(3, target.m_Entries.iGetNbr()) << "the other entries are read";
        EXPECT_EQ("TAG4", target.m_Entries.pGetElementAt(1)->m_Tag.szGetVal());
        EXPECT_EQ(-84, target.m_Int.iGetVal());
    }
}

// A list directory whose reading fails (a failing medium, or EOVERFLOW for a
// 32-bit process) is no empty list: at the start, after some entries, with
// either error, the read fails and the elements in memory stay as they were.
TEST(JsonStore, AListDirectoryThatCannotBeReadFailsTheReadAndKeepsTheList)
{
    struct Case
    {
        int iErrno;
        int iAfter;
    } cases[] = {{EIO, 0}, {EIO, 3}, {EOVERFLOW, 0}, {EOVERFLOW, 4}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE("errno " + std::to_string(c.iErrno) + " after " + std::to_string(c.iAfter));
        VelmorTest::TempDir dir;
        CObject app(nullptr, "app");
        CStoreTree source(&app);
        source.Fill(2);
        ASSERT_TRUE(Save(source, dir.Path()));
        CStoreTree target(&app);
        target.Fill(3);
        std::string before = Binary(target.m_Entries);
        {
            VelmorTest::CReaddirFault fault(dir / "db_entries", c.iErrno, c.iAfter);
            EXPECT_FALSE(Load(target, dir.Path())) << "the failed listing is reported";
            EXPECT_GT(VelmorTest::CReaddirFault::iFailures(), 0);
        }
        EXPECT_EQ(before, Binary(target.m_Entries)) << "the list is neither emptied nor cut";
        EXPECT_EQ(-84, target.m_Int.iGetVal()) << "the root record is read";
        std::vector<std::string> names{"kept"};
        {
            VelmorTest::CReaddirFault fault(dir / "db_entries", c.iErrno, c.iAfter);
            errno = 0;
            EXPECT_EQ(-1, iReadDirectoryList(dir / "db_entries", names));
            EXPECT_EQ(c.iErrno, errno);
        }
        EXPECT_EQ(std::vector<std::string>{"kept"}, names) << "nothing of a failed listing is appended";
        EXPECT_EQ(0, iReadDirectoryList(dir / "db_entries", names));
        EXPECT_EQ(5u, names.size());
    }
}

// Saving over a directory whose old element files cannot all be listed (and
// so removed) is a failed save: those files would come back as elements.
TEST(JsonStore, ASaveThatCannotEmptyAListDirectoryFails)
{
    VelmorTest::TempDir dir;
    CObject app(nullptr, "app");
    CStoreTree source(&app);
    source.Fill(2);
    ASSERT_TRUE(Save(source, dir.Path()));
    VelmorTest::CReaddirFault fault(dir / "db_entries", EIO, 2);
    EXPECT_FALSE(Save(source, dir.Path()));
}

TEST(JsonStore, TwoStoresAtOnceDoNotMix)
{
    VelmorTest::TempDir dir;
    CObject app(nullptr, "app");
    CStoreTree a(&app), b(&app);
    a.Fill(1);
    b.Fill(2);
    std::thread ta([&] {
        for (int i = 0; i < 20; i++) Save(a, dir / "a");
    });
    std::thread tb([&] {
        for (int i = 0; i < 20; i++) Save(b, dir / "b");
    });
    ta.join();
    tb.join();
    CStoreTree ra(&app), rb(&app);
    ASSERT_TRUE(Load(ra, dir / "a"));
    ASSERT_TRUE(Load(rb, dir / "b"));
    EXPECT_EQ(Binary(a.m_Entries), Binary(ra.m_Entries));
    EXPECT_EQ(Binary(b.m_Entries), Binary(rb.m_Entries));
    EXPECT_EQ(-42, ra.m_Int.iGetVal());
    EXPECT_EQ(-84, rb.m_Int.iGetVal());
}

} // namespace
