#pragma once

namespace Velmor
{

// A bound handler: invoke() calls a member function of the receiving object.
class CInvokeCallback
{
public:
    virtual ~CInvokeCallback() = default;
    virtual void invoke(void* p) const = 0;
};

} // namespace Velmor
