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
#include <cerrno>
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
    ASSERT_EQ(Shell("rm -f /tmp/sd.img && " + CardTool() + " make /tmp/sd.img 8192"), 0) << testsupport::kFault;
    ASSERT_EQ(Shell(CardTool() + " attach sd /tmp/sd.img"), 0) << testsupport::kFault;
    if (!layout.empty()) {
        ASSERT_EQ(Shell(std::string(CARDFORM) + " /dev/mmcblk1 " + layout + " > /tmp/cardform.txt"), 0)
            << testsupport::kFault;
    }
}

void RemoveCard()
{
    ASSERT_EQ(Shell(CardTool() + " detach sd"), 0) << testsupport::kFault;
}

void MountCard()
{
    ASSERT_EQ(Shell("mkdir -p /mnt/extsd && mount /dev/mmcblk1p1 /mnt/extsd/"), 0) << testsupport::kFault;
}

void PrepareStartUp()
{
    ASSERT_TRUE(board::LayOutSysfs()) << testsupport::kFault;
    Shell("mkdir -p /mnt/extsd /data/app");
    testsupport::UseReplayEncoding();
    ASSERT_EQ(chdir(testsupport::Binary().c_str()), 0) << testsupport::kFault;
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

namespace {

const char CHILD_LOG[] = "/tmp/child.log";

std::string LastLines(const std::string& log, size_t count)
{
    size_t at = log.size();
    for (size_t n = 0; n <= count; ++n) {
        if (at == 0 || (at = log.rfind('\n', at - 1)) == std::string::npos)
            return log;
    }
    return log.substr(at + 1);
}

// Whether the child ended within `timeoutMs`; it is killed otherwise.
bool Ended(pid_t child, int& status, int timeoutMs)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > end) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

} // namespace

int RunInChild(const std::function<void()>& body, const std::function<void()>& beside, int timeoutMs)
{
    // The board's console: a line that stays open and silent, so the
    // console's thread runs for as long as the program, as it does there.
    int console[2];
    if (pipe(console) != 0) {
        ADD_FAILURE() << "no pipe for the child's console: " << std::strerror(errno);
        return -1;
    }
    std::fflush(nullptr);
    pid_t child = fork();
    if (child == 0) {
        // A sanitizer reports on standard error: the log holds both.
        if (std::freopen(CHILD_LOG, "w", stdout) == nullptr || dup2(STDOUT_FILENO, STDERR_FILENO) < 0
            || dup2(console[0], STDIN_FILENO) < 0)
            _exit(98);
        close(console[0]);
        close(console[1]);
        body();
        // The body was to end the program itself. Otherwise the board's power
        // is cut: the child ends as at once, without the C library's (or a
        // sanitizer's) end of process, with threads of the program running.
        std::fflush(nullptr);
        syscall(SYS_exit_group, 99);
    }
    close(console[0]);
    if (beside)
        beside();
    int status = 0;
    int bound = testsupport::HangBound(timeoutMs);
    bool ended = Ended(child, status, bound);
    close(console[1]);
    std::string fault;
    if (!ended)
        fault = "did not end within " + std::to_string(bound) + " ms";
    else if (WIFSIGNALED(status))
        fault = "ended on signal " + std::to_string(WTERMSIG(status)) + " (" + strsignal(WTERMSIG(status)) + ")";
    std::string log = ReadFile(CHILD_LOG);
    std::string report = testsupport::FaultReportIn(log);
    // A failed assertion ends the program with status 0, as on the board.
    if (fault.empty() && !report.empty())
        fault = "reported a fault";
    if (fault.empty())
        return WEXITSTATUS(status);
    // A hang, a crash or a fault's report is never a time bound missed: the
    // test command reads the mark and does not run the case again.
    ADD_FAILURE() << testsupport::kFault << "the child " << fault << "; its log (" << CHILD_LOG << "):\n"
                  << (report.empty() ? LastLines(log, 10) : report);
    return -1;
}

} // namespace runmode
