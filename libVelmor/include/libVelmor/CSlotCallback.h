#pragma once

#include <libVelmor/CInvokeCallback.h>
#include <libVelmor/CMsg.h>

namespace Velmor
{

// Event handler: a member function of T taking the posted message.
template <class T> class CSlotCallback : public CInvokeCallback
{
public:
    typedef void (T::*Method)(CMsg*);
    CSlotCallback(T* pObject, Method method) : m_pObject(pObject), m_method(method) {}
    void invoke(void* p) const override { (m_pObject->*m_method)(static_cast<CMsg*>(p)); }

    T* m_pObject;
    Method m_method;
};

} // namespace Velmor
