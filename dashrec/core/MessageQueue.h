#pragma once
// A process-wide pair of datagram endpoints: the receiving and the sending end
// of one queue. T opens them in its Init.

#include "dashrec/core/SDDebug.h"
#include "dashrec/core/ipc.h"

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

namespace vk {

template <typename T>
class MessageQueue {
public:
    virtual void Init() = 0;
    virtual ~MessageQueue() = default;

    static T* Inst()
    {
        std::call_once(_once, [] { _inst.reset(new T()); });
        return _inst.get();
    }

    int SendMessage(int wnd, int cmd, int param1 = 0, int param2 = 0, void* ptr = nullptr)
    {
        ipc_msg_t msg;
        msg.wnd = wnd;
        msg.cmd = cmd;
        msg.param1 = param1;
        msg.param2 = param2;
        msg.ptr = ptr;
        return SendMessage(msg);
    }

    int SendMessage(const ipc_msg_t& msg)
    {
        VK_ASSERT(recvQueue != nullptr && sendQueue != nullptr);
        if (std::this_thread::get_id() == receiver.load())
            return SendOwn(msg);
        return ipc_send_msg(sendQueue, &msg);
    }

    // Never waits for room: for a sender that keeps what a full queue refused
    // and posts it again later. The byte count sent, 0 when the queue is full
    // (nothing logged), -1 when the message is lost (logged).
    int TrySendMessage(const ipc_msg_t& msg)
    {
        VK_ASSERT(recvQueue != nullptr && sendQueue != nullptr);
        return ipc_try_send_msg(sendQueue, &msg);
    }

    int RecvMessage(ipc_msg_t& msg, int timeoutMs)
    {
        VK_ASSERT(recvQueue != nullptr && sendQueue != nullptr);
        receiver = std::this_thread::get_id();
        QueueHeld();
        return ipc_recv_msg(recvQueue, &msg, timeoutMs);
    }

    void Finalize()
    {
        VK_ASSERT(recvQueue != nullptr && sendQueue != nullptr);
        {
            std::lock_guard<std::mutex> lock(heldMutex);
            held.clear();
        }
        ipc_destroy(recvQueue);
        ipc_destroy(sendQueue);
        recvQueue = nullptr;
        sendQueue = nullptr;
    }

protected:
    MessageQueue() = default;

    // Binds the receiving end of the queue with this key and opens its sending end.
    void Open(int key)
    {
        recvQueue = ipc_create(key, 1);
        sendQueue = ipc_create(key, 0);
        VK_ASSERT(recvQueue != nullptr && sendQueue != nullptr);
    }

    ipc_handle_t* recvQueue = nullptr;
    ipc_handle_t* sendQueue = nullptr;

private:
    // The receiving thread never waits for room: only it makes room, so a
    // message it sends itself to the full queue would be lost. It is held
    // instead, and queued, in order, as the thread's receives make room.
    int SendOwn(const ipc_msg_t& msg)
    {
        std::lock_guard<std::mutex> lock(heldMutex);
        if (held.empty()) {
            int sent = ipc_try_send_msg(sendQueue, &msg);
            if (sent != 0)
                return sent;
        }
        held.push_back(msg);
        return static_cast<int>(sizeof(msg));
    }

    void QueueHeld()
    {
        std::lock_guard<std::mutex> lock(heldMutex);
        while (!held.empty() && ipc_try_send_msg(sendQueue, &held.front()) != 0)
            held.pop_front();
    }

    std::atomic<std::thread::id> receiver {};
    std::mutex heldMutex;
    std::deque<ipc_msg_t> held;

    static std::unique_ptr<T> _inst;
    static std::once_flag _once;
};

template <typename T> std::unique_ptr<T> MessageQueue<T>::_inst;
template <typename T> std::once_flag MessageQueue<T>::_once;

// The message bus: every thread posts, only the run mode's main loop receives.
class UIQueue : public MessageQueue<UIQueue> {
public:
    static constexpr int KEY = 11;

    void Init() override { Open(KEY); }
};

// The speed-camera alert queue: prompts queued on the GPS thread, played one
// after another by the speed-camera worker.
class Safety : public MessageQueue<Safety> {
public:
    static constexpr int KEY = 13;

    void Init() override { Open(KEY); }
};

} // namespace vk
