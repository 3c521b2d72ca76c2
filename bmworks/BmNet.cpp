/*
 * A TCP command server for one phone at a time, run on two threads. The listen thread binds and
 * accepts, and each new connection replaces the current client. The client thread reads one
 * brace-framed command at a time while holding bmNetMutex. It dispatches by exact name to
 * COMMANDS, then to pages, then to file lists, and answers in the same "{...}" framing. Card work
 * runs through BmCardCall with a wait that gives up when the phone is replaced or the server
 * stops. Either an idle limit or Stop clears mIsRunning, which ends both threads.
 */
#include "bmworks/BmNet.h"

#include "bmworks/BmClock.h"
#include "bmworks/BmLog.h"
#include "bmworks/BmRtsp.h"
#include "bmworks/bmworks.h"
#include "cardform/Cardform.h"
#include "common/Calendar.h"
#include "common/CommaList.h"
#include "common/ThreadName.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <thread>
#include <vector>

namespace {

// Guards the client socket and the processing of one command.
std::mutex bmNetMutex;

// Bounds every wait, so loops notice mIsRunning, mCloseRequested or a new client within 200 ms.
constexpr int POLL_MS = 200;
// A phone that takes no bytes for this long is gone; its transfer fails.
constexpr int SEND_TIMEOUT_SEC = 10;
// A backup card's format or a recording's copy to it takes as long as the
// card's work: only a new phone or the server's stop ends the wait for it.
constexpr int WHOLE_CARD_WORK_MS = std::numeric_limits<int>::max();

void Sleep(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Prints the formatted text between two rules of '=' of the given width; the attribute lets the
// compiler check the arguments against the format.
void LogFramed(int width, const char* format, ...) __attribute__((format(printf, 2, 3)));
void LogFramed(int width, const char* format, ...)
{
    BmPrintRule('=', width);
    va_list args;
    va_start(args, format);
    vprintf(format, args);
    va_end(args);
    BmPrintRule('=', width);
}

// 1 readable (or closed), 0 timed out, -1 error. poll, not select: no limit on
// the descriptor's number in a process that opens many.
int WaitReadable(int fd, int timeoutMs)
{
    // A negative descriptor, as OpenListenSocket returns once stopped, counts as an error without
    // calling poll.
    if (fd < 0)
        return -1;
    pollfd wait{fd, POLLIN, 0};
    int ready = poll(&wait, 1, timeoutMs);
    // An interrupted poll reads as a timeout, so callers simply loop and wait again.
    if (ready < 0 && errno == EINTR)
        return 0;
    // poll reports a descriptor that is not open as ready with POLLNVAL; treating it as an error
    // keeps the caller from reading it.
    if (ready > 0 && (wait.revents & POLLNVAL))
        return -1;
    return ready < 0 ? -1 : (ready > 0 ? 1 : 0);
}

// Writes every byte (a short write is continued); never raises SIGPIPE.
bool SendAll(int fd, const char* data, size_t length)
{
    while (length > 0) {
        ssize_t sent = send(fd, data, length, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        // A zero-byte send would loop forever, and the send timeout set in AcceptClient surfaces
        // here as -1, so both end the write as a failure.
        if (sent <= 0)
            return false;
        data += sent;
        length -= static_cast<size_t>(sent);
    }
    return true;
}

// Reads the socket's pending error; logs with the caller's texts when there is one.
bool SocketFault(int fd, const char* readFailedFormat, const char* pendingFormat, int rule)
{
    int error = 0;
    socklen_t length = sizeof(error);
    // SO_ERROR returns the socket's pending error and clears it.
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) < 0) {
        const char* text = strerror(errno);
        // A rule of 0 prints the text plainly; any other width frames it.
        rule ? LogFramed(rule, readFailedFormat, text) : (void)printf(readFailedFormat, text);
        return true;
    }
    if (error != 0) {
        const char* text = strerror(error);
        rule ? LogFramed(rule, pendingFormat, text) : (void)printf(pendingFormat, text);
        return true;
    }
    return false;
}

bool IsCameraLetter(char c)
{
    return c == Cardform::CAMERA_LETTERS[Front] || c == Cardform::CAMERA_LETTERS[Rear];
}

struct FileList {
    const char* name;
    CameraPosition camera;
    RecordType type;
    bool parking;
};

// Maps each list command to the camera, record type and parking flag handed to FilelistCallback;
// the "p" names ask for Normal or Event lists with parking set.
const FileList FILE_LISTS[] = {
    {"normal_flist", Front, Normal, false},
    {"normal_rlist", Rear, Normal, false},
    {"event_flist", Front, Event, false},
    {"event_rlist", Rear, Event, false},
    {"manual_flist", Front, Manual, false},
    {"manual_rlist", Rear, Manual, false},
    {"parking_flist", Front, Parking, true},
    {"parking_rlist", Rear, Parking, true},
    {"pnormal_flist", Front, Normal, true},
    {"pnormal_rlist", Rear, Normal, true},
    {"pevent_flist", Front, Event, true},
    {"pevent_rlist", Rear, Event, true},
};

struct Page {
    const char* name;
    bool stopsLive;
};

// A page with stopsLive set ends any running live stream before PageCallback is told of it.
const Page PAGES[] = {
    {"page_main", true},
    {"page_live", false},
    {"page_sd", false},
    {"page_config", false},
    {"page_wifi", true},
    {"page_copy", true},
};

// Linear search by exact name over any row type with a `name` member; nullptr when no row matches.
template <typename Row, size_t N>
const Row* FindByName(const Row (&rows)[N], const std::string& name)
{
    for (const auto& row : rows) {
        if (name == row.name)
            return &row;
    }
    return nullptr;
}

bool InRange(int value, int low, int high)
{
    return value >= low && value <= high;
}

// The clock keeps the year in two digits after 2000.
bool IsValidTime(const int (&v)[6])
{
    // The && chain short-circuits, so calendar::DaysInMonth is only asked about a year and month
    // already in range.
    return InRange(v[0], 2000, 2099) && InRange(v[1], 1, 12) && InRange(v[2], 1, calendar::DaysInMonth(v[0], v[1]))
        && InRange(v[3], 0, 23) && InRange(v[4], 0, 59) && InRange(v[5], 0, 59);
}

// These two wrappers become mLive's start and stop, forwarding to the engine singleton.
void EngineStartRtspLive(CameraPosition camera)
{
    BmWorks::Inst()->StartRtspLive(camera);
}

void EngineStopRtspLive(CameraPosition camera)
{
    BmWorks::Inst()->StopRtspLive(camera);
}

// Indexed by CameraPosition; used only in the live-stream log lines.
const char* const CAMERA_NAMES[MaxCam] = {"Front", "Rear"};

} // namespace

// Searched first by ServeCommand; each handler gets the command's name and parameter text and
// returns whether the client stays connected.
const BmNet::Command BmNet::COMMANDS[] = {
    {"get_file", &BmNet::OnGetFile},
    {"delete_file", &BmNet::OnDeleteFile},
    {"get_config", &BmNet::OnGetConfig},
    {"set_config", &BmNet::OnSetConfig},
    {"get_wifi", &BmNet::OnGetWifi},
    {"set_wifi", &BmNet::OnSetWifi},
    {"rtsp_front", &BmNet::OnRtspFront},
    {"rtsp_rear", &BmNet::OnRtspRear},
    {"close", &BmNet::OnClose},
    {"set_time", &BmNet::OnSetTime},
    {"get_version", &BmNet::OnGetVersion},
    {"sd_format", &BmNet::OnSDFormat},
    {"sd_free_space", &BmNet::OnSDFreeSpace},
    {"sd_copy", &BmNet::OnSDCopy},
};

// The send buffer is shared, so a read still held on the card thread can keep its buffer alive;
// the receive buffer is owned here and freed in the destructor.
BmNet::BmNet()
    : mNetBuffSend(new char[NETBUFFRECV_SIZE])
    , mNetBuffRecv(new char[NETBUFFRECV_SIZE])
    , mLive{EngineStartRtspLive, EngineStopRtspLive}
{
}

BmNet::~BmNet()
{
    // Stopping first joins both threads, so neither can still be using the receive buffer when it
    // is freed.
    Stop();
    delete[] mNetBuffRecv;
}

int BmNet::Start(int port)
{
    // A second Start first ends the running server; all state is set before either thread exists,
    // since both read it at once.
    Stop();
    mPort = port;
    mIsRunning = true;
    mCloseRequested = false;
    mClientFd = -1;
    mLastCmdTimeSec = BmClock::Inst()->Sec();
    // Captureless lambdas convert to the plain function pointers pthread_create takes.
    auto listen = [](void* self) -> void* {
        NameThisThread("BmNetListen");
        static_cast<BmNet*>(self)->ListenTask();
        return nullptr;
    };
    auto client = [](void* self) -> void* {
        NameThisThread("BmNetClient");
        static_cast<BmNet*>(self)->ClientTask();
        return nullptr;
    };
    int ret = pthread_create(&mListenTaskId, nullptr, listen, this);
    mListenStarted = ret == 0;
    if (ret != 0)
        printf("\033[0;32;31m ERROR! [FUN]%s [LINE]%d  Create ListenTask fail! ret:%d\n\033[0m", __func__, __LINE__, ret);
    ret = pthread_create(&mClientTaskId, nullptr, client, this);
    mClientStarted = ret == 0;
    if (ret != 0)
        printf("\033[0;32;31m ERROR! [FUN]%s [LINE]%d  Create ClientTask fail! ret:%d\n\033[0m", __func__, __LINE__, ret);
    // Success depends only on the client thread; a listen thread that failed to start is logged
    // and nothing more.
    return mClientStarted ? 1 : 0;
}

void BmNet::Stop()
{
    if (mIsRunning) {
        // RecvCommand sends {close} at its next idle wait; the 500 ms sleep covers more than two
        // 200 ms poll rounds, so the phone has a chance to get it.
        mCloseRequested = true;
        Sleep(500);
        // Clearing the flag under mFdMutex before notifying means ClientTask's wait_for predicate
        // cannot miss the change.
        std::lock_guard<std::mutex> fdLock(mFdMutex);
        mIsRunning = false;
        mClientArrived.notify_all();
    }
    // Joins even when not running, which reaps threads that already ended on their own, such as
    // after the idle limit.
    JoinThreads();
}

void BmNet::JoinThreads()
{
    pthread_t self = pthread_self();
    // A callback on one of the server's own threads may call Stop; that thread cannot join itself,
    // so it returns and leaves the started flags set.
    bool onOwnThread = (mListenStarted && pthread_equal(self, mListenTaskId))
        || (mClientStarted && pthread_equal(self, mClientTaskId));
    if (onOwnThread)
        return;
    if (mListenStarted)
        pthread_join(mListenTaskId, nullptr);
    if (mClientStarted)
        pthread_join(mClientTaskId, nullptr);
    mListenStarted = mClientStarted = false;
}

bool BmNet::IsTimeout() const
{
    // Idle time runs from the last command or the last client's arrival, both of which set
    // mLastCmdTimeSec.
    return BmClock::Inst()->Sec() > mLastCmdTimeSec + mTiming.idleLimitSec;
}

void BmNet::ListenTask()
{
    // Waits up to startDelayMs in 100 ms steps and leaves early if stopped meanwhile.
    for (int waited = 0; waited < mTiming.startDelayMs && mIsRunning; waited += 100)
        Sleep(100);
    if (!mIsRunning) {
        LogFramed(55, "       BmNet::ListenTask() Exit - wifi not ready\n");
        return;
    }
    int listenFd = OpenListenSocket();
    // listenFd is -1 only when the server stopped during the bind retries; then listen is skipped
    // and the loop below does not run.
    if (listenFd >= 0 && listen(listenFd, 5) < 0) {
        printf("     BmNet::ListenTask : Can't listening connect.\n");
        close(listenFd);
        return;
    }
    memset(mNetBuffSend.get(), 0, NETBUFFRECV_SIZE);
    memset(mNetBuffRecv, 0, NETBUFFRECV_SIZE);
    while (mIsRunning) {
        int ready = WaitReadable(listenFd, POLL_MS);
        // On a poll error, a pause keeps the loop from spinning.
        if (ready < 0)
            Sleep(POLL_MS);
        else if (ready > 0)
            AcceptClient(listenFd);
    }
    // Captured before the client is dropped, so DisconnectCallback learns whether the idle limit
    // ended the server rather than Stop.
    bool timedOut = IsTimeout();
    DeleteClient(mClientFd);
    if (DisconnectCallback)
        DisconnectCallback(timedOut);
    if (listenFd >= 0)
        close(listenFd);
    printf("               BmNet::ListenTask() Exit\n");
}

// Retries until the port is ours or the server stops (-1 then).
int BmNet::OpenListenSocket()
{
    while (mIsRunning) {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            printf("    BmNet::ListenTask : Can't open stream socket\n");
            Sleep(1000);
            continue;
        }
        int on = 1;
        // Lets a restarted server bind the port again while old connections on it are still
        // closing.
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        address.sin_port = htons(static_cast<uint16_t>(mPort));
        if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0)
            return fd;
        printf("      BmNet::ListenTask : Can't bind local address.\n");
        close(fd);
        Sleep(1000);
    }
    return -1;
}

// A new connection always replaces the current client.
void BmNet::AcceptClient(int listenFd)
{
    sockaddr_in peer{};
    socklen_t length = sizeof(peer);
    int fd = accept4(listenFd, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
    if (fd < 0) {
        printf("BmNet::ListenTask: accept failed.\n");
        return;
    }
    char address[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &peer.sin_addr, address, sizeof(address));
    printf("     BmNet::ListenTask : %s client connected.\n", address);
    // With this timeout, a send that blocks for 10 s fails, and so does the file transfer.
    timeval sendTimeout{SEND_TIMEOUT_SEC, 0};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &sendTimeout, sizeof(sendTimeout));
    // Order matters. The kick shuts down the old socket, so the client thread leaves its recv or
    // transfer and releases bmNetMutex. DeleteClient and NewClient both take that lock, and
    // without the kick they would wait out a whole transfer.
    KickClient();
    DeleteClient(mClientFd);
    NewClient(fd);
    printf("     BmNet::ListenTask : %s client created.\n", address);
}

// Wakes the client thread out of its wait or transfer so that it lets go of the lock.
void BmNet::KickClient()
{
    // shutdown rather than close leaves the descriptor number held until DeleteClient closes it;
    // mKicked also makes pending OnCard waits give up.
    std::lock_guard<std::mutex> fd(mFdMutex);
    mKicked = true;
    if (mClientFd >= 0)
        shutdown(mClientFd, SHUT_RDWR);
}

void BmNet::NewClient(int fd)
{
    // Takes bmNetMutex before mFdMutex, the same order DeleteClient uses, so the two cannot
    // deadlock each other.
    std::lock_guard<std::mutex> lock(bmNetMutex);
    mLastCmdTimeSec = BmClock::Inst()->Sec();
    // Bytes read ahead from the previous client are discarded, so they cannot start this client's
    // first command.
    mReadAheadPos = mReadAheadLen = 0;
    std::lock_guard<std::mutex> fdLock(mFdMutex);
    mClientFd = fd;
    // Cleared only once the new descriptor is in place, so card waits for the new phone are not
    // cut short.
    mKicked = false;
    mClientArrived.notify_all();
}

// Drops the client only while `fd` is still the current one: a client that
// replaced it in the meantime keeps its socket and its live streams.
void BmNet::DeleteClient(int fd)
{
    std::lock_guard<std::mutex> lock(bmNetMutex);
    // Nothing to do for -1 or for a descriptor that a newer client has already replaced.
    if (fd < 0 || fd != mClientFd)
        return;
    {
        // Closing under mFdMutex keeps KickClient from shutting down a descriptor number that was
        // closed and reused in between.
        std::lock_guard<std::mutex> fdLock(mFdMutex);
        close(fd);
        mClientFd = -1;
    }
    printf("                 BmNet::DeleteClient\n");
    if (CloseCallback)
        CloseCallback();
    StopLiveStreams("            BmNet::StopRtspLive(%s) Closed\n");
}

void BmNet::StopLiveStreams(const char* logFormat)
{
    for (int camera = Front; camera < MaxCam; ++camera) {
        auto position = static_cast<CameraPosition>(camera);
        // exchange(false) stops each running stream exactly once, even when DeleteClient and a
        // page command both try; cameras not streaming are skipped.
        if (!LiveFlag(position).exchange(false))
            continue;
        // A null format stops silently, as page changes do.
        if (logFormat)
            printf(logFormat, CAMERA_NAMES[camera]);
        mLive.stop(position);
    }
}

std::atomic<bool>& BmNet::LiveFlag(CameraPosition camera)
{
    // Any camera other than Front maps to the rear flag.
    return camera == Front ? mRtspFrontRunning : mRtspRearRunning;
}

void BmNet::ClientTask()
{
    while (mIsRunning) {
        int served = -1;
        bool keep = true;
        {
            // One whole command is served while this lock is held, which is why a replacing client
            // must first kick this thread out of its socket wait.
            std::lock_guard<std::mutex> lock(bmNetMutex);
            served = mClientFd;
            if (served >= 0)
                keep = ProcessCommunication(served);
        }
        // If the phone was replaced meanwhile, DeleteClient ignores the stale descriptor.
        if (!keep)
            DeleteClient(served);
        // While a client is connected, the thread goes straight on to its next command; the idle
        // check and the wait below only run without one.
        if (served >= 0)
            continue;
        // With no client for longer than the idle limit, the server stops, and ListenTask then
        // sees mIsRunning false and ends.
        if (IsTimeout()) {
            printf("      BmNet::ClientTask() connection time over.\n");
            mIsRunning = false;
        } else {
            std::unique_lock<std::mutex> wait(mFdMutex);
            // The predicate guards against spurious wakeups, and the 200 ms cap brings the idle
            // check round again.
            mClientArrived.wait_for(wait, std::chrono::milliseconds(POLL_MS), [this] { return mClientFd >= 0 || !mIsRunning; });
        }
    }
    printf("               BmNet::ClientTask() Exit\n");
}

bool BmNet::ProcessCommunication(int fd)
{
    // A read error, a closed peer, an over-long frame or a stop all drop the client.
    if (!RecvCommand(fd)) {
        LogFramed(55, "   BmNet::ProcessCommunication() RecvCommand() error.\n");
        return false;
    }
    return ServeCommand(mNetBuffRecv);
}

bool BmNet::ServeCommand(const std::string& text)
{
    // Splits at the first comma: "set_time,2024,1,2,3,4,5" gives name "set_time" and param
    // "2024,1,2,3,4,5", while "close" gives param "".
    size_t comma = text.find(',');
    std::string name = text.substr(0, comma);
    std::string param = comma == std::string::npos ? "" : text.substr(comma + 1);
    if (comma == std::string::npos)
        LogFramed(55, " BmNet:Receive... {%s}\n", name.c_str());
    else
        LogFramed(55, " BmNet:Receive... {%s,%s}\n", name.c_str(), (mLogMask ? mLogMask(param) : param).c_str());
    // Every framed command, even an unknown one, restarts the idle clock.
    mLastCmdTimeSec = BmClock::Inst()->Sec();

    // Commands win over pages, and pages over file lists; an unknown name is answered and the
    // client is kept.
    for (const auto& command : COMMANDS) {
        if (name == command.name)
            return (this->*command.handler)(name, param);
    }
    if (FindByName(PAGES, name))
        return OnPage(name, param);
    if (FindByName(FILE_LISTS, name))
        return OnFileList(name, param);
    printf("          BmNet:Unknown command %s\n", name.c_str());
    SendCommand(mClientFd, "unknown_command," + name);
    return true;
}

// One command, from its "{" to its "}", into the receive buffer (NUL-terminated).
bool BmNet::RecvCommand(int fd)
{
    // Each call starts a fresh frame; bytes after a "}" stay in mReadAhead and begin the next
    // call.
    mFrameBegun = false;
    mNetBuffRecv[0] = '\0';
    bool complete = false;
    bool failed = false;
    while (mIsRunning && !complete && !failed) {
        if (mReadAheadPos == mReadAheadLen) {
            // Between replies, so that {close} never lands inside a file transfer.
            if (mCloseRequested.exchange(false))
                SendCommand(fd, "close");
            int ready = WaitReadable(fd, POLL_MS);
            if (ready < 0) {
                printf("          BmNet::RecvCommand() select() error.\n");
                break;
            }
            if (ready == 0) {
                // A poll timeout before the idle limit just waits again.
                if (!IsTimeout())
                    continue;
                // At the idle limit the phone is told {close} and given 500 ms, and then the whole
                // server stops.
                SendCommand(fd, "close");
                printf("      BmNet::RecvCommand() connection time over.\n");
                Sleep(500);
                mIsRunning = false;
                break;
            }
            // recv returning 0 means the phone closed the connection.
            ssize_t got = recv(fd, mReadAhead, sizeof(mReadAhead), 0);
            if (got <= 0) {
                printf("      BmNet::RecvCommand() read error = %d.\n", got < 0 ? errno : 0);
                break;
            }
            mReadAheadPos = 0;
            mReadAheadLen = static_cast<size_t>(got);
        }
        complete = FrameByte(mReadAhead[mReadAheadPos++], failed);
    }
    return complete;
}

// The text so far stays NUL-terminated, whatever ends it.
bool BmNet::FrameByte(char byte, bool& failed)
{
    // Bytes before "{" are dropped: "xx{get_version}" yields "get_version".
    if (!mFrameBegun) {
        mFrameBegun = byte == '{';
        mFrameLength = 0;
    } else if (byte == '}') {
        mFrameBegun = false;
        return true;
    } else if (mFrameLength == NETBUFFRECV_SIZE - 1) {
        printf("      BmNet::RecvCommand() command length error. len=%zu\n", mFrameLength);
        mFrameBegun = false;
        failed = true;
    } else {
        mNetBuffRecv[mFrameLength++] = byte;
    }
    mNetBuffRecv[mFrameLength] = '\0';
    return false;
}

void BmNet::SendCommand(int fd, const std::string& text)
{
    // A socket with a pending error gets no reply; the broken connection then shows at the next
    // recv.
    if (SocketFault(fd, " getsockopt() error ...%s\n", " Socket error ...%s\n", 59))
        return;
    std::string reply = "{" + text + "}";
    SendAll(fd, reply.data(), reply.size());
}

// A card that does not answer fails the command: {get_file,0} and the
// phone dropped when its size did not come, the transfer cut when a chunk did not.
bool BmNet::OnGetFile(const std::string&, const std::string& param)
{
    // RecordingPath returns empty for anything that is not a recording name, so no arbitrary path
    // reaches the card.
    std::string path = RecordingPath(param);
    if (path.empty())
        printf("    BmNet:Unknown fileName %s\n", param.c_str());
    // The size lives in shared memory, so a call still held on the card thread writes into storage
    // it co-owns rather than this stack frame.
    auto size = std::make_shared<uint64_t>(0);
    auto status = [path, size] { *size = GetFileSize(path); };
    // An invalid name skips the card: it is answered as 0, and the false return below drops the
    // client.
    bool answered = path.empty() || OnCard(BmCardCall::Recording, status, mTiming.cardWaitMs);
    if (!answered)
        printf("    BmNet:%s... the card does not answer\n", param.c_str());
    // The size goes out before any bytes, and 0 stands for a missing, unreadable, unanswered or
    // empty file.
    SendCommand(mClientFd, "get_file," + std::to_string(answered ? *size : 0));
    if (path.empty() || !answered)
        return false;
    // An existing empty file is announced as 0 with nothing following, and the client stays
    // connected.
    if (*size == 0)
        return true;
    // A short transfer drops the client, since the phone would otherwise wait for bytes that never
    // come.
    bool sent = SendFile(mClientFd, path, *size);
    printf(sent ? "    BmNet:%s... sended successfully\n" : "    BmNet:%s... send failed\n", param.c_str());
    return sent;
}

namespace {

// A file opened on the card; closed by whoever lets it go last, the card's
// thread when a call on it was held.
struct CardFile {
    int fd = -1;
    // Whichever holder releases the file last closes it, be that this thread or the card thread
    // after a held call.
    ~CardFile() { Close(); }
    void Close()
    {
        if (fd >= 0)
            close(fd);
        fd = -1;
    }
};

} // namespace

// Exactly `size` bytes or a failure: a file that grew meanwhile is cut at the announced size.
bool BmNet::SendFile(int fd, const std::string& path, uint64_t size)
{
    auto file = std::make_shared<CardFile>();
    auto open = [file, path] { file->fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC); };
    // The file is opened on the card's thread, like every other access to the recording medium
    // here.
    if (!OnCard(BmCardCall::Recording, open, mTiming.cardWaitMs) || file->fd < 0)
        return false;
    // The read lambda holds its own reference, so a read still held after the wait ends keeps
    // writing into a buffer that stays alive.
    std::shared_ptr<char[]> buffer = mNetBuffSend;
    uint64_t sent = 0;
    bool answered = true;
    while (sent < size && mIsRunning) {
        // Each chunk is the smaller of the buffer and the bytes still announced; with 10 bytes
        // left, want is 10 however large the file has grown.
        size_t want = static_cast<size_t>(std::min<uint64_t>(NETBUFFRECV_SIZE, size - sent));
        auto got = std::make_shared<ssize_t>(0);
        answered = OnCard(BmCardCall::Recording, [file, buffer, want, got] {
            do
                *got = read(file->fd, buffer.get(), want);
            while (*got < 0 && errno == EINTR);
        }, mTiming.cardWaitMs);
        // A read returning 0 because the file shrank, or a read error, ends the loop, and sent
        // then falls short of size.
        if (!answered || *got <= 0)
            break;
        // A rule of 0 logs these faults without a frame.
        if (SocketFault(fd, " BmNet:SendFile...getsockopt() error ...%s\n", " BmNet:SendFile...Socket error ...%s\n", 0))
            break;
        if (!SendAll(fd, buffer.get(), static_cast<size_t>(*got)))
            break;
        sent += static_cast<uint64_t>(*got);
    }
    // Closes on the card thread only when the last call ended there; a held read keeps `file`, and
    // its last release closes it.
    if (answered)
        OnCard(BmCardCall::Recording, [file] { file->Close(); }, mTiming.cardWaitMs);
    else
        mNetBuffSend.reset(new char[NETBUFFRECV_SIZE]); // the held read keeps the old one
    return sent == size;
}

// Whether `call` ended: false when the card held it, still holds an earlier
// call, or the phone was replaced or the server stopped meanwhile.
bool BmNet::OnCard(BmCardCall::Medium medium, std::function<void()> call, int waitMs)
{
    // The wait is abandoned once the server stops or a new phone kicks this one.
    return BmCardCall::Run(medium, std::move(call), waitMs, [this] { return !mIsRunning || mKicked; });
}

bool BmNet::OnRecordingCard(std::function<void()> call)
{
    return OnCard(BmCardCall::Recording, std::move(call), mTiming.cardWaitMs);
}

uint64_t BmNet::GetFileSize(const std::string& path)
{
    struct stat status;
    // A missing path or a non-regular file reads as size 0, the same as an empty file.
    if (stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode))
        return 0;
    return static_cast<uint64_t>(status.st_size);
}

bool BmNet::IsRecordingName(const std::string& name)
{
    // PREFIX yymmdd-hhmmss F|R .MP4
    static const char PATTERN[] = "PPPP999999-999999C.MP4";
    // The first four characters are checked only through Cardform::FolderOfName. From index 4 on,
    // '9' takes any digit, 'C' a camera letter, and every other character must match exactly, for
    // 22 characters in all.
    if (name.size() != sizeof(PATTERN) - 1 || Cardform::FolderOfName(name.c_str()) == nullptr)
        return false;
    for (size_t i = 4; i < name.size(); ++i) {
        char want = PATTERN[i];
        char got = name[i];
        bool ok = want == '9' ? (got >= '0' && got <= '9') : want == 'C' ? IsCameraLetter(got) : got == want;
        if (!ok)
            return false;
    }
    return true;
}

std::string BmNet::RecordingPath(const std::string& name)
{
    if (!IsRecordingName(name))
        return "";
    // The path is the folder for the name's prefix, "/", then the name, placed on the recording
    // medium by Cardform.
    return Cardform::OnRecordingMedium(std::string(Cardform::FolderOfName(name.c_str())->name) + "/" + name);
}

// Answered once the recordings are gone: a phone told so lists them no more.
bool BmNet::OnDeleteFile(const std::string& name, const std::string& param)
{
    std::vector<std::string> names = SplitAtCommas(param);
    // One invalid name in the list refuses the whole request.
    bool deleted = std::all_of(names.begin(), names.end(), IsRecordingName);
    // Without DeleteFileCallback, valid names are answered as deleted.
    if (deleted && DeleteFileCallback) {
        auto text = std::make_shared<std::string>(param);
        auto done = std::make_shared<bool>(false);
        // The callback and text are copied, so the card-thread call never touches this object if
        // it outlives the wait.
        DeleteFn callback = DeleteFileCallback;
        auto remove = [callback, text, done] { *done = callback(*text); };
        // Counts as deleted only when the card answered in time and the callback reported success.
        deleted = OnCard(BmCardCall::Recording, remove, mTiming.cardWaitMs) && *done;
    }
    // Echoes the names on success and "-1" otherwise.
    SendCommand(mClientFd, name + "," + (deleted ? param : "-1"));
    return true;
}

// {name,T} or {name} when the owner gives no text.
bool BmNet::ReplyText(const std::string& name, TextFn fill)
{
    std::string text;
    // Without a fill callback the text stays empty, and the reply is just {name}.
    if (fill)
        fill(text);
    SendCommand(mClientFd, text.empty() ? name : name + "," + text);
    return true;
}

bool BmNet::OnGetConfig(const std::string& name, const std::string&)
{
    return ReplyText(name, GetConfigCallback);
}

bool BmNet::OnGetWifi(const std::string& name, const std::string&)
{
    return ReplyText(name, GetWifiCallback);
}

bool BmNet::OnGetVersion(const std::string& name, const std::string&)
{
    return ReplyText(name, GetVersionCallback);
}

// Answered once applied: {name}, or {name,-1} when the owner refused the text.
bool BmNet::ApplySettings(const std::string& name, const std::string& param, SettingsFn apply)
{
    bool taken = true;
    bool close = false;
    if (apply) {
        std::string text = param;
        // The owner gets a copy of the text and may set `close` to end the session after replying.
        taken = apply(text, close);
    }
    SendCommand(mClientFd, taken ? name : name + ",-1");
    // The owner's close request sends {close} after the reply and stops the whole server, not just
    // this client.
    if (close) {
        SendCommand(mClientFd, "close");
        mIsRunning = false;
    }
    return true;
}

bool BmNet::OnSetConfig(const std::string& name, const std::string& param)
{
    return ApplySettings(name, param, SetConfigCallback);
}

bool BmNet::OnSetWifi(const std::string& name, const std::string& param)
{
    return ApplySettings(name, param, SetWifiCallback);
}

bool BmNet::StartLive(const std::string& name, CameraPosition camera)
{
    // Starts the stream only on a false-to-true change; a repeated request just resends the mount.
    if (!LiveFlag(camera).exchange(true))
        mLive.start(camera);
    const BmRtspMount& mount = RTSP_MOUNTS[camera];
    SendCommand(mClientFd, name + "," + mount.service + "," + mount.path);
    return true;
}

bool BmNet::OnRtspFront(const std::string& name, const std::string&)
{
    return StartLive(name, Front);
}

bool BmNet::OnRtspRear(const std::string& name, const std::string&)
{
    return StartLive(name, Rear);
}

bool BmNet::OnClose(const std::string& name, const std::string&)
{
    SendCommand(mClientFd, name);
    // The linger gives the phone time to read the reply; returning false then drops it.
    Sleep(mTiming.closeLingerMs);
    return false;
}

// set_time,Y,M,D,h,m,s: a missing value counts as 0, and a date or time the
// clock cannot hold is refused. Answered once the owner has set the clock, so
// that a phone told so finds the device at the new time.
bool BmNet::OnSetTime(const std::string& name, const std::string& param)
{
    std::vector<std::string> fields = SplitAtCommas(param);
    int values[6] = {};
    // Fields past six are ignored, and a non-numeric field reads as 0 through atoi, which fails
    // the year range.
    for (size_t i = 0; i < 6 && i < fields.size(); ++i)
        values[i] = atoi(fields[i].c_str());
    bool set = IsValidTime(values);
    if (set && SetTimeCallback)
        set = SetTimeCallback(values[0], values[1], values[2], values[3], values[4], values[5]);
    SendCommand(mClientFd, set ? name : name + ",-1");
    return true;
}

// {name,R} with R "-1" unless the owner sets it, on a card that answers within `waitMs`.
bool BmNet::ReplyResult(const std::string& name, TextFn fill, int waitMs)
{
    // Stays "-1" if the callback leaves it unset.
    auto result = std::make_shared<std::string>("-1");
    // Without a callback, no card call is made and the reply is "-1".
    bool answered = !fill || OnCard(BmCardCall::Backup, [fill, result] { fill(*result); }, waitMs);
    SendCommand(mClientFd, name + "," + (answered ? *result : "-1"));
    return true;
}

bool BmNet::OnSDFormat(const std::string& name, const std::string&)
{
    // Formatting waits as long as the card works; only a new phone or the server's stop cuts it
    // short.
    return ReplyResult(name, SDFormatCallback, WHOLE_CARD_WORK_MS);
}

bool BmNet::OnSDFreeSpace(const std::string& name, const std::string&)
{
    return ReplyResult(name, SDFreeSpaceCallback, mTiming.cardWaitMs);
}

bool BmNet::OnSDCopy(const std::string& name, const std::string& param)
{
    auto result = std::make_shared<std::string>("-1");
    bool answered = true;
    // An invalid name makes no card call, and the reply carries the default "-1".
    if (SDCopyCallback && IsRecordingName(param)) {
        CopyFn callback = SDCopyCallback;
        auto file = std::make_shared<std::string>(param);
        auto copy = [callback, file, result] { callback(*file, *result); };
        answered = OnCard(BmCardCall::Backup, copy, WHOLE_CARD_WORK_MS);
    }
    // The file name is echoed, so the phone can match the reply to its request.
    SendCommand(mClientFd, name + "," + param + "," + (answered ? *result : "-1"));
    return true;
}

bool BmNet::OnPage(const std::string& name, const std::string&)
{
    if (PageCallback) {
        // Live streams stop only when a PageCallback is set and the page is marked stopsLive.
        if (FindByName(PAGES, name)->stopsLive)
            StopLiveStreams(nullptr);
        std::string page = name;
        PageCallback(page);
    }
    SendCommand(mClientFd, name);
    return true;
}

bool BmNet::OnFileList(const std::string& name, const std::string&)
{
    // Never null: ServeCommand only routes here after the same lookup succeeded.
    const FileList* list = FindByName(FILE_LISTS, name);
    std::string text;
    if (FilelistCallback)
        FilelistCallback(list->camera, list->type, text, list->parking);
    else
        printf("          BmNet:FilelistCallback is not ready.\n");
    SendCommand(mClientFd, text.empty() ? name : name + "," + text);
    return true;
}
