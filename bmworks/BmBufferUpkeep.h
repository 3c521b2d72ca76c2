#pragma once
// The upkeep of a pre-record buffer on the engine's loop: what has aged out
// of it is dropped at a steady pace, and its state is reported every ten
// minutes. Started and stopped on the engine thread; its tasks run there. It
// lives as long as its buffer's owner, which the engine keeps for the
// program's life.

#include <glib.h>

#include <functional>

class BmBufferUpkeep {
public:
    static constexpr guint REPORT_SEC = 600;

    BmBufferUpkeep() = default;
    BmBufferUpkeep(const BmBufferUpkeep&) = delete;
    BmBufferUpkeep& operator=(const BmBufferUpkeep&) = delete;

    // Adds each task that does not run yet: deleteOld every deleteMs, report
    // every REPORT_SEC.
    void Start(guint deleteMs, std::function<void()> deleteOld, std::function<void()> report);
    void Stop();

private:
    static gboolean gDeleteOldTask(gpointer data);
    static gboolean gReportTask(gpointer data);

    std::function<void()> mDeleteOld;
    std::function<void()> mReport;
    guint mDeleteTaskId = 0;
    guint mReportTaskId = 0;
};
