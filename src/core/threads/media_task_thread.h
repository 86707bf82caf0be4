#pragma once

#include <vxmediatrans/trans_message.h>

#include "foundation/object_pool.h"
#include "foundation/thread/work_queue.h"
#include "foundation/thread/x_thread.h"

namespace VXMediaTrans {

/// The thread of the media path: it takes the host's frames and paces the senders.
class MediaTaskThread final : public XThread {
public:
    MediaTaskThread();
    ~MediaTaskThread() override;

    /// Queues a request for the next cycle, without waking the thread. Any thread may call it.
    void post(PoolPtr<TransMessage> request);
    /// Drops the queued requests and frees their frames.
    void clearReqs();
    /// Joins the thread and drops what is still queued.
    void stop();

private:
    static constexpr u32 kIntervalMs = 10;

    void step(u32 now) override;
    void onThreadCreated() override;

    WorkQueue<PoolPtr<TransMessage>> m_poolRequests;
};

}  // namespace VXMediaTrans
