/*
 * Full-screen player for the one recorded file FileLists has selected. OnInit gives the file to
 * the demuxer and starts a chain of timers. START_PLAY reads the duration and starts playing;
 * START_SHOW arms the 100 ms UPDATE_VIEW tick, which drives the time text, the progress bar and
 * end detection until the player closes back to its caller. Keys act on a control bar that hides 5
 * s after the last key. It offers seek, pause (which closes the player after 20 s), a front/rear
 * swap and, in CCopyPlayer, a copy to the card. Position tracking and swap state live in members
 * carried from one tick or restart to the next.
 */
#include "dashrec/menus/CPlayer.h"

#include "bmworks/bmworks.h"
#include "dashrec/core/Pref.h"
#include "dashrec/core/RunModeHooks.h"
#include "dashrec/core/SDDebug.h"
#include "dashrec/core/SdCard.h"
#include "dashrec/core/Storage.h"
#include "dashrec/menus/CopyList.h"
#include "dashrec/menus/FileLists.h"
#include "dashrec/menus/MenuHelpers.h"

#include <cstdio>
#include <cstring>

namespace vk {

namespace {

// The demuxer belongs to the engine singleton; every call here goes to that one instance.
BmDemux& Demux()
{
    return BmWorks::Inst()->bmDemux;
}

// The extension removed from file names to make the title.
const char* const DEF_EXT_NAME = ".MP4";
// Shorter files are not worth playing.
constexpr int SHORTEST_PLAYABLE_MS = 2001;
// Consecutive update ticks on which a playing file did not move: its end.
constexpr int STILL_TICKS_AT_END = 3;
// Vertical gap, in pixels, between the two storage choice buttons.
constexpr int STORAGE_CHOICE_SPACING = 64;

// The control bar.
const int BAR[] = {
    CPlayer::TITLEBAR, CPlayer::TXT_TITLE, CPlayer::PLAYTIMEBAR, CPlayer::TXT_PLAYTIME,
    CPlayer::BTN_EXIT, CPlayer::BTN_RW, CPlayer::BTN_PLAY, CPlayer::BTN_FF,
    CPlayer::RECT_PROG_BG, CPlayer::RECT_PROG_DATA, CPlayer::BTN_TOGGLE, CPlayer::BTN_COPY,
};
// Popup images, of which ShowPopup leaves at most one shown.
const int POPUPS[] = { CPlayer::IMG_FSEEK, CPlayer::IMG_PAUSE, CPlayer::IMG_PLAY, CPlayer::IMG_RSEEK };

} // namespace

// Eight contents: MENU_RETURN and seven blanks, then the title and time texts are bound to member
// buffers.
CPlayer::CPlayer(WND::ID wnd) : MessageHandler(wnd, 8)
{
    AddContent(STR::MENU_RETURN);
    for (int i = 0; i < 7; i++)
        AddContent(STR::EMPTY);
    // Logs the window id before BindText reports the missing title object.
    if (GetStateComponent(_wnd, TXT_TITLE) == nullptr)
        std::printf("CPlayer ID:%d\n", _wnd);
    menus::BindText(*this, TXT_TITLE, _title, "title != nullptr");
    menus::BindText(*this, TXT_PLAYTIME, _playtime, "playtime != nullptr");
}

obj_common* CPlayer::Child(int id)
{
    return menus::Child(*this, id, "obj != nullptr");
}

void CPlayer::OnMessage(ipc_msg_t& msg)
{
    // Messages the window does not accept are dropped, and DispatchBasic takes the common
    // commands. Only timers and USB connection are left for this switch.
    if (!menus::Accepts(*this, msg, "[CPlayer]"))
        return;
    if (menus::DispatchBasic(*this, msg))
        return;
    switch (msg.cmd) {
    case WM::TIMER:
        OnTimer(msg);
        break;
    case WM::CONNECT_USB:
        // A USB connection closes the player straight to the live view.
        SendMessage(_wnd, WM::CLOSE, WND::LIVEVIEW, _wnd);
        break;
    default:
        break;
    }
}

void CPlayer::OnInit(ipc_msg_t& msg)
{
    SetCaller(static_cast<WND::ID>(msg.param1));
    SetTitle();
    Log()->Print("[CPlayer]_caller[%d]%s playing\n", _caller, _title);
    // -1 marks the values as unset until OnStartPlay sets them to 0.
    _duration = _position = _prevPosition = _positionSameCount = _previousPlayPosition = -1;
    _started = false;
    _isFileSwaped = false;
    _play_status = true;
    _touch_count = false;
    Child(BTN_PLAY)->SetNormal();
    ClearPopupIcon();
    HideSelectStorage();

    // GetPlayFile fills _fullname, which must happen before the demuxer is given the file.
    Singleton<FileLists>::Inst()->GetPlayFile(_fullname);
    Demux().SetFile(_fullname, 0);
    Log()->Print("[CPlayer]%s playing\n", _fullname);
    // The video stays hidden until an update tick finds a valid stream.
    BmVideo::SetVisible(false);

    SetToggleShowTimer();
    // Play starts one second after opening.
    SetTimer(TIMER::START_PLAY, SEC_1);
    ShowButtons();
    SendMessage(_wnd, WM::PAINT, 0, 0);
}

void CCopyPlayer::OnInit(ipc_msg_t& msg)
{
    CPlayer::OnInit(msg);
    menus::Child(*this, BTN_COPY, "copy != nullptr")->SetShow();
}

void CPlayer::SetTitle()
{
    char temp[32];
    Singleton<FileLists>::Inst()->GetTitle(temp);
    // The length arithmetic assumes ".MP4" ends the name: "ABC.MP4" gives 7 - 4 = 3, and %.*s
    // prints "ABC".
    VK_ASSERT(strstr(temp, DEF_EXT_NAME) != nullptr);
    size_t length = std::strlen(temp) - std::strlen(DEF_EXT_NAME);
    std::snprintf(_title, sizeof(_title), "%.*s", static_cast<int>(length), temp);
    VK_ASSERT(strlen(_title) < sizeof(_title));
    _duration = 0;
    _position = 0;
    // Position and duration are zeroed, so the text reads "00/00" and the bar is empty until the
    // first tick.
    std::snprintf(_playtime, sizeof(_playtime), "%02d/%02d", _position, _duration);
    SetProgress(0);
}

void CPlayer::SetProgress(int width)
{
    // The progress rectangle's width, in pixels, is the bar's fill.
    Child(RECT_PROG_DATA)->area.w = static_cast<Uint16>(width);
}

void CPlayer::SetToggleShowTimer()
{
    FileLists* lists = Singleton<FileLists>::Inst();
    obj_common* toggle = Child(BTN_TOGGLE);
    bool front = lists->IsPlayFileFront();
    // The swap button is shown only if the other camera's file exists. Its normal look marks front
    // playback and its focus look marks rear.
    if (front ? lists->DoesRearFileExist() : lists->DoesFrontFileExist()) {
        toggle->SetShow();
        if (front)
            toggle->SetNormal();
        else
            toggle->SetFocus();
    } else {
        toggle->SetHide();
    }
}

void CPlayer::CloseToCaller()
{
    // The caller is passed as the target window, so the player returns to the list it came from.
    SendMessage(_wnd, WM::CLOSE, _caller, _wnd);
}

void CPlayer::OnTimer(ipc_msg_t& msg)
{
    switch (msg.param1) {
    case TIMER::START_PLAY:
        OnStartPlay();
        break;
    case TIMER::START_SHOW:
        OnStartShow();
        break;
    case TIMER::UPDATE_VIEW:
        OnUpdateView();
        break;
    case TIMER::HIDE_ICONS:
        ClearPopupIcon();
        SendMessage(_wnd, WM::PAINT, 0, 0);
        break;
    case TIMER::HIDE_TOGGLE:
        HideButtons();
        break;
    case TIMER::EXIT_BY_PAUSE:
        CloseToCaller();
        break;
    default:
        Log()->Print("[CPlayer]tid[%d] is not handled\n", msg.param1);
        break;
    }
}

void CPlayer::OnStartPlay()
{
    _position = _prevPosition = _positionSameCount = 0;
    _duration = Demux().GetDurationMsec();
    // Anything shorter than 2001 ms closes without playing.
    if (_duration < SHORTEST_PLAYABLE_MS) {
        Log()->Print("[CPlayer]Too short video:%d ms\n", _duration);
        CloseToCaller();
        return;
    }
    Demux().Play();
    SetTimer(TIMER::START_SHOW, SEC_1);
}

void CPlayer::OnStartShow()
{
    _started = true;
    Child(BTN_PLAY)->SetFocus();
    // After a swap, playback resumes at the position saved by SwapFrontRear.
    if (_isFileSwaped)
        Demux().Seek(_previousPlayPosition);
    // First view tick 100 ms after play is shown.
    SetTimer(TIMER::UPDATE_VIEW, MS_100);
}

void CPlayer::OnUpdateView()
{
    BmDemux& demux = Demux();
    if (_started) {
        // While playing, the video hides whenever the stream is invalid, and is shown again (with
        // the small video out hidden) once it becomes valid.
        if (demux.IsPlaying()) {
            if (!demux.IsStreamValid()) {
                BmVideo::SetVisible(false);
            } else if (!BmVideo::IsVisible()) {
                BmVideo::SetVisible(true);
                BmVideo::HideSmallVideoOut();
            }
        }
        _position = demux.Position();
        // Only an end stands still for good: a seek or a resume may hold the
        // picture for a tick or two anywhere in a file.
        if (_position != _prevPosition)
            _positionSameCount = 0;
        // The count only grows while playing and standing still. At a 100 ms tick, three equal
        // positions in a row (about 300 ms) end playback; a paused file never counts.
        if (demux.IsPlaying() && _position == _prevPosition && ++_positionSameCount >= STILL_TICKS_AT_END) {
            BmVideo::SetVisible(false);
            Log()->Print("[CPlayer]End of file, stop playing\n");
            CloseToCaller();
            return;
        }
        _prevPosition = _position;
    }
    // Whole seconds: position 65000 ms of 120000 ms gives "65/120".
    std::snprintf(_playtime, sizeof(_playtime), "%02d/%02d", _position / SEC_1, _duration / SEC_1);
    VK_ASSERT(strlen(_playtime) < sizeof(_playtime));
    if (_showButtons && _position <= _duration) {
        int durationSec = _duration / SEC_1;
        // Whole seconds are divided before scaling, so the bar moves in one-second steps. At 30 s
        // of 60 s it fills PROGRESS_WIDTH / 2. A duration under one second leaves the bar empty
        // and avoids dividing by zero.
        SetProgress(durationSec < 1 ? 0 : _position / SEC_1 * PROGRESS_WIDTH / durationSec);
    }
    // The tick re-arms itself, so it runs until a swap kills it or the window closes.
    SetTimer(TIMER::UPDATE_VIEW, MS_100);
    SendMessage(_wnd, WM::PAINT, 0, 0);
}

void CPlayer::ClearPopupIcon()
{
    for (int id : POPUPS)
        Child(id)->SetHide();
}

void CPlayer::ShowPopup(int image)
{
    ClearPopupIcon();
    Child(image)->SetShow();
}

void CPlayer::Play()
{
    ShowPopup(IMG_PLAY);
    Child(BTN_PLAY)->SetFocus();
    Demux().Play();
    // The count is cleared so a long pause is not taken for the end of the file, and the pause
    // exit timer is cancelled.
    _positionSameCount = 0;
    KillTimer(TIMER::EXIT_BY_PAUSE);
    Log()->Print("[CPlayer]Toggle from pause to play\n");
}

void CPlayer::Pause()
{
    ShowPopup(IMG_PAUSE);
    Child(BTN_PLAY)->SetNormal();
    Demux().Pause();
    // A paused player goes back to its list.
    SetTimer(TIMER::EXIT_BY_PAUSE, SEC_20);
    Log()->Print("[CPlayer]Toggle from play to pause\n");
}

void CPlayer::ShowButtons()
{
    _showButtons = true;
    for (int id : BAR)
        Child(id)->SetShow();
    // The switch only where there is a twin to switch to.
    SetToggleShowTimer();
    SendMessage(_wnd, WM::PAINT, 0, 0);
    // The bar hides 5 s after it is shown unless a key re-arms the timer.
    SetTimer(TIMER::HIDE_TOGGLE, SEC_5);
}

void CPlayer::HideButtons()
{
    _showButtons = false;
    for (int id : BAR)
        Child(id)->SetHide();
    SendMessage(_wnd, WM::PAINT, 0, 0);
}

void CPlayer::ShowSelectStorage(int x, int y)
{
    // The two choices are stacked at x: the card at y and USB 64 px below.
    static_cast<obj_button*>(Child(BT_SDCARD))->SetPosition(static_cast<Sint16>(x), static_cast<Sint16>(y));
    static_cast<obj_button*>(Child(BT_USB))
        ->SetPosition(static_cast<Sint16>(x), static_cast<Sint16>(y + STORAGE_CHOICE_SPACING));
    Child(BT_SDCARD)->SetShow();
    Child(BT_USB)->SetShow();
}

void CPlayer::HideSelectStorage()
{
    Child(BT_SDCARD)->SetHide();
    Child(BT_USB)->SetHide();
}

void CPlayer::OnButton(ipc_msg_t& msg)
{
    MessageHandler::OnButton(msg);
    VK_ASSERT(GetStateComponent(_wnd, BT_USB) != nullptr);
    switch (msg.param1) {
    case PARAM1::KEY_OK:
        // The focused index is compared to the BTN_ ids, so the content order has to line up with
        // those ids.
        OnKeyOk(static_cast<int>(_buttons.focused));
        break;
    case PARAM1::KEY_MENU:
        VK_ASSERT(_caller != WND::INVALID);
        Log()->Print("[CPlayer]KEY_MENU pressed, closing\n");
        // The menu key goes to the previous menu rather than to the stored caller.
        SendMessage(_wnd, WM::CLOSE, WND::PREVIOUS_MENU, _wnd);
        break;
    case PARAM1::LONG_KEY_OK:
        SwapFrontRear();
        break;
    case PARAM1::TOUCH:
        OnTouch();
        break;
    default:
        Log()->Print("[CPlayer] OnButton = %d", msg.param1);
        break;
    }
    // Any key keeps the control bar up for another 5 s.
    if (_showButtons)
        SetTimer(TIMER::HIDE_TOGGLE, SEC_5);
    else
        ShowButtons();
}

void CPlayer::OnKeyOk(int focused)
{
    bool playControl = focused == BTN_RW || focused == BTN_PLAY || focused == BTN_FF || focused == BTN_TOGGLE;
    // While _touch_count is set, the playback controls are ignored.
    if (playControl && _touch_count)
        return;
    switch (focused) {
    case BTN_EXIT:
        // Exit and swap resend themselves as key messages, so they take the same path as the
        // physical keys.
        SendMessage(_wnd, WM::BUTTON, PARAM1::KEY_MENU, PARAM2::NO_SOUND);
        break;
    case BTN_RW:
        SeekBackward();
        break;
    case BTN_PLAY:
        TogglePlay();
        break;
    case BTN_FF:
        SeekForward();
        break;
    case BTN_TOGGLE:
        SendMessage(_wnd, WM::BUTTON, PARAM1::LONG_KEY_OK, 0);
        break;
    case BTN_COPY:
        Copy();
        break;
    default:
        break;
    }
}

void CPlayer::SeekBackward()
{
    ShowPopup(IMG_RSEEK);
    SetTimer(TIMER::HIDE_ICONS, MS_500);
    int target = Demux().Position() - SEEK_STEP;
    // Targets below 1 ms seek to the start.
    Demux().Seek(target < 1 ? 0 : target);
    SendMessage(_wnd, WM::PAINT, 0, 0);
    Log()->Print("[CPlayer]Backward Seek\n");
    SetToggleShowTimer();
}

void CPlayer::SeekForward()
{
    ShowPopup(IMG_FSEEK);
    SetTimer(TIMER::HIDE_ICONS, MS_500);
    int target = Demux().Position() + SEEK_STEP;
    // A step past the end clamps to the duration and closes the player back to its caller.
    if (target >= _duration) {
        target = _duration;
        CloseToCaller();
    }
    Demux().Seek(target);
    SendMessage(_wnd, WM::PAINT, 0, 0);
    Log()->Print("[FilePlayer]Forward Seek\n");
    SetToggleShowTimer();
}

void CPlayer::TogglePlay()
{
    // Pauses when playing and plays otherwise; the popup hides after 500 ms.
    if (Demux().IsPlaying())
        Pause();
    else
        Play();
    SetToggleShowTimer();
    SetTimer(TIMER::HIDE_ICONS, MS_500);
}

void CPlayer::Copy()
{
    // A copy needs recording on the internal memory and a card inserted; otherwise the box below
    // is shown.
    if (Singleton<Pref>::Inst()->IsInternalStorageUsed() && Singleton<Storage>::Inst()->IsSdCardInserted()) {
        Log()->Print("[CPlayer]LAST_5_MINUTES selected (SD)\n");
        // A card that does not answer is as none.
        BackupMedium::Readiness card = Singleton<SdCard>::Inst()->ReadyForCopy(true);
        if (card != BackupMedium::Readiness::SILENT) {
            CopyList* copies = Singleton<CopyList>::Inst();
            copies->SetListType(LISTTYPE::PLAYBACK_FILE_LIST);
            copies->SetListMedia(LISTMEDIA::SDCARD);
            // A FAT card goes to the copy procedure, and any other answer goes to the format
            // dialog first. The caller is passed along as the opener.
            SendMessage(_wnd, WM::CLOSE,
                card == BackupMedium::Readiness::FAT ? WND::COPY_PROCEDURE : WND::SD_FORMAT_DIALOG, _caller);
            return;
        }
    }
    Log()->Print("[CPlayer]No USB\n");
    // The box leads back to the menu RunMode reports for -1.
    RunMode().setMessageBox(STR::NO_USB_MEMORY, RunMode().getMenuId(-1));
}

void CPlayer::SwapFrontRear()
{
    FileLists* lists = Singleton<FileLists>::Inst();
    // Swapping saves the position, stops the tick and the demuxer, and switches to the twin file.
    // It then restarts through START_PLAY, whose START_SHOW step seeks back to the saved position.
    if (lists->DoesPairFileExist()) {
        _isFileSwaped = true;
        _previousPlayPosition = Demux().Position();
        KillTimer(TIMER::UPDATE_VIEW);
        BmVideo::SetVisible(false);
        Demux().Stop();
        lists->SwapFrontRearFile();
        SetTitle();
        SendMessage(_wnd, WM::PAINT, 0, 0);
        Log()->Print("[CPlayer]Toggle front/rear file\n");
        lists->GetPlayFile(_fullname);
        Demux().SetFile(_fullname, 0);
        SetTimer(TIMER::START_PLAY, SEC_1);
    }
    SetToggleShowTimer();
}

void CPlayer::OnTouch()
{
    // A touch while the storage choice is hidden only clears _touch_count.
    if (!Child(BT_USB)->IsShown()) {
        _touch_count = false;
        return;
    }
    HideSelectStorage();
    // After the choice is dismissed, playback resumes if _play_status is set.
    if (_play_status) {
        Play();
        SetTimer(TIMER::HIDE_ICONS, MS_500);
    }
    SendMessage(_wnd, WM::PAINT, 0, 0);
}

void CPlayer::OnClose(ipc_msg_t& msg)
{
    // The base close runs first; the video is then hidden and the demuxer stopped.
    MessageHandler::OnClose(msg);
    BmVideo::SetVisible(false);
    Demux().Stop();
}

} // namespace vk
