#pragma once
// Formats a backup medium on a worker thread and shows how it went. The worker
// only formats and posts, each report until the bus takes it; the window
// closes back to its caller, or on to the copy that asked for the format.
// Closed from outside while a medium that does not answer holds the format,
// it waits for the worker a bound at most and the format counts as failed;
// until that worker has ended, the next format fails at once.

#include "dashrec/core/StorageMedium.h"
#include "dashrec/menus/MediumWorker.h"
#include "dashrec/ui/MessageHandler.h"

namespace vk {

class CFormatProcedure : public MessageHandler {
public:
    struct Kind {
        const char* tag;
        // The window whose own menu entry opens this format; it gets the window back.
        WND::ID ownMenu;
        STR::ID formatting;
        STR::ID done;
        STR::ID failure;
        BackupMedium* (*medium)();
    };

    explicit CFormatProcedure(WND::ID wnd);
    ~CFormatProcedure() override;

    void OnMessage(ipc_msg_t& msg) override;
    void OnInit(ipc_msg_t& msg) override;
    void OnClose(ipc_msg_t& msg) override;
    void OnButton(ipc_msg_t&) override {}

protected:
    CFormatProcedure(WND::ID wnd, const Kind& kind);

private:
    static const int PAUSE_BEFORE_CLOSE = 2;

    static void Worker(const Kind& kind, MediumWorker::Job& job, bool blocked);
    void OnFormatBegins();
    void OnFormatEnds();
    void OnFormatFailure();
    void OnFormatProcedureEnds();
    void ShowProcess(STR::ID text);

    const Kind& _kind;
    const int TXT_PROCESS = 1000;
    bool _succeeded = false;
    MediumWorker _worker;
};

class CUSBFormatProcedure : public CFormatProcedure {
public:
    explicit CUSBFormatProcedure(WND::ID wnd);
};

} // namespace vk
