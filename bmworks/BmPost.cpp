#include "bmworks/BmPost.h"

#include "bmworks/BmTsan.h"

namespace {

struct Posted {
    GSourceFunc fn;
    gpointer data;
};

gboolean RunPosted(gpointer data)
{
    BmTakeOver(data);
    auto* posted = static_cast<Posted*>(data);
    posted->fn(posted->data);
    return G_SOURCE_REMOVE;
}

void FreePosted(gpointer data)
{
    delete static_cast<Posted*>(data);
}

} // namespace

// The main context's own lock hands the call over, unseen by the thread
// sanitizer: the call is marked as handed over itself.
void BmPost(GSourceFunc fn, gpointer data)
{
    auto* posted = new Posted{fn, data};
    BmHandOver(posted);
    g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, RunPosted, posted, FreePosted);
}
