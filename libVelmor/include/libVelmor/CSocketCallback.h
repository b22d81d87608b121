#pragma once

#include <libVelmor/CInvokeCallback.h>

namespace Velmor
{

struct socketFrame_t;

// Frame handler: a member function of T taking the received frame.
template <class T> class CSocketCallback : public CInvokeCallback
{
public:
    typedef void (T::*Method)(socketFrame_t*);
    CSocketCallback(T* pObject, Method method) : m_pObject(pObject), m_method(method) {}
    void invoke(void* p) const override { (m_pObject->*m_method)(static_cast<socketFrame_t*>(p)); }

    T* m_pObject;
    Method m_method;
};

} // namespace Velmor
