// A list of identifier tags with their authorisation data: the authorisation
// cache of a charge point, the site's tag list, the list of a SendLocalList.
#pragma once

#include <libDataModel/CDMAuthorizationData.h>
#include <libDataModel/CDMIdTagInfo.h>
#include <libVelmor/CDMList.h>

#include <ctime>

namespace DATA_MODEL
{

class CDMContainerIdTagInfo : public Velmor::CDMList<CDMAuthorizationData>
{
public:
    CDMContainerIdTagInfo(Velmor::CObject* pParent, const char* pszLabel, uint16_t sizeMax);

    // The first entry whose tag is szName (exact), or null (logged).
    CDMAuthorizationData* pFindIdTag(const char* szName);
    CDMAuthorizationData* pFindAuthorizationData(const char* pszTag);
    CDMAuthorizationData* pFindParentAuthorizationData(const char* pszTag, const char* pszParentTag);
    // The entry of the tag, or null. bAuthorized: its status is "Accepted"
    // and, when pIdTagInfoS is given (it receives a copy of the entry's data),
    // its expiry date has not passed.
    CDMAuthorizationData* pFind(const char* szTagId, CDMIdTagInfo* pIdTagInfoS, bool& bAuthorized);
    // Appends a new entry (no search). expiryDate <= 0: no expiry; empty
    // parent: none.
    CDMAuthorizationData* pAddIdTag(const char* szIdTag, time_t expiryDate, const char* szParentIdTag,
                                    const char* szStatus);
    // Inserts or updates a tag from an idTagInfo (none: accepted for ever).
    CDMAuthorizationData* pUpdate(const char* szIdTag, CDMIdTagInfo* pidTagInfoE);
    // Updates the entry of pData's tag from it; appends it only when bAdd.
    CDMAuthorizationData* pUpdate(CDMAuthorizationData* pData, bool bAdd);
    // Inserts or updates every entry of another list; removes nothing.
    int iUpdate(CDMContainerIdTagInfo& containerIdTagInfo);
    // Removes every entry of the tag (a list may hold a tag twice) and
    // relabels the entries left by position ("0", "1", ...). -1 when none.
    int iRemoveIdTag(const char* szTag);

    // Merging load: entries of the JSON are updated or added by tag; entries
    // absent from it stay.
    int iDeserializeJson(Velmor::CContextJson& context, Json::Value& root) override;

    static void CopyIdTagInfo(CDMIdTagInfo& dest, const CDMIdTagInfo& source);
};

} // namespace DATA_MODEL
