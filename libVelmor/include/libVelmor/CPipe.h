#pragma once

#include <cstddef>
#include <sys/types.h>

namespace Velmor
{

// A pipe for a child's standard streams (close-on-exec in this process).
class CPipe
{
public:
    CPipe();
    virtual ~CPipe();
    CPipe(const CPipe&) = delete;
    CPipe& operator=(const CPipe&) = delete;

    int hReadHandle() const { return m_readfd; }
    int hWriteHandle() const { return m_writefd; }
    ssize_t iWriteBytes(const void* p, size_t n);
    ssize_t iReadBytes(void* p, size_t n);
    void Close();
    void CloseRead();
    void CloseWrite();

private:
    int m_readfd;
    int m_writefd;
};

} // namespace Velmor
