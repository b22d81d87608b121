#pragma once

#include <libVelmor/CInvokeCallback.h>

namespace DATA_MODEL
{

// Routes an incoming CALL (the received frame's text) to a handler of T.
template <class T> class CWebSocketCallback : public Velmor::CInvokeCallback
{
public:
    typedef void (T::*Method)(unsigned char*);
    CWebSocketCallback(T* pObject, Method method) : m_pObject(pObject), m_method(method) {}
    void invoke(void* p) const override { (m_pObject->*m_method)(static_cast<unsigned char*>(p)); }

    T* m_pObject;
    Method m_method;
};

} // namespace DATA_MODEL
