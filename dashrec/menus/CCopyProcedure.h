#pragma once
// Copies the chosen recordings to the backup medium on a worker thread and
// shows the progress: a spinner while the list is made, then the file being
// copied, the count and a bar, then the result for two seconds: "done" only
// when every file asked for is on the target, not when the list was empty or
// left files out for want of room. The worker reports only through the bus
// (its progress coalesced, its result sent until the bus takes it). The
// window's close waits for it a bound at most: a medium that does not answer
// holds the worker, never the main loop. A worker let go touches nothing of
// the window, and until it has ended no other copy starts: the next fails.
#include "dashrec/menus/MediumWorker.h"
#include "dashrec/ui/MessageHandler.h"

#include <memory>
#include <mutex>

namespace vk {

class BackupMedium;
class CopyFile;

class CCopyProcedure : public MessageHandler {
public:
    enum STATE { MAKE_LIST = 0, COPYING = 1 };

    explicit CCopyProcedure(WND::ID wnd);
    ~CCopyProcedure() override;

    void OnMessage(ipc_msg_t& msg) override;
    void OnInit(ipc_msg_t& msg) override;
    void OnClose(ipc_msg_t& msg) override;
    void OnPaint(ipc_msg_t& msg) override;
    void OnButton(ipc_msg_t& msg) override;

private:
    enum RESULT { SUCCESS, FAILURE, NOT_ENOUGH_SPACE, USER_STOP };

    static const int TXT_FILENAME = 150;
    static const int TXT_PROCESS = 1001;
    static const int PGB_BACKGROUND = 997;
    static const int PGB_PROG1 = 998;
    static const int PGB_PROG2 = 999;
    static const int PROGRESS_LENGTH = 234;
    static const int PAUSE_BEFORE_CLOSE = 2;
    static const int SPINNER_FRAMES = 8;
    static const int SPINNER_MS = 100;
    static const int COPY_ATTEMPTS = 4;

    using Job = MediumWorker::Job;

    // `window` is touched only while it keeps the worker.
    static void Worker(CCopyProcedure* window, Job& job, bool blocked);
    static RESULT CopyAll(CCopyProcedure* window, Job& job, BackupMedium* target, int& count, int& total);
    static RESULT CopyOne(Job& job, const std::shared_ptr<CopyFile>& entry, int count, int total);
    static void PostResult(Job& job, RESULT result, int count, int total);

    void OnTimer(ipc_msg_t& msg);
    void OnCopyBegins(ipc_msg_t& msg);
    void OnCopyProgresses();
    void OnCopyClosing();
    void OnCopyEnds();
    void OnCopyFailure();
    void OnNotEnoughSpace();
    void OnUserStops();
    void OnCopyProcedureEnds();

    void SetProcess(STR::ID text);
    void ShowSpinner(bool shown);
    void ShowBar(bool shown, int width);
    void ShowFilename(const char* name);

    int _index = 0;
    STATE _state = MAKE_LIST;
    MediumWorker _worker;
    char _filename[32] = {};
    char _process[64] = {};
    const int _spinner[SPINNER_FRAMES] = { 2000, 2001, 2002, 2003, 2004, 2005, 2006, 2007 };
    std::recursive_mutex _mutex;
};

} // namespace vk
