/*
 * Carries bus messages as datagrams over Unix-domain sockets named from a key. ipc_create makes a
 * nonblocking socket and keeps the key's address in the handle. A receiving end (bound > 0) binds
 * to that address, while a sending end only aims sendto at it. ipc_send_msg sends one whole
 * ipc_msg_t per datagram, ipc_recv_msg waits in select before taking one datagram, and ipc_destroy
 * closes and frees the handle.
 */
#include "dashrec/core/ipc.h"

#include "dashrec/core/SDDebug.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

static sockaddr_un BusAddress(int key)
{
    sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof(addr.sun_path), "/tmp/uds_%d", key);
    return addr;
}

ipc_handle_t* ipc_create(int key, int bound)
{
    sockaddr_un addr = BusAddress(key);
    // bind fails while the path's file exists, so only the receiving end removes it first.
    if (bound > 0)
        unlink(addr.sun_path); // a stale socket file of an earlier run

    int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
    if (fd < 0) {
        std::printf("ipc: creation failed (msg_key: %d)\n", key);
        return nullptr;
    }
    if (fcntl(fd, F_SETFL, O_NONBLOCK) < 0) {
        std::printf("ipc: setting nonblock option err");
        close(fd);
        return nullptr;
    }
    int reuse = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof(reuse));
    if (bound > 0 && bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) < 0)
        std::printf("ipc: bind() error");

    auto* handle = new ipc_handle_t;
    handle->fd = fd;
    handle->s_addr = addr;
    return handle;
}

void ipc_destroy(ipc_handle_t* handle)
{
    if (handle == nullptr)
        return;
    if (handle->fd > 0)
        close(handle->fd);
    delete handle;
}

// Never waits: a datagram socket refuses at once what its receiver's queue
// cannot take, and the caller holds it.
int ipc_send_msg(ipc_handle_t* handle, const ipc_msg_t* msg)
{
    VK_ASSERT(handle != NULL);
    ssize_t sent = sendto(handle->fd, msg, sizeof(*msg), 0, reinterpret_cast<const sockaddr*>(&handle->s_addr),
        sizeof(handle->s_addr));
    if (sent >= 0)
        return static_cast<int>(sent);
    // A full queue on the nonblocking socket shows as EAGAIN or EWOULDBLOCK and maps to 0; any
    // other failure gives -1 with errno left as sendto set it.
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? 0 : -1;
}

int ipc_recv_msg(ipc_handle_t* handle, ipc_msg_t* msg, int timeoutMs)
{
    VK_ASSERT(handle != nullptr);
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(handle->fd, &readable);
    // select refuses a microsecond part of a second or more
    timeval timeout { timeoutMs / 1000, (timeoutMs % 1000) * 1000 };
    // A timeout and a select error both give -1; only a ready socket reaches recv, which takes one
    // datagram.
    if (select(handle->fd + 1, &readable, nullptr, nullptr, &timeout) < 1)
        return -1;
    return static_cast<int>(recv(handle->fd, msg, sizeof(*msg), 0));
}
