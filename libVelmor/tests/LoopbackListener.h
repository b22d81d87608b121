// A listening TCP socket on a free loopback port, for tests and benchmarks
// that play a peer.
#pragma once

#include <arpa/inet.h>
#include <cstdint>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace VelmorTest
{

// The listening descriptor (or -1); *pPort receives the port it got.
inline int iListenLoopback(int backlog, uint16_t* pPort)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(a);
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 || listen(fd, backlog) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
    {
        close(fd);
        return -1;
    }
    if (pPort) *pPort = ntohs(a.sin_port);
    return fd;
}

} // namespace VelmorTest
