/*
 * Runs the shared loading and key handling for the windows that list recordings. LoadIfStale
 * starts a worker that calls FileLists::Open, keeps the clock shown for at least a second, then
 * reports WM::UPDATE with its load number. OnMessage routes that report to OnLoaded and the clock
 * ticks to OnTimer. OnUpdate ends the wait: it hides the clock, unblocks the keys and stops the
 * ticks by setting _finishLoading. Join runs before every new load, on close and in the
 * destructor, so at most one worker runs and none outlives the window.
 */
#include "dashrec/menus/FileListsMenu.h"

#include "common/ThreadName.h"
#include "dashrec/core/SDDebug.h"
#include "dashrec/menus/FileLists.h"
#include "dashrec/menus/MenuHelpers.h"

#include <chrono>

namespace vk {

namespace {

constexpr int CLOCK_TICK_MS = 100;

} // namespace

FileListsMenu::FileListsMenu(WND::ID wnd, int buttons, const char* tag, const char* backLog)
    : MessageHandler(wnd, buttons), _tag(tag), _backLog(backLog), _reports(wnd)
{
}

FileListsMenu::~FileListsMenu()
{
    // The worker captures this, so it has to finish before the members it uses are destroyed.
    Join();
}

bool FileListsMenu::LoadIfStale()
{
    // The window can be opened again before it was closed: an earlier loader
    // is joined first, as a thread object that still holds one cannot take
    // another (that would end the program).
    Join();
    if (!Singleton<FileLists>::Inst()->NeedReload()) {
        _blockKeys = false;
        _threadStarts = false;
        OnUpdate();
        return false;
    }
    _timerIndex = 0;
    _blockKeys = true;
    _threadStarts = true;
    _finishLoading = false;
    // The first clock frame is drawn at once.
    SendMessage(_wnd, WM::TIMER, TIMER::WAITING_FILELISTS, 0);
    _reports.Open();
    // The load number is captured when the thread starts, so its report names this load even if a
    // later load has begun by the time it is sent.
    _t = std::thread([this, load = ++_load] {
        NameThisThread("FileListLoad");
        LoadLists(load);
    });
    return true;
}

// Loading shows the clock for a second at least, so that it is seen.
void FileListsMenu::LoadLists(int load)
{
    using namespace std::chrono;
    auto begin = steady_clock::now();
    Singleton<FileLists>::Inst()->Open();
    auto took = duration_cast<microseconds>(steady_clock::now() - begin);
    // Example: an Open that takes 300 ms is followed by a 700 ms sleep; one that takes 1.2 s gets
    // no sleep.
    if (duration_cast<seconds>(took).count() == 0)
        std::this_thread::sleep_for(seconds(1) - took);
    _reports.Send(WM::UPDATE, load, 0);
}

void FileListsMenu::OnMessage(ipc_msg_t& msg)
{
    if (!menus::Accepts(*this, msg, _tag) || menus::DispatchBasic(*this, msg))
        return;
    switch (msg.cmd) {
    case WM::UPDATE:
        OnLoaded(msg);
        break;
    case WM::TIMER:
        OnTimer(msg);
        break;
    case WM::CONNECT_USB:
        SendMessage(_wnd, WM::CLOSE, WND::LIVEVIEW, _wnd);
        break;
    default:
        break;
    }
}

void FileListsMenu::OnLoaded(ipc_msg_t& msg)
{
    // A report from an earlier load is dropped, for example load 1's report arriving after load 2
    // started, so the keys stay blocked until the latest load reports.
    if (msg.param1 != _load) {
        Singleton<SDDebug>::Inst()->Print("%sthe report of load %d is not the latest's, %d\n", _tag, msg.param1, _load);
        return;
    }
    OnUpdate();
}

void FileListsMenu::OnUpdate()
{
    _timerIndex = 0;
    _blockKeys = false;
    _finishLoading = true;
    // All nine clock frames are hidden, whichever one was shown last.
    for (int id : _timer)
        menus::Show(*this, id, false);
    UpdateSubText();
    SendMessage(_wnd, WM::PAINT, 0, 0);
}

void FileListsMenu::ShowClockFrame(unsigned frame)
{
    for (unsigned i = 0; i < CLOCK_FRAMES; i++)
        menus::Show(*this, _timer[i], i == frame);
}

void FileListsMenu::OnTimer(ipc_msg_t& msg)
{
    if (msg.param1 != TIMER::WAITING_FILELISTS) {
        Singleton<SDDebug>::Inst()->Print("%stid[%d] is not handled\n", _tag, msg.param1);
        return;
    }
    // Once loading has finished, no new timer is set, which ends the tick chain begun in
    // LoadIfStale.
    if (_finishLoading)
        return;
    ShowClockFrame(static_cast<unsigned>(_timerIndex));
    // Frames cycle from 0 to 8 and back to 0, one every CLOCK_TICK_MS.
    _timerIndex = (_timerIndex + 1) % CLOCK_FRAMES;
    SendMessage(_wnd, WM::PAINT, 0, 0);
    SetTimer(TIMER::WAITING_FILELISTS, CLOCK_TICK_MS);
}

void FileListsMenu::OnButton(ipc_msg_t& msg)
{
    // While loading, every key is dropped before the base class sees it.
    if (_blockKeys)
        return;
    MessageHandler::OnButton(msg);
    switch (msg.param1) {
    case PARAM1::KEY_MENU:
        Singleton<SDDebug>::Inst()->Print("%s", _backLog);
        SendMessage(_wnd, WM::CLOSE, WND::PREVIOUS_MENU, _wnd);
        break;
    case PARAM1::KEY_HOME:
        Singleton<SDDebug>::Inst()->Print("[Main Menu]Back to Liveview\n");
        menus::BackToLiveview(*this);
        break;
    case PARAM1::KEY_OK:
        OnKeyOk();
        break;
    default:
        break;
    }
}

void FileListsMenu::OnKeyOk()
{
    STR::ID item = GetStringIdOfFocusedButton();
    // HOME and MENU_RETURN are re-sent as the matching key with no sound, so they go through
    // OnButton's key handling.
    if (item == STR::HOME)
        SendMessage(_wnd, WM::BUTTON, PARAM1::KEY_HOME, PARAM2::NO_SOUND);
    else if (item == STR::MENU_RETURN)
        SendMessage(_wnd, WM::BUTTON, PARAM1::KEY_MENU, PARAM2::NO_SOUND);
    else
        OnItem(item);
}

void FileListsMenu::OnClose(ipc_msg_t& msg)
{
    MessageHandler::OnClose(msg);
    Join();
}

void FileListsMenu::Join()
{
    _reports.Close();
    // _threadStarts prevents a join when no load has started since the last join.
    if (_threadStarts && _t.joinable())
        _t.join();
    _threadStarts = false;
}

} // namespace vk
