// Decoder channels of the host platform. Each channel decodes the units it is
// sent on a thread of its own with libavcodec; pictures wait in a short queue
// until the engine takes them, and stay the engine's until it releases them.

#include "common/ThreadName.h"
#include "mpp_comm/soc_vdec.h"

#include "host/soc/ChannelTable.h"
#include "host/soc/VdecCodec.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

// Emulates decoder channels. Each Channel owns a worker thread that takes units from an input
// deque, decodes them with VdecCodec outside the lock, and moves the resulting pictures into an
// output deque of at most four. GetImage hands a picture to the caller and parks it in _held under
// a fresh id until ReleaseImage returns its pixel buffer to _spares for the decoder to reuse. One
// mutex and one condition variable guard and signal every queue change, and a generation counter,
// bumped when receiving stops, tells the worker to flush the codec and drop pictures from the old
// stream. The extern C functions reach a channel through a table of 16, and a channel must be
// started before SendStream accepts units. When gVideoDecoderScaleDown is positive, the codec is
// opened with 1 as its last argument.
int gVideoDecoderScaleDown = 0;

namespace {

constexpr int kChannels = 16;
constexpr size_t kInputQueue = 4;  // units waiting for the decoder
constexpr size_t kOutputQueue = 4; // pictures waiting for the engine

int VdecError(soc::Reason r)
{
    return soc::Error(soc::Module::Vdec, r);
}

// One unit copied out of the caller's buffer, so that buffer may be reused once SendStream
// returns; endOfStream makes the worker drain the decoder after decoding it.
struct Unit {
    std::vector<uint8_t> bytes;
    uint64_t pts = 0;
    bool endOfStream = false;
};

class Channel {
public:
    // The worker starts at once and sleeps in Work until a unit or a stop arrives.
    Channel(int id, const VDEC_CHN_ATTR_S& attr) : _id(id), _attr(attr)
    {
        _worker = std::thread([this] {
            NameThisThread("SocVdec" + std::to_string(_id));
            Work();
        });
    }

    // _stop is set under the lock so the worker's wait predicates see it; a worker blocked in
    // Deliver also wakes on it, so the join returns once any codec call in progress ends.
    ~Channel()
    {
        {
            std::lock_guard<std::mutex> lock(_mutex);
            _stop = true;
        }
        _changed.notify_all();
        _worker.join();
    }

    void SetCallback(const SOC_CALLBACK_S& callback)
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _callback = callback;
    }

    // Stopping drops what waits, so that a new stream (after a seek) starts clean.
    void SetReceiving(bool receiving)
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _receiving = receiving;
        if (!receiving) {
            _input.clear();
            _output.clear();
            // The bump tells a worker in mid-decode that its pictures belong to the old stream:
            // Deliver drops them, and Work flushes the codec before the next unit.
            _generation++;
            _changed.notify_all();
        }
    }

    int SendStream(const VDEC_STREAM_S& s, int timeoutMs)
    {
        // Units longer than the buffer size given at creation are refused; a zero-length unit may
        // carry a null address.
        if (s.mLen > _attr.mBufSize || (s.mLen > 0 && s.pAddr == nullptr))
            return VdecError(soc::Reason::IllegalParam);
        std::unique_lock<std::mutex> lock(_mutex);
        if (!_receiving)
            return VdecError(soc::Reason::NotPermitted);
        // A negative timeout counts as zero, so a full queue fails at once; a stop of receiving
        // during the wait also ends it, and both a timeout and a stop report BufFull.
        if (!_changed.wait_for(lock, std::chrono::milliseconds(std::max(timeoutMs, 0)),
                               [this] { return _input.size() < kInputQueue || !_receiving; }) ||
            !_receiving)
            return VdecError(soc::Reason::BufFull);
        Unit unit;
        unit.bytes.assign(s.pAddr, s.pAddr + s.mLen);
        unit.pts = s.mPTS;
        unit.endOfStream = s.mbEndOfStream != 0;
        _input.push_back(std::move(unit));
        _changed.notify_all();
        return 0;
    }

    int GetImage(VIDEO_FRAME_INFO_S& info, int timeoutMs)
    {
        std::unique_lock<std::mutex> lock(_mutex);
        if (!_changed.wait_for(lock, std::chrono::milliseconds(std::max(timeoutMs, 0)),
                               [this] { return !_output.empty(); }))
            return VdecError(soc::Reason::BufEmpty);
        // Ids count up from zero per channel; the picture stays in _held, so the addresses handed
        // out stay valid until ReleaseImage is called with this id.
        uint32_t id = _nextId++;
        soc::DecodedPicture& p = _held[id] = std::move(_output.front());
        _output.pop_front();
        // A slot is now free, which wakes a worker waiting in Deliver.
        _changed.notify_all();
        info = VIDEO_FRAME_INFO_S{};
        VIDEO_FRAME_S& f = info.VFrame;
        f.mWidth = static_cast<uint32_t>(p.width);
        f.mHeight = static_cast<uint32_t>(p.height);
        f.mField = VIDEO_FIELD_FRAME;
        f.mPixelFormat = MM_PIXEL_FORMAT_YVU_SEMIPLANAR_420;
        uint8_t* y = p.pixels.data();
        // The VU plane follows the luma plane in the same buffer, and both have a line length of
        // width: for 1920x1080 it starts 2073600 bytes in.
        uint8_t* vu = y + static_cast<size_t>(p.width) * p.height;
        f.mpVirAddr[0] = y;
        f.mpVirAddr[1] = vu;
        f.mPhyAddr[0] = reinterpret_cast<uintptr_t>(y);
        f.mPhyAddr[1] = reinterpret_cast<uintptr_t>(vu);
        f.mStride[0] = f.mStride[1] = f.mWidth;
        // The offsets name the last row and column: 1079 and 1919 for 1920x1080.
        f.mOffsetBottom = static_cast<int16_t>(p.height - 1);
        f.mOffsetRight = static_cast<int16_t>(p.width - 1);
        f.mpts = p.pts;
        info.mId = id;
        return 0;
    }

    int ReleaseImage(const VIDEO_FRAME_INFO_S& info)
    {
        std::lock_guard<std::mutex> lock(_mutex);
        auto held = _held.find(info.mId);
        if (held == _held.end())
            return VdecError(soc::Reason::IllegalParam);
        // The buffer goes to _spares, which the worker swaps in before each decode; an unknown or
        // already released id is refused.
        _spares.push_back(std::move(held->second.pixels));
        _held.erase(held);
        return 0;
    }

private:
    // The decoder is opened with the first unit: a channel that never takes
    // one (a player stopped at once) makes and joins none of its threads.
    void Work()
    {
        soc::VdecCodec codec;
        // Empty until the first unit, then holds Open's result, so a failed open is not retried
        // and later units are taken but decode nothing.
        std::optional<bool> opened;
        uint64_t decodedGeneration = 0;
        std::vector<soc::DecodedPicture> pictures;
        std::vector<std::vector<uint8_t>> spares;
        std::unique_lock<std::mutex> lock(_mutex);
        for (;;) {
            _changed.wait(lock, [this] { return _stop || !_input.empty(); });
            if (_stop)
                return;
            Unit unit = std::move(_input.front());
            _input.pop_front();
            _changed.notify_all();
            // The generation and the spares are taken under the lock; the decode below runs
            // unlocked so that sends, gets and releases go on meanwhile.
            uint64_t generation = _generation;
            spares.swap(_spares);
            lock.unlock();
            if (!opened)
                opened = codec.Open(_attr.mType == PT_H265, static_cast<int>(_attr.mInitRotation),
                                    gVideoDecoderScaleDown > 0 ? 1 : 0);
            // The first unit after a stop belongs to a new stream, so the codec drops what it
            // holds from the old one.
            if (decodedGeneration != generation)
                codec.Flush();
            decodedGeneration = generation;
            pictures.clear();
            if (*opened) {
                codec.Decode(unit.bytes.data(), unit.bytes.size(), unit.pts, pictures, spares);
                if (unit.endOfStream)
                    codec.Decode(nullptr, 0, 0, pictures, spares);
            }
            lock.lock();
            Deliver(pictures, generation, lock);
            // Whatever is left in the local spares goes back to the shared pool.
            for (auto& s : spares)
                _spares.push_back(std::move(s));
            spares.clear();
            // The end-of-stream event is sent only if no stop came while this unit was decoded.
            if (unit.endOfStream && generation == _generation)
                Notify(SOC_VDEC_EVENT_END_OF_STREAM, lock);
        }
    }

    // Waits for room for each picture; a stop or a new stream drops them.
    void Deliver(std::vector<soc::DecodedPicture>& pictures, uint64_t generation, std::unique_lock<std::mutex>& lock)
    {
        for (soc::DecodedPicture& p : pictures) {
            // The wait releases the mutex, so GetImage can take a picture and make room.
            _changed.wait(lock, [&] { return _stop || generation != _generation || _output.size() < kOutputQueue; });
            if (_stop || generation != _generation)
                return;
            _output.push_back(std::move(p));
            _changed.notify_all();
        }
    }

    void Notify(int event, std::unique_lock<std::mutex>& lock)
    {
        // The callback is copied under the lock and called with the lock released, so it can call
        // this channel's methods.
        SOC_CALLBACK_S callback = _callback;
        if (callback.callback == nullptr)
            return;
        lock.unlock();
        MPP_CHN_S chn = {MOD_ID_VDEC, 0, _id};
        callback.callback(callback.cookie, &chn, event, nullptr);
        lock.lock();
    }

    const int _id;
    const VDEC_CHN_ATTR_S _attr;
    SOC_CALLBACK_S _callback = {nullptr, nullptr};
    bool _receiving = false;
    bool _stop = false;
    // Compared with the value a worker took, to tell which work belongs to an old stream.
    uint64_t _generation = 0;
    uint32_t _nextId = 0;
    std::deque<Unit> _input;
    std::deque<soc::DecodedPicture> _output;
    std::map<uint32_t, soc::DecodedPicture> _held;
    std::vector<std::vector<uint8_t>> _spares;
    std::mutex _mutex;
    // A single condition variable serves every waiter, hence notify_all on each change.
    std::condition_variable _changed;
    std::thread _worker;
};

using Table = soc::ChannelTable<Channel, kChannels, soc::Module::Vdec>;

// Accepts only H.264 or H.265 with a positive size and buffer and semiplanar YVU 4:2:0 output.
bool ValidAttr(const VDEC_CHN_ATTR_S& a)
{
    return (a.mType == PT_H265 || a.mType == PT_H264) && a.mPicWidth > 0 && a.mPicHeight > 0 && a.mBufSize > 0 &&
           a.mOutputPixelFormat == MM_PIXEL_FORMAT_YVU_SEMIPLANAR_420;
}

} // namespace

extern "C" {

int SOC_MPI_VDEC_CreateChn(int chn, const VDEC_CHN_ATTR_S* pAttr)
{
    return Table::Inst().Create(chn, pAttr, ValidAttr, SOC_ERR_VDEC_EXIST,
                                [&] { return std::make_shared<Channel>(chn, *pAttr); });
}

int SOC_MPI_VDEC_DestroyChn(int chn)
{
    return Table::Inst().Destroy(chn);
}

int SOC_MPI_VDEC_RegisterCallback(int chn, SOC_CALLBACK_S* pCallback)
{
    if (pCallback == nullptr)
        return VdecError(soc::Reason::NullPtr);
    return Table::Inst().With(chn, [pCallback](Channel& c) {
        c.SetCallback(*pCallback);
        return 0;
    });
}

int SOC_MPI_VDEC_StartRecvStream(int chn)
{
    return Table::Inst().With(chn, [](Channel& c) {
        c.SetReceiving(true);
        return 0;
    });
}

int SOC_MPI_VDEC_StopRecvStream(int chn)
{
    return Table::Inst().With(chn, [](Channel& c) {
        c.SetReceiving(false);
        return 0;
    });
}

int SOC_MPI_VDEC_SendStream(int chn, const VDEC_STREAM_S* pStream, int timeoutMs)
{
    if (pStream == nullptr)
        return VdecError(soc::Reason::NullPtr);
    return Table::Inst().With(chn, [&](Channel& c) { return c.SendStream(*pStream, timeoutMs); });
}

int SOC_MPI_VDEC_GetImage(int chn, VIDEO_FRAME_INFO_S* pFrame, int timeoutMs)
{
    if (pFrame == nullptr)
        return VdecError(soc::Reason::NullPtr);
    return Table::Inst().With(chn, [&](Channel& c) { return c.GetImage(*pFrame, timeoutMs); });
}

int SOC_MPI_VDEC_ReleaseImage(int chn, VIDEO_FRAME_INFO_S* pFrame)
{
    if (pFrame == nullptr)
        return VdecError(soc::Reason::NullPtr);
    return Table::Inst().With(chn, [pFrame](Channel& c) { return c.ReleaseImage(*pFrame); });
}

} // extern "C"
