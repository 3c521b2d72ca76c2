/*
 * Runs a format of the SD card or USB memory on a MediumWorker and turns the worker's reports into
 * the window's text and sounds. The worker posts begin, then end or failure, waits two seconds and
 * posts the procedure end. The window records success, and on that last report closes either back
 * to its caller or on to the copy procedure. A close that finds the worker still held by its
 * medium records the format as failed.
 */
#include "dashrec/menus/CFormatProcedure.h"

#include "dashrec/core/SDDebug.h"
#include "dashrec/core/SdCard.h"
#include "dashrec/core/Sound.h"
#include "dashrec/core/UsbMemory.h"
#include "dashrec/menus/MenuHelpers.h"

#include <unistd.h>

namespace vk {

namespace {

// Each kind reaches its medium through a function, so the singleton is looked up only when the
// worker formats.
BackupMedium* SdMedium()
{
    return Singleton<SdCard>::Inst();
}

BackupMedium* UsbMedium()
{
    return Singleton<UsbMemory>::Inst();
}

const CFormatProcedure::Kind SD_PROCEDURE = {
    "[CFormatProcedure]", WND::MEMORY, STR::FORMATTING_SD, STR::SD_FORMAT_DONE, STR::SD_FORMAT_FAILURE, SdMedium,
};

const CFormatProcedure::Kind USB_PROCEDURE = {
    "[CUSBFormatProcedure]", WND::BACKUP_FILE, STR::USB_FORMATTING, STR::USB_FORMAT_DONE, STR::USB_FORMAT_FAILURE,
    UsbMedium,
};

} // namespace

// The one-argument constructor is the SD procedure; the USB one comes only through
// CUSBFormatProcedure.
CFormatProcedure::CFormatProcedure(WND::ID wnd) : CFormatProcedure(wnd, SD_PROCEDURE) {}

CFormatProcedure::CFormatProcedure(WND::ID wnd, const Kind& kind)
    : MessageHandler(wnd, 0), _kind(kind), _worker(wnd, "FormatWorker")
{
}

CUSBFormatProcedure::CUSBFormatProcedure(WND::ID wnd) : CFormatProcedure(wnd, USB_PROCEDURE) {}

CFormatProcedure::~CFormatProcedure() = default;

void CFormatProcedure::OnMessage(ipc_msg_t& msg)
{
    if (!menus::Accepts(*this, msg, _kind.tag) || menus::DispatchBasic(*this, msg))
        return;
    // Both kinds share the SD_FORMAT_* report messages.
    switch (msg.cmd) {
    case WM::SD_FORMAT_BEGINS:
        OnFormatBegins();
        break;
    case WM::SD_FORMAT_ENDS:
        OnFormatEnds();
        break;
    case WM::SD_FORMAT_FAILURE:
        OnFormatFailure();
        break;
    case WM::SD_FORMAT_PROCEDURE_ENDS:
        OnFormatProcedureEnds();
        break;
    default:
        break;
    }
}

void CFormatProcedure::OnInit(ipc_msg_t& msg)
{
    SetCaller(WND::ID(msg.param1));
    Log()->Print("%sOnInit() - _caller[%d]\n", _kind.tag, _caller);
    // Cleared on every start so that a success from a previous run cannot send this one on to the
    // copy.
    _succeeded = false;
    ShowProcess(_kind.formatting);
    // The kind is one of the static procedures, so a worker let go outlives no window's state.
    _worker.Start([&kind = _kind](MediumWorker::Job& job, bool blocked) { Worker(kind, job, blocked); });
}

// A format let go while its medium held it would hold this one behind it: this one fails.
void CFormatProcedure::Worker(const Kind& kind, MediumWorker::Job& job, bool blocked)
{
    job.reports.Send(WM::SD_FORMAT_BEGINS, 0, 0);
    if (blocked)
        Log()->Print("%san earlier format still waits for the medium\n", kind.tag);
    // Format is not called when blocked, so a blocked run reports failure right after its begin
    // report.
    bool formatted = !blocked && kind.medium()->Format();
    job.reports.Send(formatted ? WM::SD_FORMAT_ENDS : WM::SD_FORMAT_FAILURE, 0, 0);
    // Keeps the done or failure text on screen before the window closes.
    sleep(PAUSE_BEFORE_CLOSE);
    job.reports.Send(WM::SD_FORMAT_PROCEDURE_ENDS, 0, 0);
}

void CFormatProcedure::OnFormatBegins()
{
    Singleton<Sound>::Inst()->Play(Sound::format_begin);
    Log()->Print("%sOnFormatBegins()\n", _kind.tag);
}

void CFormatProcedure::OnFormatEnds()
{
    Log()->Print("%sOnFormatEnds()\n", _kind.tag);
    _succeeded = true;
    ShowProcess(_kind.done);
    Singleton<Sound>::Inst()->Play(Sound::format_end);
}

void CFormatProcedure::OnFormatFailure()
{
    Log()->Print("%sOnFormatFailure()\n", _kind.tag);
    _succeeded = false;
    ShowProcess(_kind.failure);
}

void CFormatProcedure::OnFormatProcedureEnds()
{
    // The window's own menu gets it back; a copy that asked for the format starts after a success.
    WND::ID target = _caller == _kind.ownMenu || !_succeeded ? _caller : WND::COPY_PROCEDURE;
    Log()->Print("%sOnFormatProcedureEnds() - %d\n", _kind.tag, target);
    SendMessage(_wnd, WM::CLOSE, target, target == WND::COPY_PROCEDURE ? _caller : _wnd);
}

void CFormatProcedure::OnClose(ipc_msg_t& msg)
{
    // Let go: its medium holds it.
    if (!_worker.Join()) {
        Log()->Print("%sthe format worker waits for the medium: let go\n", _kind.tag);
        // Marks failure before the base close, so _succeeded is false and the failure text is set.
        OnFormatFailure();
    }
    MessageHandler::OnClose(msg);
    Singleton<Sound>::Inst()->Play(Sound::button);
}

void CFormatProcedure::ShowProcess(STR::ID text)
{
    static_cast<obj_text*>(menus::Child(*this, TXT_PROCESS, "process != nullptr"))->text_id = text;
    SendMessage(_wnd, WM::PAINT, 0, 0);
}

} // namespace vk
