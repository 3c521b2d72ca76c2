/*
 * Stores the two callbacks and the GLib source ids of their timeouts. Each timeout calls through
 * the stored function and stays scheduled until Stop removes it.
 */
#include "bmworks/BmBufferUpkeep.h"

#include <utility>

void BmBufferUpkeep::Start(guint deleteMs, std::function<void()> deleteOld, std::function<void()> report)
{
    mDeleteOld = std::move(deleteOld);
    mReport = std::move(report);
    // A task that already runs keeps its id, so a second Start only replaces the functions it
    // calls.
    if (mDeleteTaskId == 0)
        mDeleteTaskId = g_timeout_add(deleteMs, gDeleteOldTask, this);
    if (mReportTaskId == 0)
        mReportTaskId = g_timeout_add_seconds(REPORT_SEC, gReportTask, this);
}

void BmBufferUpkeep::Stop()
{
    for (guint* id : {&mDeleteTaskId, &mReportTaskId}) {
        if (*id != 0)
            g_source_remove(*id);
        *id = 0;
    }
}

gboolean BmBufferUpkeep::gDeleteOldTask(gpointer data)
{
    static_cast<BmBufferUpkeep*>(data)->mDeleteOld();
    return G_SOURCE_CONTINUE;
}

gboolean BmBufferUpkeep::gReportTask(gpointer data)
{
    static_cast<BmBufferUpkeep*>(data)->mReport();
    return G_SOURCE_CONTINUE;
}
