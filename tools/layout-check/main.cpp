// Writes and reads the two binary forms that cross machines, so that builds
// for different architectures can be compared (tests/cross/layout.sh runs
// the x86-64 build and the ARM build under emulation against each other):
//
//   layout-check write DIR   DIR/bdd.dat: a manager database whose every
//                            field holds a value of its own (dates from 2040
//                            on, past 2106 too); DIR/frames.bin: one frame
//                            per record of the charge point, modem and
//                            monitoring links, header fields set, the record
//                            filled the same way
//   layout-check read DIR    reads both back and prints, as JSON, every field
//                            of the database and of each frame (header and
//                            record), and whether writing again what was read
//                            gives the same bytes
//
// The values depend only on the position of a field in its tree, never on
// the machine or the time, so two writers give the same bytes and two
// readers the same fields exactly when the encodings agree.
#include "CJsonLineLog.h"
#include "RecordCatalogue.h"
#include "database/CDMDataBase.h"

#include <libVelmor/CContextJson.h>
#include <libVelmor/CDateTime.h>
#include <libVelmor/CNumber.h>
#include <libVelmor/CSerialize.h>
#include <libVelmor/CSerializeFile.h>
#include <libVelmor/CString.h>
#include <libVelmor/FileUtils.h>
#include <libVelmor/JsonHelpers.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <type_traits>

namespace
{

// 2040-01-01T00:00:00Z: the first date given, then one day more per field;
// every third date is moved past 2106 (beyond an unsigned 32-bit count).
const int64_t FIRST_DATE = 2208988800LL;
const int64_t PAST_2106 = 4294967296LL;

template <class T> bool bFillNumber(Velmor::CObjectData* p, uint32_t k)
{
    auto* n = dynamic_cast<Velmor::CNumber<T>*>(p);
    if (!n) return false;
    if constexpr (std::is_same<T, bool>::value)
        n->SetVal(k % 2 == 1);
    else if constexpr (std::is_floating_point<T>::value)
    {
        T v = n->iGetMin() + static_cast<T>(k % 1000) / 8;
        n->SetVal(v > n->iGetMax() ? n->iGetMin() : v);
    }
    else
    {
        int64_t lo = static_cast<int64_t>(n->iGetMin()), hi = static_cast<int64_t>(n->iGetMax());
        int64_t span = hi - lo + 1;
        n->SetVal(static_cast<T>(lo + static_cast<int64_t>((static_cast<uint64_t>(k) * 7919u + 13u) %
                                                            static_cast<uint64_t>(span))));
    }
    return true;
}

// Gives every value below the node one of its own; lists that may grow get
// two elements. k counts the fields in tree order.
void Fill(Velmor::CObjectData* p, uint32_t& k)
{
    k++;
    if (auto* d = dynamic_cast<Velmor::CDateTime*>(p))
    {
        // A dynamic date would take the time of the writing.
        d->SetAttributeDynamic(false);
        int64_t t = FIRST_DATE + static_cast<int64_t>(k) * 86400;
        if (k % 3 == 0) t += PAST_2106;
        d->SetVal(static_cast<time_t>(t));
        d->SetNull(false);
        return;
    }
    if (auto* s = dynamic_cast<Velmor::CString*>(p))
    {
        std::string v = "f" + std::to_string(k);
        if (s->iGetSizeMax() > 0 && static_cast<int>(v.size()) > s->iGetSizeMax())
            v = v.substr(0, static_cast<size_t>(s->iGetSizeMax()));
        s->SetVal(v);
        s->SetNull(false);
        return;
    }
    if (bFillNumber<bool>(p, k) || bFillNumber<short>(p, k) || bFillNumber<unsigned short>(p, k) ||
        bFillNumber<int>(p, k) || bFillNumber<unsigned int>(p, k) || bFillNumber<float>(p, k))
    {
        p->SetNull(false);
        return;
    }
    auto* r = dynamic_cast<Velmor::CRecord*>(p);
    if (!r) return;
    if (r->bIsList() && r->bIsAttributeCanDelete() && r->GetChildren().empty())
    {
        // Two new elements with their initial values, made as a JSON write
        // of the list makes them.
        Velmor::CContextJson context(Velmor::ePut, "", Velmor::SERIALIZE_JSON_STREAM, true, true);
        Json::Value two(Json::arrayValue);
        two.append(Json::Value());
        two.append(Json::Value());
        r->DeserializeArrayJson(context, two);
    }
    r->SetNull(false);
    for (Velmor::CObjectData* c : r->GetChildren()) Fill(c, k);
}

bool bWriteFile(const std::string& szPath, const std::string& bytes)
{
    if (!Velmor::bWriteFileAtomic(szPath, bytes))
    {
        fprintf(stderr, "layout-check: cannot write %s\n", szPath.c_str());
        return false;
    }
    return true;
}

std::string szEncodeDatabase(CDMDataBase& db)
{
    Velmor::ustring out;
    Velmor::CSerialize s(&out, true, false, true);
    if (CDMDataBase::m_FileVersion.iSerialize(s) != 0 || db.iSerialize(s) != 0) return std::string();
    return std::string(out.begin(), out.end());
}

int Write(const std::string& szDir)
{
    Velmor::iMakeDirectory(szDir, 0755);
    Velmor::CObject app(nullptr, "app");
    CDMDataBase db(&app, "db", 64);
    uint32_t k = 0;
    Fill(&db, k);
    // The file's version is the format's own.
    CDMDataBase::m_FileVersion.SetVal(CDMDataBase::DATABASE_VERSION);
    if (db.iSaveDatabase(szDir + "/bdd.dat") != 0)
    {
        fprintf(stderr, "layout-check: cannot write %s/bdd.dat\n", szDir.c_str());
        return 1;
    }
    std::string frames;
    uint16_t command = 1000;
    for (const std::string& name : ZoltSim::RecordNames())
    {
        std::unique_ptr<Velmor::CObjectData> record = ZoltSim::pNewRecord(name);
        uint32_t kr = command;
        Fill(record.get(), kr);
        std::string payload = ZoltSim::szEncode(*record);
        Velmor::socketFrameHdr_t hdr;
        memset(&hdr, 0, sizeof(hdr));
        hdr.magicNumber = Velmor::FRAME_MAGIC_NUMBER;
        hdr.size = static_cast<uint32_t>(payload.size());
        hdr.typeITF = 1;
        hdr.command = command;
        hdr.error = static_cast<uint16_t>(command % 7);
        hdr.protocol = 2;
        hdr.msgCounter = static_cast<uint16_t>(65530u + command);
        hdr.user1 = static_cast<int16_t>(-static_cast<int>(command));
        hdr.user2 = 7;
        // The header as it goes on the wire: every field little-endian.
        uint8_t b[Velmor::FRAME_HEADER_SIZE];
        auto put = [&b](size_t at, uint64_t v, size_t n) {
            for (size_t i = 0; i < n; i++) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
        };
        put(0, hdr.magicNumber, 2);
        put(2, hdr.size, 4);
        put(6, hdr.typeITF, 2);
        put(8, hdr.command, 2);
        put(10, hdr.error, 2);
        put(12, hdr.protocol, 2);
        put(14, hdr.msgCounter, 2);
        put(16, static_cast<uint16_t>(hdr.user1), 2);
        put(18, static_cast<uint16_t>(hdr.user2), 2);
        if (memcmp(b, &hdr, sizeof(b)) != 0)
        {
            fprintf(stderr, "layout-check: the in-memory header differs from the wire header\n");
            return 1;
        }
        frames.append(reinterpret_cast<const char*>(&hdr), sizeof(hdr));
        frames += payload;
        command++;
    }
    return bWriteFile(szDir + "/frames.bin", frames) ? 0 : 1;
}

int Read(const std::string& szDir)
{
    Json::Value out(Json::objectValue);
    Velmor::CObject app(nullptr, "app");
    CDMDataBase db(&app, "db", 64);
    std::string szFile = szDir + "/bdd.dat";
    out["database"]["read"] = db.iReadDatabase(szFile) == 0;
    std::string stored, again = szEncodeDatabase(db);
    Velmor::bReadFile(szFile, stored);
    out["database"]["sameBytesWrittenAgain"] = !stored.empty() && stored == again;
    Velmor::CContextJson context(Velmor::eGet, "", Velmor::SERIALIZE_JSON_STREAM, true, true);
    std::string text;
    db.bSerializeJson(context, &text, nullptr, 1000);
    Json::Value fields;
    std::string err;
    Velmor::bJsonParse(text, fields, err);
    out["database"]["fields"] = fields;

    std::string frames;
    if (!Velmor::bReadFile(szDir + "/frames.bin", frames)) out["framesRead"] = false;
    std::vector<std::string> names = ZoltSim::RecordNames();
    size_t pos = 0;
    for (const std::string& name : names)
    {
        Json::Value f(Json::objectValue);
        f["record"] = name;
        if (frames.size() - pos < Velmor::FRAME_HEADER_SIZE)
        {
            f["error"] = "missing";
            out["frames"].append(f);
            break;
        }
        // The header read field by field from its little-endian bytes.
        const uint8_t* b = reinterpret_cast<const uint8_t*>(frames.data() + pos);
        auto get = [b](size_t at, size_t n) {
            uint64_t v = 0;
            for (size_t i = 0; i < n; i++) v |= static_cast<uint64_t>(b[at + i]) << (8 * i);
            return v;
        };
        Velmor::socketFrameHdr_t hdr;
        hdr.magicNumber = static_cast<uint16_t>(get(0, 2));
        hdr.size = static_cast<uint32_t>(get(2, 4));
        hdr.typeITF = static_cast<uint16_t>(get(6, 2));
        hdr.command = static_cast<uint16_t>(get(8, 2));
        hdr.error = static_cast<uint16_t>(get(10, 2));
        hdr.protocol = static_cast<uint16_t>(get(12, 2));
        hdr.msgCounter = static_cast<uint16_t>(get(14, 2));
        hdr.user1 = static_cast<int16_t>(get(16, 2));
        hdr.user2 = static_cast<int16_t>(get(18, 2));
        Velmor::socketFrameHdr_t inMemory;
        memcpy(&inMemory, b, sizeof(inMemory));
        f["headerSameInMemory"] = memcmp(&inMemory, &hdr, sizeof(hdr)) == 0;
        f["header"] = ZoltSim::HeaderToJson(hdr);
        pos += Velmor::FRAME_HEADER_SIZE;
        if (frames.size() - pos < hdr.size)
        {
            f["error"] = "cut";
            out["frames"].append(f);
            break;
        }
        std::string payload = frames.substr(pos, hdr.size);
        pos += hdr.size;
        std::unique_ptr<Velmor::CObjectData> record = ZoltSim::pNewRecord(name);
        f["decoded"] = ZoltSim::bDecode(*record, payload);
        f["sameBytesWrittenAgain"] = ZoltSim::szEncode(*record) == payload;
        f["fields"] = ZoltSim::RecordToJson(*record);
        out["frames"].append(f);
    }
    out["framesLeftOver"] = static_cast<Json::UInt64>(frames.size() - pos);
    Json::StyledWriter writer;
    fputs(writer.write(out).c_str(), stdout);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::string(argv[1]) == "write") return Write(argv[2]);
    if (argc == 3 && std::string(argv[1]) == "read") return Read(argv[2]);
    fprintf(stderr, "usage: layout-check write DIR | layout-check read DIR\n");
    return 2;
}
