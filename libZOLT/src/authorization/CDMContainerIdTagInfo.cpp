#include <libDataModel/CDMContainerIdTagInfo.h>

#include <libVelmor/CContextJson.h>
#include <libVelmor/CLogger.h>
#include <libVelmor/JsonHelpers.h>

#include <cstring>
#include <ctime>

namespace DATA_MODEL
{

namespace
{
const time_t NO_EXPIRY = 2147483647;

void SetNoExpiry(Velmor::CDMTime& date)
{
    date.SetVal(NO_EXPIRY);
    date.SetNull(true);
}

void SetNoParent(Velmor::CDMString& parent)
{
    parent.SetVal("");
    parent.SetNull(true);
}
} // namespace

CDMContainerIdTagInfo::CDMContainerIdTagInfo(Velmor::CObject* pParent, const char* pszLabel, uint16_t sizeMax)
    : CDMList<CDMAuthorizationData>(pParent, pszLabel, sizeMax)
{
}

void CDMContainerIdTagInfo::CopyIdTagInfo(CDMIdTagInfo& dest, const CDMIdTagInfo& source)
{
    dest.m_ExpiryDate.SetVal(source.m_ExpiryDate.tmGetVal());
    dest.m_ExpiryDate.SetNull(source.m_ExpiryDate.bIsNull());
    dest.m_ParentIdTag.SetVal(source.m_ParentIdTag.szGetVal());
    dest.m_ParentIdTag.SetNull(source.m_ParentIdTag.bIsNull());
    dest.m_Status.SetVal(source.m_Status.szGetVal());
    dest.m_Status.SetNull(source.m_Status.bIsNull());
}

CDMAuthorizationData* CDMContainerIdTagInfo::pFindAuthorizationData(const char* pszTag)
{
    if (!pszTag) return nullptr;
    Velmor::CRecursiveLockGuard lock(m_Lock);
    for (Velmor::CObjectData* p : m_Record)
    {
        CDMAuthorizationData* pData = dynamic_cast<CDMAuthorizationData*>(p);
        if (pData && pData->m_IdTag.szGetVal() == pszTag) return pData;
    }
    return nullptr;
}

CDMAuthorizationData* CDMContainerIdTagInfo::pFindIdTag(const char* szName)
{
    CDMAuthorizationData* pData = pFindAuthorizationData(szName);
    if (!pData) VLOG(6, "m_szLabel=%s ; name=%s; not find.", m_szLabel.c_str(), szName ? szName : "");
    return pData;
}

CDMAuthorizationData* CDMContainerIdTagInfo::pFindParentAuthorizationData(const char* pszTag, const char* pszParentTag)
{
    if (!pszTag || !pszParentTag) return nullptr;
    Velmor::CRecursiveLockGuard lock(m_Lock);
    for (Velmor::CObjectData* p : m_Record)
    {
        CDMAuthorizationData* pData = dynamic_cast<CDMAuthorizationData*>(p);
        if (pData && pData->m_IdTag.szGetVal() == pszTag && pData->m_IdTagInfo.m_ParentIdTag.szGetVal() == pszParentTag)
            return pData;
    }
    return nullptr;
}

CDMAuthorizationData* CDMContainerIdTagInfo::pFind(const char* szTagId, CDMIdTagInfo* pIdTagInfoS, bool& bAuthorized)
{
    bAuthorized = false;
    Velmor::CRecursiveLockGuard lock(m_Lock);
    CDMAuthorizationData* pData = pFindAuthorizationData(szTagId);
    if (!pData) return nullptr;
    bAuthorized = pData->m_IdTagInfo.m_Status.szGetVal() == CDMIdTagInfo::pszIdTagInfoStatus[0];
    if (pIdTagInfoS)
    {
        CopyIdTagInfo(*pIdTagInfoS, pData->m_IdTagInfo);
        const Velmor::CDMTime& expiry = pData->m_IdTagInfo.m_ExpiryDate;
        if (!expiry.bIsNull() && expiry.tmGetVal() > 0 && expiry.tmGetVal() < time(nullptr)) bAuthorized = false;
    }
    return pData;
}

CDMAuthorizationData* CDMContainerIdTagInfo::pAddIdTag(const char* szIdTag, time_t expiryDate, const char* szParentIdTag,
                                                        const char* szStatus)
{
    Velmor::CRecursiveLockGuard lock(m_Lock);
    CDMAuthorizationData* pData = new CDMAuthorizationData(this, "CDMAuthorizationData");
    pData->m_IdTag.SetVal(szIdTag ? szIdTag : "");
    if (expiryDate <= 0)
        SetNoExpiry(pData->m_IdTagInfo.m_ExpiryDate);
    else
        pData->m_IdTagInfo.m_ExpiryDate.SetVal(expiryDate);
    if (!szParentIdTag || !*szParentIdTag)
        SetNoParent(pData->m_IdTagInfo.m_ParentIdTag);
    else
        pData->m_IdTagInfo.m_ParentIdTag.SetVal(szParentIdTag);
    pData->m_IdTagInfo.m_Status.SetVal(szStatus ? szStatus : "");
    if (iAdd(pData, true) != 0)
    {
        delete pData;
        return nullptr;
    }
    return pData;
}

CDMAuthorizationData* CDMContainerIdTagInfo::pUpdate(const char* szIdTag, CDMIdTagInfo* pidTagInfoE)
{
    Velmor::CRecursiveLockGuard lock(m_Lock);
    CDMAuthorizationData* pData = pFindAuthorizationData(szIdTag);
    if (!pData)
    {
        pData = new CDMAuthorizationData(this, "CDMAuthorizationData");
        pData->m_IdTag.SetVal(szIdTag ? szIdTag : "");
        if (iAdd(pData, true) != 0)
        {
            delete pData;
            return nullptr;
        }
    }
    if (!pidTagInfoE)
    {
        SetNoExpiry(pData->m_IdTagInfo.m_ExpiryDate);
        SetNoParent(pData->m_IdTagInfo.m_ParentIdTag);
        pData->m_IdTagInfo.m_Status.SetVal(CDMIdTagInfo::pszIdTagInfoStatus[0]);
    }
    else
        CopyIdTagInfo(pData->m_IdTagInfo, *pidTagInfoE);
    return pData;
}

CDMAuthorizationData* CDMContainerIdTagInfo::pUpdate(CDMAuthorizationData* pSource, bool bAdd)
{
    if (!pSource) return nullptr;
    Velmor::CRecursiveLockGuard lock(m_Lock);
    CDMAuthorizationData* pData = pFindAuthorizationData(pSource->m_IdTag.szGetVal().c_str());
    if (!pData)
    {
        if (!bAdd) return nullptr;
        pData = new CDMAuthorizationData(this, "CDMAuthorizationData");
        pData->m_IdTag.SetVal(pSource->m_IdTag.szGetVal());
        if (iAdd(pData, true) != 0)
        {
            delete pData;
            return nullptr;
        }
    }
    CopyIdTagInfo(pData->m_IdTagInfo, pSource->m_IdTagInfo);
    return pData;
}

int CDMContainerIdTagInfo::iUpdate(CDMContainerIdTagInfo& other)
{
    if (&other == this) return 0;
    Velmor::CRecursiveLockGuard otherLock(other.m_Lock);
    for (Velmor::CObjectData* p : other.m_Record)
    {
        CDMAuthorizationData* pData = dynamic_cast<CDMAuthorizationData*>(p);
        if (pData) pUpdate(pData->m_IdTag.szGetVal().c_str(), &pData->m_IdTagInfo);
    }
    return 0;
}

int CDMContainerIdTagInfo::iRemoveIdTag(const char* szTag)
{
    if (!szTag) return -1;
    Velmor::CRecursiveLockGuard lock(m_Lock);
    bool bRemoved = false;
    for (size_t i = 0; i < m_Record.size();)
    {
        CDMAuthorizationData* pData = dynamic_cast<CDMAuthorizationData*>(m_Record[i]);
        if (pData && pData->m_IdTag.szGetVal() == szTag)
        {
            m_Record.erase(m_Record.begin() + static_cast<long>(i));
            delete pData;
            bRemoved = true;
        }
        else
            i++;
    }
    if (!bRemoved) return -1;
    for (size_t i = 0; i < m_Record.size(); i++) m_Record[i]->SetLabel(std::to_string(i));
    RefreshNb();
    return 0;
}

int CDMContainerIdTagInfo::iDeserializeJson(Velmor::CContextJson& context, Json::Value& root)
{
    // The store's own loading, and a POST that appends one entry, are those
    // of any list.
    if (context.bIsFile() || (context.m_Cmd == Velmor::ePost && context.m_bRoot))
        return CDMList<CDMAuthorizationData>::iDeserializeJson(context, root);
    Velmor::CRecursiveLockGuard lock(m_Lock);
    context.m_bRoot = false;
    const Json::Value* pMember = Velmor::pJsonMember(root, m_szLabel);
    if (!pMember || !pMember->isArray()) return 0;
    for (const Json::Value& element : *pMember)
    {
        const Json::Value* pTag = Velmor::pJsonMember(element, "idTag");
        if (!pTag || !pTag->isString()) continue;
        Json::Value& item = const_cast<Json::Value&>(element);
        CDMAuthorizationData* pData = pFindAuthorizationData(pTag->asString().c_str());
        if (pData)
            pData->DeserializeArrayJson(context, item);
        else
        {
            pData = new CDMAuthorizationData(this, "CDMAuthorizationData");
            if (iAdd(pData, true) != 0)
            {
                delete pData;
                continue;
            }
            pData->DeserializeArrayJson(context, item);
        }
    }
    m_bIsModified = true;
    RefreshNb();
    return 0;
}

} // namespace DATA_MODEL
