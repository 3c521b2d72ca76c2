#pragma once
// Fills a queue of the bus family in the kernel, as other senders leave it
// for a busy reader.

#include "dashrec/core/MessageIds.h"
#include "dashrec/core/ipc.h"

#include <gtest/gtest.h>

// Through a sending end of its own, so that the queue holds nothing yet: the
// number of messages queued, (LIVEVIEW, UPDATE) with param1 0, 1, ... in the
// order sent.
template <class Q>
int FillKernelQueue()
{
    ipc_handle_t* other = ipc_create(Q::KEY, 0);
    ipc_msg_t filler { vk::WND::LIVEVIEW, vk::WM::UPDATE, 0, 0, nullptr };
    while (ipc_send_msg(other, &filler) > 0)
        ++filler.param1;
    ipc_destroy(other);
    EXPECT_GT(filler.param1, 0);
    return filler.param1;
}
