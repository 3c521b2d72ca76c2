#pragma once
// A process-wide pair of datagram endpoints: the receiving and the sending end
// of one queue. T opens them in its Init.

#include "dashrec/core/MessageIds.h"
#include "dashrec/core/SDDebug.h"
#include "dashrec/core/ipc.h"

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <memory>
#include <mutex>

namespace vk {

template <typename T>
class MessageQueue {
public:
    // The kernel queues only ten datagrams for a receiver, which a busy loop
    // (a card mount, a sync, the end of a recording) leaves unread for
    // seconds. What meets the full queue is held here, in the order sent, and
    // no later message passes it. The bound holds minutes of the run mode's
    // traffic (GPS fixes, sensors, timers, keys: a few messages a second) and
    // some 10 s of a satellite screen's (some 50 a second), more than any wait
    // of a loop, while a receiver gone for good costs no more than 12 KiB.
    static constexpr size_t HELD_MAX = 512;
    // Past that bound, room kept for what is sent once and never again (T's
    // Kept: a shutdown request). One held already stands for a like one, so
    // the few kinds there are never fill it.
    static constexpr size_t KEPT_MAX = 16;

    virtual void Init() = 0;
    virtual ~MessageQueue() = default;

    // Whether `msg` is one that past the hold's bound is kept all the same.
    static bool Kept(const ipc_msg_t&) { return false; }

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

    // Never waits. The byte count when the message was sent, or held to go in
    // its turn; -1 when it is lost: nobody receives (logged), or the hold is
    // at its bound (counted, and the count logged once room returns). A kept
    // message is never lost to the bound.
    int SendMessage(const ipc_msg_t& msg) { return Post(msg, DROP); }

    // For a sender that keeps what the queue cannot take and posts it again
    // later: as SendMessage, but 0 where the hold is at its bound (nothing
    // sent, held or counted).
    int TrySendMessage(const ipc_msg_t& msg) { return Post(msg, REFUSE); }

    // Only the receiver makes room, so its receives move on what is held.
    int RecvMessage(ipc_msg_t& msg, int timeoutMs)
    {
        VK_ASSERT(recvQueue != nullptr && sendQueue != nullptr);
        QueueHeld();
        return ipc_recv_msg(recvQueue, &msg, timeoutMs);
    }

    void Finalize()
    {
        VK_ASSERT(recvQueue != nullptr && sendQueue != nullptr);
        {
            std::lock_guard<std::mutex> lock(_heldMutex);
            _held.Clear();
            _dropped = 0;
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
    enum AtBound { DROP, REFUSE };

    // What waits for room, oldest first, in a fixed ring: posting never allocates.
    class Held {
    public:
        static constexpr size_t RING = HELD_MAX + KEPT_MAX;

        bool Empty() const { return _count == 0; }
        bool Full() const { return _count >= HELD_MAX; }
        const ipc_msg_t& Front() const { return _ring[_first]; }
        void Pop()
        {
            _first = (_first + 1) % RING;
            --_count;
        }
        // Whether `msg` is held: in its turn, or, kept past the bound, as
        // the like one held already.
        bool Push(const ipc_msg_t& msg, bool kept)
        {
            if (Full()) {
                if (!kept)
                    return false;
                if (Holds(msg))
                    return true;
                if (_count == RING)
                    return false;
            }
            _ring[(_first + _count++) % RING] = msg;
            return true;
        }
        void Clear() { _first = _count = 0; }

    private:
        bool Holds(const ipc_msg_t& msg) const
        {
            for (size_t i = 0; i < _count; ++i) {
                const ipc_msg_t& held = _ring[(_first + i) % RING];
                if (held.wnd == msg.wnd && held.cmd == msg.cmd && held.param1 == msg.param1
                    && held.param2 == msg.param2 && held.ptr == msg.ptr)
                    return true;
            }
            return false;
        }

        std::array<ipc_msg_t, RING> _ring {};
        size_t _first = 0;
        size_t _count = 0;
    };

    // The lock is held for one send at most and never over a log line, which
    // may wait on the card.
    int Post(const ipc_msg_t& msg, AtBound atBound)
    {
        VK_ASSERT(recvQueue != nullptr && sendQueue != nullptr);
        int error = 0;
        {
            std::lock_guard<std::mutex> lock(_heldMutex);
            int sent = _held.Empty() ? ipc_send_msg(sendQueue, &msg) : 0;
            if (sent > 0)
                return sent;
            if (sent == 0) {
                if (_held.Push(msg, T::Kept(msg)))
                    return static_cast<int>(sizeof(msg));
                if (atBound == REFUSE)
                    return 0;
                ++_dropped;
                return -1;
            }
            error = errno;
        }
        LogLost(msg, error);
        return -1;
    }

    void QueueHeld()
    {
        ipc_msg_t lost;
        int error = 0;
        unsigned dropped = 0;
        {
            std::lock_guard<std::mutex> lock(_heldMutex);
            int sent = 1;
            while (!_held.Empty() && (sent = ipc_send_msg(sendQueue, &_held.Front())) > 0)
                _held.Pop();
            if (sent < 0) {
                error = errno;
                lost = _held.Front();
                _held.Pop();
            }
            if (!_held.Full()) {
                dropped = _dropped;
                _dropped = 0;
            }
        }
        if (error != 0)
            LogLost(lost, error);
        if (dropped != 0) {
            Singleton<SDDebug>::Inst()->Print("[ipc]message lost, %s: %u while the queue was full with %zu held\n",
                sendQueue->s_addr.sun_path, dropped, HELD_MAX);
        }
    }

    void LogLost(const ipc_msg_t& msg, int error)
    {
        Singleton<SDDebug>::Inst()->Print("[ipc]message lost, %s: wnd %d, cmd %d, param1 %d (%s)\n",
            sendQueue->s_addr.sun_path, msg.wnd, msg.cmd, msg.param1, std::strerror(error));
    }

    std::mutex _heldMutex;
    Held _held;
    unsigned _dropped = 0; // by the bound since room last returned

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

    // A shutdown request (the battery's, the temperature's, the parking
    // timer's) is sent once, however long the loop is away.
    static bool Kept(const ipc_msg_t& msg) { return msg.cmd == WM::SHUTDOWN; }
};

// The speed-camera alert queue: prompts queued on the GPS thread, played one
// after another by the speed-camera worker.
class Safety : public MessageQueue<Safety> {
public:
    static constexpr int KEY = 13;

    void Init() override { Open(KEY); }
};

// Tells every window: how the devices' threads report what they saw.
inline void PostToWindows(int cmd, int param1 = 0, int param2 = 0)
{
    UIQueue::Inst()->SendMessage(WND::ANY, cmd, param1, param2);
}

} // namespace vk
