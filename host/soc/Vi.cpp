// Camera capture of the host platform: synthetic cameras. Capture devices 0
// and 1 are the two streams of the front camera, 2 and 3 those of the rear
// one (and so on); the front sensor is mounted upside down, so the platform's
// mirror and flip turn it upright. Each enabled channel runs a thread that
// draws the road scene at the device's size and rate, paced by the monotonic
// clock, into a ring of the attribute set's buffer count. When the reader
// falls behind, the oldest unread frame is overwritten, as a sensor would.

#include "common/ThreadName.h"
#include "mpp_comm/soc_vi.h"

#include "host/soc/Capture.h"
#include "host/soc/CaptureDelay.h"
#include "host/soc/Hardware.h"
#include "host/soc/RoadScene.h"
#include "host/soc/SceneControl.h"
#include "host/soc/SocErrors.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kMaxId = 100;
const Clock::time_point kSceneEpoch = Clock::now();

// Until when the capture threads are held up (DelayCaptures), as a count of the clock.
std::atomic<Clock::rep> gHeldUntil{0};

int ViError(soc::Reason r)
{
    return soc::Error(soc::Module::Vi, r);
}

std::string CameraLabel(int dev)
{
    static const char* const kNames[] = {"FRONT", "REAR"};
    int camera = dev / 2;
    return camera < 2 ? kNames[camera] : "CAM" + std::to_string(camera);
}

bool MountedUpsideDown(int dev)
{
    return dev / 2 == 0;
}

struct Vipp {
    socVI_ATTR_S attr{};
    bool hasAttr = false;
    bool enabled = false;
    std::atomic<bool> mirror{false};
    std::atomic<bool> flip{false};
};

// One capture channel: its ring, and the thread that fills it while enabled.
class Channel {
public:
    Channel(int dev, const Vipp& vipp) : _dev(dev), _vipp(vipp) {}
    ~Channel() { Disable(); }

    // The driver takes one control call of a channel at a time: a disable
    // from another thread waits for an enable under way, and stops its thread.
    void Enable()
    {
        std::lock_guard<std::mutex> control(_control);
        if (_thread.joinable())
            return;
        const socVI_ATTR_S& a = _vipp.attr;
        _width = static_cast<int>(a.format.width);
        _height = static_cast<int>(a.format.height);
        _fps = a.fps > 0 ? a.fps : 30;
        {
            std::lock_guard<std::mutex> lock(_mutex);
            if (_buffers.empty())
                ReserveBuffers(std::max<uint32_t>(a.nbufs, 2));
            _running = true;
        }
        _thread = std::thread([this] {
            NameThisThread("SocVi" + std::to_string(_dev));
            Produce();
        });
    }

    // Frames not yet read are dropped; frames still held stay valid until released.
    void Disable()
    {
        std::lock_guard<std::mutex> control(_control);
        {
            std::lock_guard<std::mutex> lock(_mutex);
            _running = false;
            _free.insert(_free.end(), _ready.begin(), _ready.end());
            _ready.clear();
        }
        _wake.notify_all();
        if (_thread.joinable())
            _thread.join();
    }

    int GetFrame(VIDEO_FRAME_INFO_S& frame, int timeoutMs)
    {
        std::unique_lock<std::mutex> lock(_mutex);
        if (!_wake.wait_for(lock, std::chrono::milliseconds(std::max(timeoutMs, 0)),
                            [this] { return !_ready.empty(); }))
            return ViError(soc::Reason::BufEmpty);
        int index = _ready.front();
        _ready.pop_front();
        _buffers[index].held = true;
        frame = _buffers[index].frame;
        return 0;
    }

    int ReleaseFrame(const VIDEO_FRAME_INFO_S& frame)
    {
        std::lock_guard<std::mutex> lock(_mutex);
        if (frame.mId >= _buffers.size() || !_buffers[frame.mId].held)
            return ViError(soc::Reason::IllegalParam);
        _buffers[frame.mId].held = false;
        FreeWhenUnused(frame.mId);
        return 0;
    }

    // An encoder's hold on a frame the reader holds: the buffer is not
    // written again until the encoder lets go as well.
    bool Reference(uint32_t id)
    {
        std::lock_guard<std::mutex> lock(_mutex);
        if (id >= _buffers.size() || !_buffers[id].held)
            return false;
        _buffers[id].references++;
        return true;
    }

    void Unreference(uint32_t id)
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _buffers[id].references--;
        FreeWhenUnused(id);
    }

    bool Owns(const void* plane) const
    {
        std::lock_guard<std::mutex> lock(_mutex);
        for (const Buffer& b : _buffers) {
            if (b.pixels && b.pixels.get() == plane)
                return true;
        }
        return false;
    }

private:
    struct Buffer {
        std::unique_ptr<uint8_t[]> pixels;
        VIDEO_FRAME_INFO_S frame{};
        bool held = false; // by the reader, between GetFrame and ReleaseFrame
        int references = 0; // by encoders still to read it
    };

    // As the board's driver does when the channel is set up: every buffer is
    // made (and its memory taken, zeroed) before the first frame, so that a
    // program's memory holds the camera's from the start and never grows by it.
    void ReserveBuffers(uint32_t count)
    {
        const size_t bytes = static_cast<size_t>(_width) * _height * 3 / 2;
        _buffers.resize(count);
        for (size_t i = count; i-- > 0;) {
            _buffers[i].pixels.reset(new uint8_t[bytes]());
            _free.push_back(static_cast<int>(i));
        }
    }

    void FreeWhenUnused(uint32_t id)
    {
        if (!_buffers[id].held && _buffers[id].references == 0)
            _free.push_back(static_cast<int>(id));
    }

    // Tick n of the sensor: n whole frame intervals after its first, on the
    // exact grid of its rate, however many whole microseconds an interval is not.
    Clock::time_point Tick(Clock::time_point first, int64_t n) const
    {
        return first + std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(n * 1000000000 / _fps));
    }

    void Produce()
    {
        soc::RunAsHardware();
        const auto first = Clock::now();
        const int64_t ringFrames = static_cast<int64_t>(_buffers.size());
        int64_t n = 0;
        std::unique_lock<std::mutex> lock(_mutex);
        while (!_wake.wait_until(lock, Tick(first, n), [this] { return !_running; })) {
            Clock::time_point heldUntil{Clock::duration(gHeldUntil.load())};
            if (_wake.wait_until(lock, heldUntil, [this] { return !_running; }))
                break;
            // A sensor makes the frame of every tick: however late this thread
            // is for it, the frame is made, stamped with its own tick, and a
            // frame the reader misses is the reader's loss. Only the ticks the
            // cameras were held up over are never made (the one the hold ends
            // in is), and none that the ring could not hold any more.
            auto now = Clock::now();
            while (Tick(first, n + 1) <= heldUntil || Tick(first, n + ringFrames) <= now)
                n++;
            auto tick = Tick(first, n++);
            int index = TakeBuffer();
            if (index < 0)
                continue;
            lock.unlock();
            Fill(static_cast<uint32_t>(index), tick);
            lock.lock();
            _ready.push_back(index);
            _wake.notify_all();
        }
    }

    // The most recently freed buffer first; with none free, the oldest
    // unread frame is overwritten.
    int TakeBuffer()
    {
        if (!_free.empty()) {
            int index = _free.back();
            _free.pop_back();
            return index;
        }
        if (_ready.empty())
            return -1;
        int index = _ready.front();
        _ready.pop_front();
        return index;
    }

    void Fill(uint32_t index, Clock::time_point when)
    {
        Buffer& b = _buffers[index];
        size_t lumaSize = static_cast<size_t>(_width) * _height;
        soc::SceneShot shot;
        soc::ApplySceneControl(when, soc::MonotonicSeconds(kSceneEpoch), shot);
        shot.frameNumber = _frameNumber++;
        shot.label = CameraLabel(_dev);
        shot.mirror = _vipp.mirror != MountedUpsideDown(_dev);
        shot.flip = _vipp.flip != MountedUpsideDown(_dev);
        soc::RenderRoadScene(b.pixels.get(), b.pixels.get() + lumaSize, _width, _height, shot);
        soc::NoteBlockWrite(b.pixels.get(), static_cast<size_t>(_width));
        soc::NoteBlockWrite(b.pixels.get() + lumaSize, static_cast<size_t>(_width));

        VIDEO_FRAME_S& f = b.frame.VFrame;
        f = VIDEO_FRAME_S{};
        f.mWidth = static_cast<uint32_t>(_width);
        f.mHeight = static_cast<uint32_t>(_height);
        f.mField = VIDEO_FIELD_FRAME;
        f.mPixelFormat = MM_PIXEL_FORMAT_YVU_SEMIPLANAR_420;
        f.mpVirAddr[0] = b.pixels.get();
        f.mpVirAddr[1] = b.pixels.get() + lumaSize;
        f.mPhyAddr[0] = reinterpret_cast<uintptr_t>(f.mpVirAddr[0]);
        f.mPhyAddr[1] = reinterpret_cast<uintptr_t>(f.mpVirAddr[1]);
        f.mStride[0] = f.mStride[1] = f.mWidth;
        f.mOffsetBottom = static_cast<int16_t>(_height - 1);
        f.mOffsetRight = static_cast<int16_t>(_width - 1);
        f.mpts = static_cast<uint64_t>(
            std::chrono::duration_cast<std::chrono::microseconds>(when.time_since_epoch()).count());
        b.frame.mId = index;
    }

    const int _dev;
    const Vipp& _vipp;
    int _width = 0;
    int _height = 0;
    uint32_t _fps = 30;
    uint32_t _frameNumber = 0;
    std::vector<Buffer> _buffers;
    std::vector<int> _free;
    std::deque<int> _ready;
    bool _running = false;
    mutable std::mutex _mutex;
    std::condition_variable _wake;
    std::mutex _control; // Enable and Disable, one at a time
    std::thread _thread;
};

// Devices and channels by number; channels are shared so that a reader
// waiting in GetFrame keeps its channel alive.
struct Registry {
    std::mutex mutex;
    std::map<int, std::unique_ptr<Vipp>> vipps;
    std::map<std::pair<int, int>, std::shared_ptr<Channel>> channels;
};

Registry& Reg()
{
    static Registry* r = new Registry; // never destroyed: capture threads may outlive static teardown
    return *r;
}

bool ValidId(int id)
{
    return id >= 0 && id <= kMaxId;
}

// Runs f on the device under the registry lock, or returns why it cannot.
template <typename F>
int WithVipp(int dev, F f)
{
    if (!ValidId(dev))
        return ViError(soc::Reason::InvalidId);
    std::lock_guard<std::mutex> lock(Reg().mutex);
    auto it = Reg().vipps.find(dev);
    if (it == Reg().vipps.end())
        return ViError(soc::Reason::Unexist);
    return f(*it->second);
}

// Under Reg().mutex, as WithVipp holds it.
bool HasChannels(int dev)
{
    for (auto& entry : Reg().channels) {
        if (entry.first.first == dev)
            return true;
    }
    return false;
}

std::shared_ptr<Channel> FindChannel(int dev, int chn)
{
    std::lock_guard<std::mutex> lock(Reg().mutex);
    auto it = Reg().channels.find({dev, chn});
    return it == Reg().channels.end() ? nullptr : it->second;
}

// The capture channel whose buffer holds the frame, and its device.
std::shared_ptr<Channel> CaptureOwner(const VIDEO_FRAME_INFO_S& frame, int* dev = nullptr)
{
    std::lock_guard<std::mutex> lock(Reg().mutex);
    for (auto& [key, channel] : Reg().channels) {
        if (channel->Owns(frame.VFrame.mpVirAddr[0])) {
            if (dev != nullptr)
                *dev = key.first;
            return channel;
        }
    }
    return nullptr;
}

} // namespace

std::string soc::CaptureLabel(const VIDEO_FRAME_INFO_S& frame)
{
    int dev = 0;
    return CaptureOwner(frame, &dev) ? CameraLabel(dev) : "";
}

std::shared_ptr<void> soc::ReferenceCapture(const VIDEO_FRAME_INFO_S& frame)
{
    std::shared_ptr<Channel> owner = CaptureOwner(frame);
    uint32_t id = frame.mId;
    if (!owner || !owner->Reference(id))
        return nullptr;
    return std::shared_ptr<void>(owner.get(), [owner, id](void*) { owner->Unreference(id); });
}

extern "C" int SOC_MPI_VI_CreateVipp(int dev)
{
    if (!ValidId(dev))
        return ViError(soc::Reason::InvalidId);
    if (!soc::SysReady())
        return ViError(soc::Reason::NotReady);
    std::lock_guard<std::mutex> lock(Reg().mutex);
    auto& slot = Reg().vipps[dev];
    if (slot)
        return ViError(soc::Reason::Exists);
    slot = std::make_unique<Vipp>();
    return 0;
}

extern "C" int SOC_MPI_VI_SetVippAttr(int dev, const socVI_ATTR_S* pAttr)
{
    if (pAttr == nullptr)
        return ViError(soc::Reason::NullPtr);
    if (pAttr->format.width == 0 || pAttr->format.height == 0 || pAttr->format.width % 2 != 0 ||
        pAttr->format.height % 2 != 0 || pAttr->format.pixelformat != SOC_VI_PIX_FMT_NV21M)
        return ViError(soc::Reason::IllegalParam);
    return WithVipp(dev, [&](Vipp& v) {
        // A channel's buffers are made at the size it was first enabled with.
        if (v.enabled || HasChannels(dev))
            return ViError(soc::Reason::NotPermitted);
        v.attr = *pAttr;
        v.hasAttr = true;
        return 0;
    });
}

extern "C" int SOC_MPI_VI_SetVippMirror(int dev, int value)
{
    return WithVipp(dev, [&](Vipp& v) {
        v.mirror = value != 0;
        return 0;
    });
}

extern "C" int SOC_MPI_VI_SetVippFlip(int dev, int value)
{
    return WithVipp(dev, [&](Vipp& v) {
        v.flip = value != 0;
        return 0;
    });
}

extern "C" int SOC_MPI_VI_EnableVipp(int dev)
{
    return WithVipp(dev, [](Vipp& v) {
        if (!v.hasAttr)
            return ViError(soc::Reason::NotReady);
        v.enabled = true;
        return 0;
    });
}

extern "C" int SOC_MPI_VI_DisableVipp(int dev)
{
    return WithVipp(dev, [](Vipp& v) {
        v.enabled = false;
        return 0;
    });
}

extern "C" int SOC_MPI_VI_DestoryVipp(int dev)
{
    int ret = WithVipp(dev, [dev](Vipp& v) {
        if (v.enabled)
            return ViError(soc::Reason::NotPermitted);
        if (HasChannels(dev))
            return ViError(soc::Reason::NotPermitted);
        return 0;
    });
    if (ret == 0) {
        std::lock_guard<std::mutex> lock(Reg().mutex);
        Reg().vipps.erase(dev);
    }
    return ret;
}

extern "C" int SOC_MPI_VI_CreateVirChn(int dev, int chn, void* pAttr)
{
    (void)pAttr;
    if (!ValidId(chn))
        return ViError(soc::Reason::InvalidId);
    return WithVipp(dev, [&](Vipp& v) {
        if (!v.enabled)
            return ViError(soc::Reason::NotReady);
        auto& slot = Reg().channels[{dev, chn}];
        if (slot)
            return ViError(soc::Reason::Exists);
        slot = std::make_shared<Channel>(dev, v);
        return 0;
    });
}

extern "C" int SOC_MPI_VI_EnableVirChn(int dev, int chn)
{
    auto channel = FindChannel(dev, chn);
    if (!channel)
        return ViError(soc::Reason::Unexist);
    channel->Enable();
    return 0;
}

extern "C" int SOC_MPI_VI_DisableVirChn(int dev, int chn)
{
    auto channel = FindChannel(dev, chn);
    if (!channel)
        return ViError(soc::Reason::Unexist);
    channel->Disable();
    return 0;
}

extern "C" int SOC_MPI_VI_DestoryVirChn(int dev, int chn)
{
    std::shared_ptr<Channel> channel;
    {
        std::lock_guard<std::mutex> lock(Reg().mutex);
        auto it = Reg().channels.find({dev, chn});
        if (it == Reg().channels.end())
            return ViError(soc::Reason::Unexist);
        channel = std::move(it->second);
        Reg().channels.erase(it);
    }
    channel->Disable();
    return 0;
}

extern "C" int SOC_MPI_VI_GetFrame(int dev, int chn, VIDEO_FRAME_INFO_S* pFrame, int timeoutMs)
{
    if (pFrame == nullptr)
        return ViError(soc::Reason::NullPtr);
    auto channel = FindChannel(dev, chn);
    if (!channel)
        return ViError(soc::Reason::Unexist);
    return channel->GetFrame(*pFrame, timeoutMs);
}

extern "C" int SOC_MPI_VI_ReleaseFrame(int dev, int chn, VIDEO_FRAME_INFO_S* pFrame)
{
    if (pFrame == nullptr)
        return ViError(soc::Reason::NullPtr);
    auto channel = FindChannel(dev, chn);
    if (!channel)
        return ViError(soc::Reason::Unexist);
    return channel->ReleaseFrame(*pFrame);
}

void soc::DelayCaptures(std::chrono::milliseconds delay)
{
    gHeldUntil = (Clock::now() + delay).time_since_epoch().count();
}
