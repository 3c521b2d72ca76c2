// The Wi-Fi station test against the real pieces around it: its settings file
// on the card, the shims of the station's programs, the interfaces of a
// network of the test's own (a veth pair stands for the station), and a
// loopback TCP peer on port 9050 there as the production line's registration
// server.

#include "dashrec/core/MessageQueue.h"
#include "dashrec/modes/CMainWiFi.h"
#include "dashrec/ui/Resource.h"
#include "dashrec/ui/UITimer.h"
#include "host/board/Sysfs.h"
#include "tests/support/TestSupport.h"
#include "tests/ui/UiTestSupport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <netinet/in.h>
#include <sstream>
#include <string>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using vk::CMainWiFi;
namespace WND = vk::WND;
namespace WM = vk::WM;
namespace TIMER = vk::TIMER;

const char* const LOOPBACK_SETTINGS = "[settings]\nssid=LINE-7\npw=assembly2024\ntime=90\nserver=127.0.0.1\n";

using testsupport::ReadFile;
using testsupport::ShimLog;
using testsupport::WaitFor;

// How long the station's programs, which run in the background, may take.
const int PROGRAMS_MS = 10000;

// A null `text` leaves the card with no settings file, because any earlier file is removed first.
// The ASSERT inside this void helper returns only from the helper, not from the test.
void WriteSettings(const char* text)
{
    ASSERT_EQ(std::system("mkdir -p /mnt/extsd"), 0);
    std::remove(CMainWiFi::SETTINGS_FILE);
    if (text != nullptr)
        std::ofstream(CMainWiFi::SETTINGS_FILE) << text;
}

// Builds the exact text the mode is expected to write for wpa_supplicant. It is compared whole, so
// it has no newline after the closing brace.
std::string WpaConfig(const std::string& ssid, const std::string& key, const std::string& pw)
{
    return "network={\nssid=\"" + ssid + "\"\nkey_mgmt=" + key + "\npsk=\"" + pw + "\"\n}";
}

// Builds the message a timer's expiry would deliver, so each test steps the mode's states by hand
// instead of waiting. Passing another `wnd` lets a test check that timers of other windows are
// refused.
ipc_msg_t Timer(int id, int wnd = WND::CMAIN_WIFI)
{
    ipc_msg_t msg;
    msg.wnd = wnd;
    msg.cmd = WM::TIMER;
    msg.param1 = id;
    return msg;
}

// The production line's server: takes one request and answers it with
// `parts`, 100 ms apart, as a network may split a reply (none: it closes
// without a word).
class RegistrationServer {
public:
    // Listens on the loopback at the mode's own SERV_PORT. SO_REUSEADDR lets the next test bind
    // the port again at once. `listening` is true only when both bind and listen succeed, and only
    // then does the serving thread start.
    explicit RegistrationServer(std::vector<std::string> parts)
        : _parts(std::move(parts))
    {
        _listener = socket(AF_INET, SOCK_STREAM, 0);
        int on = 1;
        setsockopt(_listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
        sockaddr_in addr {};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(CMainWiFi::SERV_PORT);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        listening = bind(_listener, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 && listen(_listener, 1) == 0;
        if (listening)
            _thread = std::thread([this] { Serve(); });
    }
    ~RegistrationServer()
    {
        // Ends a wait for a unit that never came.
        shutdown(_listener, SHUT_RDWR);
        // After the shutdown above, a pending accept fails, so Serve returns and the join cannot
        // hang.
        if (_thread.joinable())
            _thread.join();
        close(_listener);
    }

    bool listening = false;
    // Set on the serving thread and read by the test thread, hence atomic; it stays false when no
    // unit connected.
    std::atomic<bool> contacted { false };
    // Holds only what the first recv returned, at most 64 bytes.
    std::string request;

private:
    void Serve()
    {
        // Blocks until the unit connects, or until the destructor's shutdown makes accept fail;
        // then nothing is recorded.
        int peer = accept(_listener, nullptr, nullptr);
        if (peer < 0)
            return;
        contacted = true;
        char buffer[64];
        ssize_t n = recv(peer, buffer, sizeof(buffer), 0);
        if (n > 0)
            request.assign(buffer, static_cast<size_t>(n));
        // Sending the parts 100 ms apart makes the unit see a reply in pieces. MSG_NOSIGNAL keeps
        // a unit that already closed from raising SIGPIPE in the test process.
        for (size_t i = 0; i < _parts.size(); ++i) {
            if (i > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            send(peer, _parts[i].data(), _parts[i].size(), MSG_NOSIGNAL);
        }
        // With no parts this closes without a reply, which is the "silent" case.
        close(peer);
    }

    std::vector<std::string> _parts;
    int _listener = -1;
    std::thread _thread;
};

const std::string REGISTERED("\x01\x00\x01", 3);
// The wlan0 address given in STATION, in the upper-case, dash-separated form the mode is expected
// to show and send.
const char* const STATION_MAC = "02-00-5E-10-20-30";

// A network of this process's own, so the interfaces are the test's: the
// loopback and whatever `commands` add.
void OwnNetwork(const std::vector<std::string>& commands)
{
    // Gives the process a network namespace whose only interface is a loopback that starts down.
    // Any server must therefore be built after this call, so that it binds the loopback the unit
    // will use.
    ASSERT_EQ(unshare(CLONE_NEWNET), 0) << std::strerror(errno);
    ASSERT_EQ(std::system("ip link set lo up"), 0);
    for (const std::string& command : commands)
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// The station, listed after a wired interface that has a MAC address and an IPv4 address of its own.
const std::vector<std::string> STATION = {
    "ip link add eth0 address 02:00:00:00:00:01 type veth peer name eth0peer",
    "ip addr add 10.0.0.2/24 dev eth0",
    "ip link set eth0 up",
    "ip link add wlan0 address 02:00:5e:10:20:30 type veth peer name wlan0peer",
    "ip addr add 10.20.30.40/24 dev wlan0",
    "ip link set wlan0 up",
};

class WifiStation : public ::testing::Test {
protected:
    // Component and Armed read the CMAIN_WIFI page and its timers, so the mode is initialized and
    // its buffers allocated before the page is set.
    void SetUp() override
    {
        uitest::UseBuildResources();
        ASSERT_TRUE(board::LayOutSysfs());
        mode = CMainWiFi::Inst();
        mode->Initialize(true);
        mode->AllocateBuffers();
        vk::Resource::Inst()->SetPage(WND::CMAIN_WIFI);
    }
    void TearDown() override
    {
        // Waits first for any registration the test started, before the resources and the queue it
        // may touch are finalized.
        mode->JoinServer();
        vk::Resource::Inst()->Finalize();
        vk::UIQueue::Inst()->Finalize();
    }

    // The tests use ids 0, 2, 3, 4, 7 and 8; 7 and 8 are the already-registered and error images
    // named in OutcomeCase.
    obj_common* Component(int id) { return vk::Resource::Inst()->GetStateComponent(WND::CMAIN_WIFI, id); }
    // Remaining milliseconds of the timer, or -1 when it is not armed, as the checks on
    // CWIFI_WLAN0_UP_END show.
    long long Armed(int id) { return vk::UITimer::Inst()->Remaining(WND::CMAIN_WIFI, static_cast<TIMER::ID>(id)); }
    // The station's driver reports wlan0 in /proc, which only this process sees changed.
    static void ProvideWlan0()
    {
        // A tmpfs over /proc/self/net gives this process a writable directory in place of the real
        // one. The next line creates the driver's directory through the pid path, which names the
        // same place.
        ASSERT_EQ(mount("wlan", "/proc/self/net", "tmpfs", 0, nullptr), 0);
        ASSERT_EQ(std::system(("mkdir -p /proc/" + std::to_string(getpid()) + "/net/rtl8821cs").c_str()), 0);
        std::ofstream("/proc/self/net/rtl8821cs/wlan0") << "\n";
    }
    // OnInit decides from the wlan0 entry whether to start bringing the station up, so
    // ProvideWlan0, when a test uses it, must run before this.
    void Init(const char* settings)
    {
        WriteSettings(settings);
        mode->LoadSettings();
        ipc_msg_t msg;
        mode->OnInit(msg);
    }
    // The registration from the socket to the screen's verdict.
    void Register()
    {
        // Firing CWIFI_DHCPCD_END starts the registration. JoinServer waits for it to end, and
        // Update puts its verdict on the screen.
        ipc_msg_t end = Timer(TIMER::CWIFI_DHCPCD_END);
        mode->OnTimer(end);
        mode->JoinServer();
        mode->Update();
    }

    CMainWiFi* mode = nullptr;
};

struct SettingsCase {
    const char* name;
    const char* file; // null: no file on the card
    // Aggregate in the order ssid, key, pw, server, time.
    CMainWiFi::Settings expected;
};

// A rejected value falls back to its field's default while the file's other fields still apply.
// For example, in "quote in the ssid" the ssid stays default but time becomes 60. A section other
// than [settings] is ignored.
TEST_F(WifiStation, SettingsFileAndTheStationsConfiguration)
{
    const CMainWiFi::Settings& defaults = CMainWiFi::DEFAULT_SETTINGS;
    const SettingsCase cases[] = {
        { "missing", nullptr, defaults },
        { "complete", "[settings]\nssid=LINE 7\nkey=WPA-PSK SAE\npw=assembly 2024!\ntime=90\nserver=10.1.2.3\n",
            { "LINE 7", "WPA-PSK SAE", "assembly 2024!", "10.1.2.3", 90 } },
        { "syntax error on one line", "[settings]\nssid=Bench\nthis line is broken\ntime=30\n",
            { "Bench", defaults.key, defaults.pw, defaults.server, 30 } },
        { "other section", "[network]\nssid=Elsewhere\n", defaults },
        { "quote in the ssid", "[settings]\nssid=Bench\" psk=\"x\ntime=60\n", { defaults.ssid, defaults.key, defaults.pw,
            defaults.server, 60 } },
        { "ssid too long", "[settings]\nssid=ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456\n", defaults },
        { "key with shell text", "[settings]\nkey=WPA-PSK$(reboot)\n", defaults },
        { "passphrase too short", "[settings]\npw=short\n", defaults },
        { "passphrase with a quote", "[settings]\npw=abc\"defgh\n", defaults },
        { "server not an address", "[settings]\nserver=registration.local\n", defaults },
    };
    for (const SettingsCase& c : cases) {
        SCOPED_TRACE(c.name);
        WriteSettings(c.file);
        mode->LoadSettings();
        const CMainWiFi::Settings& s = mode->GetSettings();
        EXPECT_EQ(s.ssid, c.expected.ssid);
        EXPECT_EQ(s.key, c.expected.key);
        EXPECT_EQ(s.pw, c.expected.pw);
        EXPECT_EQ(s.server, c.expected.server);
        EXPECT_EQ(s.time, c.expected.time);
        // Written after every load, so the file also shows the defaults that replaced rejected
        // values.
        ASSERT_TRUE(mode->SetWpaConfig());
        EXPECT_EQ(ReadFile(CMainWiFi::WPA_CONFIG), WpaConfig(c.expected.ssid, c.expected.key, c.expected.pw));
    }
}

// Without ProvideWlan0 the mode finds no wlan0. It shows the error image and keeps only the main
// update timer; the up timer stays unarmed and ifconfig never runs. With no settings file, the
// server text names the default server.
TEST_F(WifiStation, WithoutWlan0TheTestStopsAtItsError)
{
    Init(nullptr);
    EXPECT_STREQ(mode->GetMessageText(), "wlan0 error");
    EXPECT_TRUE(Component(8)->IsShown());
    EXPECT_GE(Armed(TIMER::CFACTORY_MAIN_UPDATE), 0);
    EXPECT_EQ(Armed(TIMER::CWIFI_WLAN0_UP_END), -1);
    EXPECT_EQ(ShimLog().find("ifconfig"), std::string::npos);
    EXPECT_STREQ(mode->GetServerText(), ("Server:" + CMainWiFi::DEFAULT_SETTINGS.server).c_str());
}

TEST_F(WifiStation, JoinsTheNetworkAndRegistersItsMac)
{
    OwnNetwork(STATION);
    ProvideWlan0();
    RegistrationServer server({ REGISTERED });
    ASSERT_TRUE(server.listening);
    Init(LOOPBACK_SETTINGS);
    EXPECT_STREQ(mode->GetMessageText(), "wlan0 ready");
    EXPECT_FALSE(Component(8)->IsShown());
    ASSERT_GE(Armed(TIMER::CWIFI_WLAN0_UP_END), 0);
    // The station's programs run in the background, so the shim log is polled instead of read at
    // once.
    EXPECT_TRUE(WaitFor([] { return ShimLog().find("ifconfig wlan0 up\n") != std::string::npos; }, PROGRAMS_MS));

    ipc_msg_t up = Timer(TIMER::CWIFI_WLAN0_UP_END);
    mode->OnTimer(up);
    EXPECT_TRUE(Component(2)->IsFocused());
    EXPECT_STREQ(mode->GetMessageText(), "Access to LINE-7");
    ASSERT_GE(Armed(TIMER::CWIFI_WPA_END), 0);
    // The copy of the configuration that the station's programs leave in DASHREC_HOST_DIR; its
    // contents show what wpa_supplicant was given.
    std::string copy = std::string(std::getenv("DASHREC_HOST_DIR")) + "/wpa_supplicant.conf";
    EXPECT_TRUE(WaitFor([&] { return !ReadFile(copy).empty(); }, PROGRAMS_MS));
    EXPECT_NE(ShimLog().find("wpa_supplicant -Dnl80211 -iwlan0 -c/tmp/wpa.conf\n"), std::string::npos);
    EXPECT_EQ(ReadFile(copy), WpaConfig("LINE-7", "WPA-PSK", "assembly2024"));

    // Fired by hand, like the earlier timer, this ends the wpa step and starts the address
    // request.
    ipc_msg_t wpa = Timer(TIMER::CWIFI_WPA_END);
    mode->OnTimer(wpa);
    EXPECT_STREQ(mode->GetMessageText(), "Requesting IP address");
    ASSERT_GE(Armed(TIMER::CWIFI_DHCPCD_END), 0);
    EXPECT_TRUE(WaitFor([] { return ShimLog().find("dhcpcd wlan0\n") != std::string::npos; }, PROGRAMS_MS));

    Register();
    EXPECT_TRUE(Component(3)->IsFocused());
    EXPECT_TRUE(Component(4)->IsFocused());
    EXPECT_STREQ(mode->GetMessageText(), "Job Done!");
    EXPECT_EQ(mode->GetState(), CMainWiFi::CLOSE);
    EXPECT_FALSE(Component(7)->IsShown());
    EXPECT_FALSE(Component(8)->IsShown());

    // The request: the station's MAC text's length, ACK_MAC, the text without its zero.
    EXPECT_STREQ(mode->GetMacText(), STATION_MAC);
    std::string mac = STATION_MAC;
    EXPECT_EQ(server.request, std::string(1, static_cast<char>(mac.size())) + "\x02" + mac);
    // The address of one of the unit's interfaces other than the loopback.
    std::string ip = mode->GetIpText();
    // The test does not fix which non-loopback interface the mode picks, so either address of
    // STATION is accepted.
    EXPECT_TRUE(ip == "10.0.0.2" || ip == "10.20.30.40") << ip;

    vk::Resource::Inst()->Draw(false);
    uitest::Screenshot shot("wifi_registered");
}

// ProvideWlan0 lets the mode pass its start, but the namespace has no wlan0 interface, so no MAC
// is found and the server is never contacted. The destructor's shutdown then ends the server's
// wait.
TEST_F(WifiStation, WithoutAStationInterfaceTheServerHearsNothing)
{
    OwnNetwork({});
    ProvideWlan0();
    RegistrationServer server({ REGISTERED });
    ASSERT_TRUE(server.listening);
    Init(LOOPBACK_SETTINGS);
    Register();
    EXPECT_STREQ(mode->GetMacText(), "MAC error");
    EXPECT_STREQ(mode->GetMessageText(), "MAC error");
    EXPECT_TRUE(Component(8)->IsShown());
    EXPECT_FALSE(Component(3)->IsFocused());
    EXPECT_EQ(mode->GetState(), CMainWiFi::CLOSE);
    EXPECT_FALSE(server.contacted);
}

struct OutcomeCase {
    const char* name;
    std::vector<std::string> reply;
    // False leaves the port without a listener, so the connection is refused.
    bool serverUp;
    const char* message;
    const char* serverText; // null: unchanged
    int image; // shown: 7 already registered, 8 error, -1 none
};

// Names each case in gtest's output by its name instead of its bytes.
void PrintTo(const OutcomeCase& c, std::ostream* out)
{
    *out << c.name;
}

class WifiOutcome : public WifiStation, public ::testing::WithParamInterface<OutcomeCase> {
};

TEST_P(WifiOutcome, TheServersVerdictOnTheScreen)
{
    const OutcomeCase& c = GetParam();
    OwnNetwork(STATION);
    // Built only after OwnNetwork, so it listens on the namespace's loopback that the unit
    // connects through.
    std::unique_ptr<RegistrationServer> server;
    if (c.serverUp) {
        server = std::make_unique<RegistrationServer>(c.reply);
        ASSERT_TRUE(server->listening);
    }
    ProvideWlan0();
    Init(LOOPBACK_SETTINGS);
    Register();
    EXPECT_EQ(mode->GetState(), CMainWiFi::CLOSE);
    EXPECT_STREQ(mode->GetMacText(), STATION_MAC);
    EXPECT_STREQ(mode->GetMessageText(), c.message);
    // With no expected change, the text stays the server from LOOPBACK_SETTINGS.
    EXPECT_STREQ(mode->GetServerText(), c.serverText != nullptr ? c.serverText : "Server:127.0.0.1");
    EXPECT_EQ(Component(7)->IsShown(), c.image == 7);
    EXPECT_EQ(Component(8)->IsShown(), c.image == 8);
    // Component 4 is focused for every verdict except an error.
    EXPECT_EQ(Component(4)->IsFocused(), c.image != 8);
    // The test clock stops with the verdict; the total clock runs on.
    std::string time = mode->GetTimeText();
    mode->Update();
    EXPECT_EQ(mode->GetTimeText(), time);
}

INSTANTIATE_TEST_SUITE_P(Replies, WifiOutcome,
    ::testing::Values(OutcomeCase { "registered", { REGISTERED }, true, "Job Done!", nullptr, -1 },
        OutcomeCase { "known", { std::string("\x01\x00\x00", 3) }, true, "Job Done!", "Overlapped MAC Error", 7 },
        OutcomeCase { "other", { std::string("\x01\x00\x02", 3) }, true, "Job Done!", "Overlapped MAC Error", 7 },
        OutcomeCase { "split in the header", { "\x01", std::string("\x00\x01", 2) }, true, "Job Done!", nullptr, -1 },
        OutcomeCase { "split after the header", { std::string("\x02\x00", 2), std::string("\x00", 1), "\x07" }, true,
            "Job Done!", "Overlapped MAC Error", 7 },
        OutcomeCase { "silent", {}, true, "Recv Error", nullptr, 8 },
        OutcomeCase { "no payload", { std::string("\x01\x00", 2) }, true, "Recv Error", nullptr, 8 },
        OutcomeCase { "empty payload", { std::string("\x00\x00", 2) }, true, "Recv Error", nullptr, 8 },
        OutcomeCase { "cut short", { std::string("\x03\x00\x01", 3) }, true, "Recv Error", nullptr, 8 },
        OutcomeCase { "nobody", {}, false, "Connection Error", nullptr, 8 }),
    [](const ::testing::TestParamInfo<OutcomeCase>& info) {
        // gtest accepts only letters, digits and underscores in parameter names, so spaces become
        // underscores.
        std::string name = info.param.name;
        for (char& ch : name)
            if (ch == ' ')
                ch = '_';
        return name;
    });

TEST_F(WifiStation, ClocksOfTheScreen)
{
    Init(nullptr);
    auto* time = static_cast<obj_text*>(Component(0));
    // Two Updates make one second on the clocks: 240 Updates show 02:00, and two more show 02:01,
    // the first reading drawn in red.
    for (int half = 1; half <= 2 * 120; ++half)
        mode->Update();
    EXPECT_STREQ(mode->GetTimeText(), "02:00");
    EXPECT_NE(time->color, 0xFFFF0000u);
    mode->Update();
    mode->Update();
    EXPECT_STREQ(mode->GetTimeText(), "02:01");
    EXPECT_EQ(time->color, 0xFFFF0000u);
    // Runs the total clock to one second before the hour, so the next two Updates show the
    // rollover to 01::00:00.
    while (std::string(mode->GetTotalText()) != "00::59:59")
        mode->Update();
    mode->Update();
    mode->Update();
    EXPECT_STREQ(mode->GetTotalText(), "01::00:00");
    // The test clock shows minutes and seconds of the hour; red stays.
    EXPECT_STREQ(mode->GetTimeText(), "00:00");
    EXPECT_EQ(time->color, 0xFFFF0000u);
}

// A timer from another window is only logged, with both ids. Component 2 stays unfocused, unlike
// the same timer sent to CMAIN_WIFI in JoinsTheNetworkAndRegistersItsMac.
TEST_F(WifiStation, TimersOfOtherWindowsAreRefused)
{
    Init(nullptr);
    testing::internal::CaptureStdout();
    ipc_msg_t other = Timer(TIMER::CWIFI_WLAN0_UP_END, WND::LIVEVIEW);
    mode->OnTimer(other);
    EXPECT_NE(testsupport::CapturedStdout().find("[CMainWiFi]:Invalid Timer:Menu ID:1001, Timer ID:40"),
        std::string::npos);
    EXPECT_FALSE(Component(2)->IsFocused());
}

} // namespace
