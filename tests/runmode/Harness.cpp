#include "tests/runmode/Harness.h"

#include "dashrec/core/MessageQueue.h"
#include "dashrec/core/Pref.h"
#include "dashrec/core/SDDebug.h"
#include "dashrec/core/Sound.h"
#include "dashrec/devices/Eeprom.h"
#include "dashrec/ui/UITimer.h"
#include "host/board/Sysfs.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace runmode {

using vk::Singleton;

long long Armed(vk::TIMER::ID id)
{
    return Singleton<vk::UITimer>::Inst()->Remaining(vk::WND::CMAIN_DVR, id);
}

ipc_msg_t Message(int wnd, int cmd, int param1, int param2)
{
    ipc_msg_t msg {};
    msg.wnd = wnd;
    msg.cmd = cmd;
    msg.param1 = param1;
    msg.param2 = param2;
    return msg;
}

void FireTimer(vk::TIMER::ID id)
{
    ipc_msg_t msg = Message(vk::WND::CMAIN_DVR, vk::WM::TIMER, id);
    Singleton<vk::CMainDvr>::Inst()->OnTimer(msg);
}

void InsertCard(const std::string& layout)
{
    ASSERT_EQ(Shell("rm -f /tmp/sd.img && " + CardTool() + " make /tmp/sd.img 8192"), 0);
    ASSERT_EQ(Shell(CardTool() + " attach sd /tmp/sd.img"), 0);
    if (!layout.empty()) {
        ASSERT_EQ(Shell(std::string(CARDFORM) + " /dev/mmcblk1 " + layout + " > /tmp/cardform.txt"), 0);
    }
}

void RemoveCard()
{
    ASSERT_EQ(Shell(CardTool() + " detach sd"), 0);
}

void MountCard()
{
    ASSERT_EQ(Shell("mkdir -p /mnt/extsd && mount /dev/mmcblk1p1 /mnt/extsd/"), 0);
}

void PrepareStartUp()
{
    ASSERT_TRUE(board::LayOutSysfs());
    Shell("mkdir -p /mnt/extsd /data/app");
    testsupport::UseReplayEncoding();
    ASSERT_EQ(chdir(testsupport::Binary().c_str()), 0);
    Singleton<vk::SDDebug>::Inst()->Init();
    Singleton<vk::Pref>::Inst()->SetStore(Singleton<vk::Eeprom>::Inst());
    Singleton<vk::Pref>::Inst()->Init();
    Singleton<vk::Sound>::Inst()->Init();
}

void PrepareBoard()
{
    PrepareStartUp();
    Singleton<vk::Pref>::Inst()->SetSdCardRecording();
}

vk::CMainDvr* InitializeRecorder()
{
    vk::CMainDvr* dvr = Singleton<vk::CMainDvr>::Inst();
    dvr->Initialize(true);
    Drain();
    return dvr;
}

bool WaitForMcuLine()
{
    return WaitFor([] {
        struct stat info {};
        return stat("/dev/ttyS1", &info) == 0 && S_ISCHR(info.st_mode);
    }, 5000);
}

void RunUntilExit(vk::CMainDvr* dvr, const std::function<bool()>& ready)
{
    std::atomic<bool> ended { false };
    std::thread exit([&ended, &ready] {
        WaitFor(ready, 10000);
        while (!ended) {
            vk::UIQueue::Inst()->SendMessage(vk::WND::CMAIN_DVR, vk::WM::EXIT, 0, 0);
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
    });
    dvr->Start();
    ended = true;
    exit.join();
}

int RunInChild(const std::function<void()>& body, const std::function<void()>& beside, int timeoutMs)
{
    std::fflush(nullptr);
    pid_t child = fork();
    if (child == 0) {
        if (std::freopen("/tmp/child.log", "w", stdout) == nullptr)
            _exit(98);
        body();
        // The body was to end the program itself. Otherwise the board's power
        // is cut: the child ends as at once, without the C library's (or a
        // sanitizer's) end of process, with threads of the program running.
        std::fflush(nullptr);
        syscall(SYS_exit_group, 99);
    }
    if (beside)
        beside();
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    int status = 0;
    while (waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > end) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            // A hang, as a crash below, is a fault, never a time bound missed:
            // the test command reads the mark and does not run the case again.
            ADD_FAILURE() << "FAULT: the child did not end within " << timeoutMs << " ms";
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (WIFSIGNALED(status)) {
        ADD_FAILURE() << "FAULT: the child ended on signal " << WTERMSIG(status) << " (" << strsignal(WTERMSIG(status))
                      << ")";
        return -1;
    }
    return WEXITSTATUS(status);
}

} // namespace runmode
