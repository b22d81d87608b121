// Homogeneous, bounded, locked list of elements of type T. The list owns its
// elements; when full it drops its oldest element to make room.
//
// Threads: every member takes the list's recursive lock, so a list may be
// used from several threads; an element obtained from it is only safe while
// the caller holds GetLock() (another thread may delete it otherwise).
// Ownership: the list owns the elements it holds when it can delete them
// (CanDelete: removal, reset and the list's destruction delete them);
// otherwise the elements belong to whoever built them.
#pragma once

#include <libVelmor/CContextJson.h>
#include <libVelmor/CLogger.h>
#include <libVelmor/CNumber.h>
#include <libVelmor/CRecord.h>
#include <libVelmor/CRecursiveLock.h>
#include <libVelmor/CSerialize.h>
#include <libVelmor/CString.h>
#include <libVelmor/FileUtils.h>
#include <libVelmor/FwErrors.h>
#include <libVelmor/JsonHelpers.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <type_traits>

namespace Velmor
{

template <class T> class CList : public CRecord
{
public:
    CList(CObject* pParent, const char* pszLabel, uint16_t sizeMax)
        : CRecord(pParent, pszLabel), m_SizeMax(sizeMax), m_Nb(this, "nb"), m_bIsContainer(false)
    {
        SetNull(true);
        SetAttributeCanDelete(true);
    }
    ~CList() override { Reset(); }

    // The null state of a list is its flag: a list emptied by a write stays
    // "not null", a new or reset list is null.
    bool bIsNull() const override { return (m_iAttribut & ATTR_NULL) != 0; }

    int iAdd(CObjectData* pObject, bool bBack = true) override
    {
        if (!pObject) return -1;
        CRecursiveLockGuard lock(m_Lock);
        if (!lock.bLocked()) return -1;
        if (m_SizeMax > 0 && m_Record.size() >= m_SizeMax)
        {
            CObjectData* pOldest = m_Record.front();
            m_Record.erase(m_Record.begin());
            if (bIsAttributeCanDelete()) delete pOldest;
        }
        if (m_Record.size() >= m_SizeMax) return -1;
        CRecord::iAdd(pObject, bBack);
        SetNull(false);
        RefreshNb();
        Relabel(pObject, m_Record.size());
        return 0;
    }

    int iRemove(CObjectData* pObject) override
    {
        CRecursiveLockGuard lock(m_Lock);
        if (!lock.bLocked()) return -1;
        int iRet = CRecord::iRemove(pObject);
        if (iRet == 0) RefreshNb();
        return iRet;
    }

    void Insert(CObjectData* pObj, int iPos)
    {
        CRecursiveLockGuard lock(m_Lock);
        if (!lock.bLocked() || !pObj) return;
        CRecord::Insert(pObj, iPos);
        SetNull(false);
        RefreshNb();
    }

    int iPermute(int from, int to)
    {
        CRecursiveLockGuard lock(m_Lock);
        if (!lock.bLocked()) return -1;
        int n = static_cast<int>(m_Record.size());
        if (from >= 0 && from < n && to >= 0 && to < n && from != to)
        {
            CObjectData* p = m_Record[static_cast<size_t>(from)];
            m_Record.erase(m_Record.begin() + from);
            m_Record.insert(m_Record.begin() + to, p);
        }
        return 0;
    }

    // Appends to dest a copy of each of the first n elements.
    void Copy(CList<T>& dest, int n)
    {
        CRecursiveLockGuard lock(m_Lock);
        if (!lock.bLocked()) return;
        int i = 0;
        for (CObjectData* pElem : m_Record)
        {
            if (i++ >= n) break;
            T* pSource = dynamic_cast<T*>(pElem);
            if (!pSource) continue;
            T* pCopy = dest.pNewObject();
            if (iCopyValues(*pSource, *pCopy) != 0 || dest.iAdd(pCopy, true) != 0) delete pCopy;
        }
    }

    void Reset() override
    {
        CRecursiveLockGuard lock(m_Lock);
        if (!lock.bLocked()) return;
        std::vector<CObjectData*> old;
        old.swap(m_Record);
        if (bIsAttributeCanDelete())
            for (CObjectData* p : old) delete p;
        m_Nb = 0;
        SetNull(true);
    }

    CObjectData* pFindChildByName(const char* pszName) override
    {
        if (!pszName) return nullptr;
        CRecursiveLockGuard lock(m_Lock);
        if (!lock.bLocked()) return nullptr;
        std::string name(pszName);
        if (name == "nb")
        {
            RefreshNb();
            return &m_Nb;
        }
        if (!name.empty() && name.find_first_not_of("0123456789") == std::string::npos)
        {
            errno = 0;
            unsigned long idx = strtoul(name.c_str(), nullptr, 10);
            if (errno != 0 || idx >= m_Record.size()) return nullptr;
            return pGetAt(static_cast<int>(idx));
        }
        return CRecord::pFindChildByName(pszName);
    }

    T* pNewObject() { return new T(this, ""); }
    T* pGetElementAt(int iPos) const { return dynamic_cast<T*>(pGetAt(iPos)); }

    bool bIsContainer() const override { return m_bIsContainer; }
    bool bIsList() const override { return true; }
    void SetIsContainer(bool b) { m_bIsContainer = b; }
    void SetSizeMax(uint16_t n) { m_SizeMax = n; }
    uint16_t iGetSizeMax() const { return m_SizeMax; }
    int iGetNbr()
    {
        RefreshNb();
        return static_cast<int>(m_Nb.iGetVal());
    }
    CRecursiveLock& GetLock() { return m_Lock; }

    // ---- binary encoding ----
    int iSerialize(CSerialize& s) override
    {
        CRecursiveLockGuard lock(m_Lock);
        if (!lock.bLocked()) return -1;
        int iRet = s.bIsSave() ? iWrite(s) : iRead(s);
        if (iRet != 0) VLOG(3, "%s; iRet = %ld", m_szLabel.c_str(), static_cast<long>(iRet));
        return iRet;
    }

    int iCheckStatus(CSerialize& s, bool bRepair) override
    {
        CRecursiveLockGuard lock(m_Lock);
        if (!lock.bLocked()) return -1;
        long count = static_cast<long>(m_Record.size());
        int iRet = 0;
        if (s.bIsReady())
        {
            uint16_t n = 0;
            iRet = s.iPopU16(n);
            if (iRet != 0) return iRet;
            count = n;
        }
        if (count > m_SizeMax)
        {
            VLOG(3, "%s; iRet = %ld", m_szLabel.c_str(), static_cast<long>(FWERR_INVALID_ARGUMENT_VALUE));
            return FWERR_INVALID_ARGUMENT_VALUE;
        }
        if (s.bIsReady())
        {
            iRet = iSkipAttribut(s);
            if (iRet != 0) return iRet;
            if (count > 0)
            {
                std::unique_ptr<T> pScratch(pNewObject());
                for (long i = 0; i < count && iRet == 0; i++) iRet = pScratch->iCheckStatus(s, bRepair);
            }
            return iRet;
        }
        for (CObjectData* p : m_Record)
        {
            iRet = p->iCheckStatus(s, bRepair);
            if (iRet != 0) break;
        }
        return iRet;
    }

    // ---- JSON ----
    void SerializeJson(CContextJson& context, Json::Value& root, bool bIsArray, int iDepth) override
    {
        CRecursiveLockGuard lock(m_Lock);
        if (!lock.bLocked()) return;
        if (!bCheckRestriction(context, true)) return;
        context.m_bRoot = false;
        // In the JSON store a container list is a directory of one file per
        // element; the store never changes the process's current directory.
        bool bStore = context.bIsFile() && bIsContainer() && !context.m_szDirectory.empty();
        std::string szSavedDir = context.m_szDirectory;
        std::string szDir;
        if (bStore)
        {
            szDir = szSavedDir + "/" + szStoreDirName();
            iMakeDirectory(szDir, 0777);
            // Element files of the last save that stay would come back as
            // elements at the next read: the save has failed.
            if (iEmptyDirectory(szDir) != 0) context.m_iCodeHTTP = 500;
            context.m_szDirectory = szDir;
        }
        bool bContainerInFile = context.bIsFile() && bIsContainer();
        if (bIsNull() || (bContainerInFile && bIsAttributeDynamic()))
        {
            if (context.m_bPubAll) Put(root, Json::Value(), bIsArray);
        }
        else if (bContainerInFile)
        {
            if (bStore) WriteElementFiles(context, iDepth);
        }
        else
        {
            Json::Value array(Json::arrayValue);
            for (CObjectData* p : m_Record)
            {
                if (dynamic_cast<CRecord*>(p))
                {
                    Json::Value obj(Json::objectValue);
                    p->SerializeJson(context, obj, true, iDepth);
                    array.append(obj);
                }
                else
                {
                    p->SerializeJson(context, array, true, iDepth);
                }
            }
            if (!array.empty()) Put(root, array, bIsArray);
        }
        context.m_szDirectory = szSavedDir;
        RefreshNb();
    }

    int iCheckJson(CContextJson& context, Json::Value& root, std::string* pOutput, bool bRepair) override
    {
        CRecursiveLockGuard lock(m_Lock);
        if (!lock.bLocked()) return -1;
        if (!bCheckRestriction(context, false)) return iRefuse(context, pOutput, -1);
        bool bWasRoot = context.m_bRoot;
        context.m_bRoot = false;
        if (context.m_Cmd == ePost && bWasRoot)
        {
            // The body of a POST is one new element: it is checked as such.
            if (m_SizeMax == 0) return iRefuse(context, pOutput, -1);
            std::unique_ptr<T> pScratch(pNewObject());
            return pScratch->iCheckArrayJson(context, root, pOutput, bRepair);
        }
        const Json::Value* m = pJsonMember(root, m_szLabel);
        if (!m || m->isNull()) return 0;
        if (!m->isArray()) return iRefuse(context, pOutput, -1);
        return iCheckArrayJson(context, *const_cast<Json::Value*>(m), pOutput, bRepair);
    }

    int iCheckArrayJson(CContextJson& context, Json::Value& root, std::string* pOutput, bool bRepair) override
    {
        CRecursiveLockGuard lock(m_Lock);
        if (!lock.bLocked()) return -1;
        if (!root.isArray()) return iRefuse(context, pOutput, -1);
        if (root.size() > m_SizeMax) return iRefuse(context, pOutput, -1);
        if (!bIsAttributeCanDelete() && root.size() != m_Record.size()) return 0;
        if (root.size() == 0) return 0;
        std::unique_ptr<T> pScratch(pNewObject());
        for (Json::Value& item : root)
        {
            int iRet = pScratch->iCheckArrayJson(context, item, pOutput, bRepair);
            if (iRet != 0) return iRet;
        }
        return 0;
    }

    int iDeserializeJson(CContextJson& context, Json::Value& root) override
    {
        CRecursiveLockGuard lock(m_Lock);
        if (!lock.bLocked()) return 0;
        bool bWasRoot = context.m_bRoot;
        context.m_bRoot = false;
        int iRet = 0;
        if (context.bIsFile() && bIsContainer())
        {
            iRet = iDeserializeDirectoryJson(context);
        }
        else if (context.m_Cmd == ePost && bWasRoot)
        {
            m_bIsModified = false;
            T* p = pNewObject();
            p->DeserializeArrayJson(context, root);
            if (iAdd(p, true) != 0) delete p;
        }
        else
        {
            const Json::Value* m = pJsonMember(root, m_szLabel);
            if (m)
            {
                if (context.m_Cmd == eNotify)
                    m_bIsModified = false;
                else
                    ApplyArray(context, *m);
            }
        }
        RefreshNb();
        return iRet;
    }

    void DeserializeArrayJson(CContextJson& context, Json::Value& root) override
    {
        CRecursiveLockGuard lock(m_Lock);
        if (!lock.bLocked()) return;
        if (context.m_Cmd == eNotify)
            m_bIsModified = false;
        else
            ApplyArray(context, root);
        RefreshNb();
    }

    // Reads the list from its directory of the JSON store.
    virtual int iDeserializeDirectoryJson(CContextJson& context)
    {
        CRecursiveLockGuard lock(m_Lock);
        if (!lock.bLocked()) return -1;
        if (context.m_szDirectory.empty()) return -1;
        std::string szSavedDir = context.m_szDirectory;
        std::string szDir = szSavedDir + "/" + szStoreDirName();
        context.m_szDirectory = szDir;
        int iRet = 0;
        if (!bIsAttributeCanDelete())
        {
            for (CObjectData* p : m_Record)
            {
                Json::Value value;
                if (iReadStoreFile(context, szDir + "/" + szStoreFileName(p->szGetLabel()), value) == 0)
                    p->DeserializeArrayJson(context, value);
                else
                {
                    iRet = -1;
                    context.m_iCodeHTTP = 500;
                }
            }
        }
        else
        {
            std::vector<std::string> names;
            int iErr = iReadDirectoryList(szDir, names) != 0 ? errno : 0;
            if (iErr != 0 && iErr != ENOENT)
            {
                // A directory that cannot be listed is not an empty list: the
                // read fails and the elements in memory stay.
                VLOG(3, "%s: %s", szDir.c_str(), CLogger::strerrorT(iErr).c_str());
                context.m_szDirectory = szSavedDir;
                context.m_iCodeHTTP = 500;
                return -1;
            }
            Reset();
            for (const std::string& name : names)
            {
                Json::Value value;
                // A damaged file is reported but does not cost the elements
                // stored after it.
                if (iReadStoreFile(context, szDir + "/" + name, value) != 0)
                {
                    iRet = -1;
                    context.m_iCodeHTTP = 500;
                    continue;
                }
                T* p = pNewObject();
                p->DeserializeArrayJson(context, value);
                if (iAdd(p, true) != 0) delete p;
            }
        }
        context.m_szDirectory = szSavedDir;
        RefreshNb();
        return iRet;
    }

protected:
    void RefreshNb() { m_Nb = static_cast<unsigned short>(m_Record.size()); }

    static void Relabel(CObjectData* pObject, size_t count)
    {
        CRecord* pRecord = dynamic_cast<CRecord*>(pObject);
        if (pRecord)
        {
            for (CObjectData* pChild : pRecord->GetChildren())
            {
                if (pChild->szGetLabel() == "name")
                {
                    CString* pName = dynamic_cast<CString*>(pChild);
                    if (pName)
                    {
                        pObject->SetLabel(pName->szGetVal());
                        return;
                    }
                    break;
                }
            }
        }
        pObject->SetLabel(std::to_string(count));
    }

    static int iCopyValues(T& source, T& dest)
    {
        ustring buf;
        CSerialize writer(&buf, true, false, false);
        int iRet = source.iSerialize(writer);
        if (iRet != 0) return iRet;
        CSerialize reader(&buf, false, false, false);
        return dest.iSerialize(reader);
    }

    void Put(Json::Value& root, const Json::Value& value, bool bIsArray)
    {
        if (bIsArray)
        {
            if (root.isArray() || root.isNull()) root.append(value);
        }
        else if (root.isObject() || root.isNull())
        {
            root[m_szLabel] = value;
        }
    }

    std::string szStoreDirName() const
    {
        std::string parent = m_pParent ? m_pParent->szGetLabel() : std::string();
        return szStoreFileName(parent + "_" + m_szLabel);
    }

    void WriteElementFiles(CContextJson& context, int iDepth)
    {
        // Labels come from element values and may repeat (a full ring, two
        // units of one name): each element gets a file of its own.
        std::set<std::string> used;
        for (CObjectData* p : m_Record)
        {
            Json::Value holder(Json::objectValue);
            p->SerializeJson(context, holder, false, iDepth);
            const Json::Value* pMember = pJsonMember(holder, p->szGetLabel());
            if (!pMember) continue;
            std::string base = szStoreFileName(p->szGetLabel());
            std::string name = base;
            for (int i = 2; used.count(name); i++) name = base + "~" + std::to_string(i);
            used.insert(name);
            if (!bWriteStoreFile(context.m_szDirectory + "/" + name, *pMember))
            {
                context.m_iCodeHTTP = 500;
                VLOG(3, "%s ;echec ecriture %s", m_szLabel.c_str(), name.c_str());
            }
        }
    }

    void ApplyArray(CContextJson& context, const Json::Value& m)
    {
        SetNull(m.isNull());
        if (!m.isArray()) return;
        if (!bIsAttributeCanDelete())
        {
            if (m.size() != m_Record.size()) return;
            Json::ArrayIndex i = 0;
            for (CObjectData* p : m_Record) p->DeserializeArrayJson(context, const_cast<Json::Value&>(m[i++]));
            return;
        }
        Reset();
        SetNull(false);
        for (const Json::Value& item : m)
        {
            T* p = pNewObject();
            p->DeserializeArrayJson(context, const_cast<Json::Value&>(item));
            if (iAdd(p, true) != 0)
            {
                delete p;
                break;
            }
        }
    }

    int iWrite(CSerialize& s)
    {
        int iRet = s.iPushU16(static_cast<uint16_t>(m_Record.size()));
        if (iRet == 0) iRet = iSerializeAttribut(s);
        for (CObjectData* p : m_Record)
        {
            if (iRet != 0) break;
            iRet = p->iSerialize(s);
        }
        return iRet;
    }

    int iRead(CSerialize& s)
    {
        uint16_t count = 0;
        int iRet = s.iPopU16(count);
        if (iRet == 0) iRet = iSerializeAttribut(s);
        if (iRet != 0) return iRet;
        if (!bIsAttributeCanDelete())
        {
            // Fixed, pre-built elements: decoded in place.
            if (count != m_Record.size()) return -1;
            for (CObjectData* p : m_Record)
            {
                iRet = p->iSerialize(s);
                if (iRet != 0) return iRet;
            }
            return 0;
        }
        // Every element takes at least one byte: a count that the input
        // cannot hold fails at once instead of looping on empty reads.
        long remaining = s.lGetRemaining();
        if (remaining >= 0 && count > remaining && bElementTakesBytes(s.bIsOnlyPublic())) return -1;
        bool bStoredNull = bIsNull();
        Reset();
        for (uint16_t i = 0; i < count; i++)
        {
            T* p = pNewObject();
            iRet = p->iSerialize(s);
            if (iRet != 0)
            {
                delete p;
                break;
            }
            if (iAdd(p, true) != 0) delete p;
        }
        SetNull(bStoredNull);
        RefreshNb();
        return iRet;
    }

    bool bElementTakesBytes(bool bOnlyPublic)
    {
        std::unique_ptr<T> p(pNewObject());
        ustring buf;
        CSerialize probe(&buf, true, false, bOnlyPublic);
        p->iSerialize(probe);
        return !buf.empty();
    }

    uint16_t m_SizeMax;
    // The element count: a list holds up to 65535 elements.
    CNumber<unsigned short> m_Nb;
    CRecursiveLock m_Lock;
    bool m_bIsContainer;
};

} // namespace Velmor
