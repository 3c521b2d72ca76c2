/*
 * The copy progress window: OnInit resets its texts and spinner and starts a worker thread. The
 * worker mounts the target, builds CopyList's list and copies file by file, sending reports that
 * OnMessage handles on the window's thread. _state stays MAKE_LIST while a timer turns the
 * spinner, and becomes COPYING on the begin, failure or no-space report. The worker writes the
 * file name under _mutex, which OnPaint also holds while drawing. The worker always ends with a
 * result report, a pause and COPY_PROCEDURE_ENDS, which closes the window to its caller. Cancel
 * only sets a flag that the worker checks before each file.
 */
#include "dashrec/menus/CCopyProcedure.h"

#include "dashrec/core/MessageQueue.h"
#include "dashrec/core/RunModeHooks.h"
#include "dashrec/core/SDDebug.h"
#include "dashrec/core/Sound.h"
#include "dashrec/core/StorageMedium.h"
#include "dashrec/menus/CopyList.h"
#include "dashrec/menus/MenuHelpers.h"
#include "dashrec/ui/Resource.h"
#include "dashrec/ui/UITimer.h"

#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace vk {

namespace {

// This pause, in microseconds, comes after each progress report and before the file is copied.
const useconds_t AFTER_PROGRESS_US = 500;

// A copy on the target counts only when it is whole: a file cut short by an
// earlier copy that was interrupted is copied again.
bool IsCopied(const std::string& source, const std::string& destination)
{
    // Only sizes are compared, and a failing stat on either side counts as not copied. For
    // example, a 10 MB source with a 4 MB destination gives false, so the file is copied again.
    struct stat from {};
    struct stat to {};
    return stat(destination.c_str(), &to) == 0 && stat(source.c_str(), &from) == 0 && to.st_size == from.st_size;
}

} // namespace

// The window has one content, the cancel button, and the worker belongs to this window.
CCopyProcedure::CCopyProcedure(WND::ID wnd) : MessageHandler(wnd, 1), _worker(wnd, "CopyWorker")
{
    AddContent(STR::EDIT_CANCEL);
    SetStartPage();
}

CCopyProcedure::~CCopyProcedure() = default;

void CCopyProcedure::OnMessage(ipc_msg_t& msg)
{
    if (!menus::Accepts(*this, msg, "[CCopyProcedure]") || menus::DispatchBasic(*this, msg))
        return;
    switch (msg.cmd) {
    case WM::TIMER:
        OnTimer(msg);
        break;
    case WM::COPY_BEGINS:
        OnCopyBegins(msg);
        break;
    case WM::COPY_ENDS:
        OnCopyEnds();
        break;
    case WM::COPY_CLOSING:
        OnCopyClosing();
        break;
    case WM::COPY_PROGRESSES:
        OnCopyProgresses();
        break;
    case WM::COPY_FAILURE:
        OnCopyFailure();
        break;
    case WM::COPY_NOT_ENOUGHT_SPACE:
        OnNotEnoughSpace();
        break;
    case WM::COPY_PROCEDURE_ENDS:
        OnCopyProcedureEnds();
        break;
    case WM::COPY_USER_STOPS:
        OnUserStops();
        break;
    default:
        // UPDATE, SETFOCUS, KILLFOCUS, RESTART, CHANGE_PAGE, FORMAT_CARD, WIFI and the rest.
        break;
    }
}

void CCopyProcedure::OnInit(ipc_msg_t& msg)
{
    // The window is reused, so every init starts again from spinner frame 0 in MAKE_LIST.
    _index = 0;
    _state = MAKE_LIST;
    SetCaller(WND::ID(msg.param1));
    Log()->Print("[CCopyProcedure]_caller[%d]\n", _caller);
    ShowSpinner(false);
    ShowBar(false, 0);
    // OnTimer rearms this timer on each tick for as long as the state stays MAKE_LIST.
    SetTimer(TIMER::WAITING_FILELISTS, SPINNER_MS);
    {
        // The buffer is rebound under the lock because the worker thread writes _filename.
        std::lock_guard<std::recursive_mutex> lock(_mutex);
        std::snprintf(_filename, sizeof(_filename), "    ");
        obj_text* name = static_cast<obj_text*>(GetStateComponent(_wnd, TXT_FILENAME));
        name->text_ptr = _filename;
    }
    static_cast<obj_text*>(GetStateComponent(_wnd, TXT_PROCESS))->text_ptr = _process;
    menus::Show(*this, TXT_PROCESS, true);
    SetProcess(STR::PREPARING);
    Singleton<Sound>::Inst()->Play(Sound::copy_begin);
    // A copy let go while its medium held it would hold this one behind it.
    _worker.Start([this](Job& job, bool blocked) { Worker(this, job, blocked); });
}

// This runs on the worker thread. When blocked, it neither mounts, copies nor unmounts, and posts
// FAILURE with count and total left at 0.
void CCopyProcedure::Worker(CCopyProcedure* window, Job& job, bool blocked)
{
    CopyList* copies = Singleton<CopyList>::Inst();
    LISTMEDIA::VALUE media = copies->GetListMedia();
    BackupMedium* target = copies->Target();
    // A medium pulled since the menu checked it leaves only the bare mount
    // point, and a copy there would fill the board's memory and look done.
    bool present = !blocked && target->IsIn() == 1;
    if (blocked)
        Log()->Print("[CCopyProcedure]an earlier copy still waits for the medium\n");
    // The target counts as present only when IsIn returns exactly 1, while CopyAll stops only on
    // 0.
    if (present) {
        target->Mount();
        target->MakeDirectories();
    }
    int count = 0;
    int total = 0;
    RESULT result = present ? CopyAll(window, job, target, count, total) : FAILURE;
    if (result == SUCCESS) {
        if (media == LISTMEDIA::USB)
            Log()->CopyHistoryToUsb();
        else
            Log()->CopyHistory();
        // The history is copied and COPY_CLOSING sent before the sync and unmount, so the closing
        // text is shown while the target is flushed.
        job.reports.Send(WM::COPY_CLOSING, 0, 0);
        // What was copied is whole, but what the target had no room for is not there.
        if (copies->LeftOut() != 0)
            result = NOT_ENOUGH_SPACE;
    }
    // A blocked run leaves the medium to the earlier worker that still holds it.
    if (!blocked) {
        target->Sync();
        target->Unmount();
    }
    PostResult(job, result, count, total);
    // sleep takes seconds: the result stays on screen this long before the window is closed.
    sleep(PAUSE_BEFORE_CLOSE);
    job.reports.Send(WM::COPY_PROCEDURE_ENDS, 0, 0);
}

void CCopyProcedure::PostResult(Job& job, RESULT result, int count, int total)
{
    // The table is indexed by the RESULT value, so its order follows that enum. Only a success
    // carries count and total.
    static const int REPORTS[] = { WM::COPY_ENDS, WM::COPY_FAILURE, WM::COPY_NOT_ENOUGHT_SPACE, WM::COPY_USER_STOPS };
    if (result == SUCCESS)
        job.reports.Send(REPORTS[result], count, total);
    else
        job.reports.Send(REPORTS[result], 0, 0);
}

CCopyProcedure::RESULT CCopyProcedure::CopyAll(
    CCopyProcedure* window, Job& job, BackupMedium* target, int& count, int& total)
{
    CopyList* copyList = Singleton<CopyList>::Inst();
    // Any MakeList answer other than 1 is reported as not enough space.
    if (copyList->MakeList() != 1)
        return NOT_ENOUGH_SPACE;
    std::list<std::shared_ptr<CopyFile>> files = copyList->GetList();
    // A backup of nothing is no backup done.
    if (files.empty()) {
        Log()->Print("[CCopyProcedure]nothing to copy\n");
        return FAILURE;
    }
    total = static_cast<int>(files.size());
    // COPY_BEGINS carries 0 as the count, so OnCopyBegins first shows "(0/total)".
    job.reports.Send(WM::COPY_BEGINS, 0, total);
    for (const std::shared_ptr<CopyFile>& entry : files) {
        // Cancel and removal are checked only between files, so a file already being copied runs
        // to its end.
        if (job.cancel)
            return USER_STOP;
        // A medium pulled during the copy fails it, whatever its mount point still takes.
        if (target->IsIn() == 0) {
            Log()->Print("[CCopyProcedure]the backup medium is gone\n");
            return FAILURE;
        }
        job.WhileKept([window, &entry] { window->ShowFilename(entry->name->c_str()); });
        // The count rises before the copy, so the first file shows as 1 of total while it is being
        // copied.
        ++count;
        job.reports.Progress(WM::COPY_PROGRESSES, count, total);
        usleep(AFTER_PROGRESS_US);
        Log()->Print("copy(%d/%d):%s(%d)\n", count, total, entry->name->c_str(), entry->size);
        RESULT result = CopyOne(job, entry, count, total);
        if (result != SUCCESS)
            return result;
    }
    return SUCCESS;
}

CCopyProcedure::RESULT CCopyProcedure::CopyOne(Job& job, const std::shared_ptr<CopyFile>& entry, int count, int total)
{
    std::string destination = entry->Destination();
    // Up to COPY_ATTEMPTS tries are made. A destination that is already whole counts as done
    // without copying, a Copy that returns false fails at once, and a copy whose sizes differ is
    // tried again.
    for (int attempt = 1; attempt <= COPY_ATTEMPTS; ++attempt) {
        if (IsCopied(entry->fullname, destination)) {
            Log()->Print("already exists, next file\n");
            job.reports.Progress(WM::COPY_PROGRESSES, count, total);
            return SUCCESS;
        }
        if (!Singleton<CopyList>::Inst()->Copy(entry))
            return FAILURE;
        if (IsCopied(entry->fullname, destination)) {
            Log()->Print("cp success, next file\n");
            job.reports.Progress(WM::COPY_PROGRESSES, count, total);
            return SUCCESS;
        }
        Log()->Print("%s\n", attempt < COPY_ATTEMPTS ? "cp success, but file not exists" : "cp retry, but failed");
    }
    return FAILURE;
}

void CCopyProcedure::OnTimer(ipc_msg_t& msg)
{
    // Ticks that arrive after the state leaves MAKE_LIST are dropped and not rearmed, which stops
    // the spinner.
    if (msg.param1 != TIMER::WAITING_FILELISTS || _state != MAKE_LIST)
        return;
    menus::Show(*this, _spinner[_index], false);
    // The frames wrap: from the last frame the index goes back to 0.
    _index = (_index + 1) % SPINNER_FRAMES;
    menus::Show(*this, _spinner[_index], true);
    SendMessage(_wnd, WM::PAINT, 0, 0);
    SetTimer(TIMER::WAITING_FILELISTS, SPINNER_MS);
}

void CCopyProcedure::OnCopyBegins(ipc_msg_t& msg)
{
    Log()->Print("[CCopyProcedure]OnCopyBegins()\n");
    _state = COPYING;
    ShowSpinner(false);
    std::snprintf(_process, sizeof(_process), "%s (%d/%d)", Resource::Inst()->GetString(STR::COPYING), msg.param1,
        msg.param2);
    ShowBar(true, 0);
    SendMessage(_wnd, WM::PAINT, 0, 0);
}

// The latest figures of the worker, whatever those the report carried.
void CCopyProcedure::OnCopyProgresses()
{
    // Reports can queue up, so the newest figures are taken and a late message still shows the
    // current count. The count is clamped to total. A total of 0 skips the bar, which avoids
    // dividing by zero. For example, count 3 of 12 draws the bar at 3 * PROGRESS_LENGTH / 12, a
    // quarter of its length.
    auto [count, total] = _worker.Current().reports.TakeProgress();
    count = count < total ? count : total;
    if (total != 0)
        ShowBar(true, count * PROGRESS_LENGTH / total);
    std::snprintf(_process, sizeof(_process), "%s (%d/%d)", Resource::Inst()->GetString(STR::COPYING), count, total);
    SendMessage(_wnd, WM::PAINT, 0, 0);
}

void CCopyProcedure::OnCopyClosing()
{
    SetProcess(STR::COPY_CLOSING);
}

void CCopyProcedure::OnCopyEnds()
{
    Log()->Print("[CCopyProcedure]OnCopyEnds()\n");
    SetProcess(STR::COPY_DONE);
    Singleton<Sound>::Inst()->Play(Sound::copy_end);
}

void CCopyProcedure::OnCopyFailure()
{
    Log()->Print("[CCopyProcedure]OnCopyFailure()\n");
    // Failed before any file was copied (no medium, nothing to copy): the
    // spinner and "preparing" would go on telling of work that has ended.
    if (_state == MAKE_LIST) {
        _state = COPYING;
        ShowSpinner(false);
        menus::Show(*this, TXT_PROCESS, false);
    }
    {
        std::lock_guard<std::recursive_mutex> lock(_mutex);
        // The failure text takes the place of the file name, under the lock because the worker
        // also writes _filename.
        std::snprintf(_filename, sizeof(_filename), "%s", Resource::Inst()->GetString(STR::COPY_FAILURE));
    }
    SendMessage(_wnd, WM::PAINT, 0, 0);
}

void CCopyProcedure::OnNotEnoughSpace()
{
    Log()->Print("[CCopyProcedure]OnNotEnoughSpace()\n");
    // Not enough space can arrive before COPY_BEGINS when MakeList fails, so the spinner is
    // cleared and the process text shown whatever the state.
    _state = COPYING;
    ShowSpinner(false);
    menus::Show(*this, TXT_PROCESS, true);
    SetProcess(STR::SD_NOT_ENOUGH_SPACE);
}

void CCopyProcedure::OnUserStops()
{
    Log()->Print("[CCopyProcedure]OnUserStops()\n");
    SetProcess(STR::COPY_CANCEL);
}

void CCopyProcedure::OnCopyProcedureEnds()
{
    SendMessage(_wnd, WM::CLOSE, _caller, _wnd);
}

void CCopyProcedure::OnButton(ipc_msg_t& msg)
{
    MessageHandler::OnButton(msg);
    // A key here must not start the menu time-out: closing the window while a
    // long file is still being copied would hold the main loop in the join.
    RunMode().pauseShowMenuTimer();
    if (msg.param1 != PARAM1::KEY_OK)
        return;
    if (GetStringIdOfFocusedButton() != STR::EDIT_CANCEL)
        VK_ASSERT_REPORT("0 && \"Invalid string id\"");
    // CopyAll sees the flag before its next file and reports USER_STOP.
    _worker.Current().cancel = true;
    SetProcess(STR::COPY_CANCEL);
}

void CCopyProcedure::OnPaint(ipc_msg_t& msg)
{
    // Holding _mutex here keeps ShowFilename on the worker thread from rewriting _filename while
    // it is drawn.
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    MessageHandler::OnPaint(msg);
}

void CCopyProcedure::OnClose(ipc_msg_t& msg)
{
    // Let go: its medium holds it.
    if (!_worker.Join()) {
        Log()->Print("[CCopyProcedure]the copy worker waits for the medium: let go\n");
        OnCopyFailure();
    }
    MessageHandler::OnClose(msg);
    Singleton<Sound>::Inst()->Play(Sound::button);
}

void CCopyProcedure::SetProcess(STR::ID text)
{
    std::snprintf(_process, sizeof(_process), "%s", Resource::Inst()->GetString(text));
    SendMessage(_wnd, WM::PAINT, 0, 0);
}

void CCopyProcedure::ShowSpinner(bool shown)
{
    // With shown true, only the frame at _index is visible.
    for (int frame = 0; frame < SPINNER_FRAMES; ++frame)
        menus::Show(*this, _spinner[frame], shown && frame == _index);
}

void CCopyProcedure::ShowBar(bool shown, int width)
{
    menus::Show(*this, PGB_BACKGROUND, shown);
    for (int part : { PGB_PROG1, PGB_PROG2 }) {
        // Both parts of the bar get the same width, and ShowBar(false, 0) at init sets them to
        // zero.
        GetStateComponent(_wnd, part)->area.w = static_cast<Uint16>(width);
        menus::Show(*this, part, shown);
    }
}

void CCopyProcedure::ShowFilename(const char* name)
{
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    // snprintf returns the full length of the name, so a name that does not fit the buffer is cut
    // and reported.
    if (std::snprintf(_filename, sizeof(_filename), "%s", name) >= static_cast<int>(sizeof(_filename)))
        VK_ASSERT_REPORT("strlen(_filename) < sizeof(_filename)");
}

} // namespace vk
