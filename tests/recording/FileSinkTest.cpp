// The host's file sink gathers buffers up to buffer-size and writes them at
// once, as the stock sink does: what reaches the file after each buffer, its
// position meanwhile, and a seek (the muxer's header rewrite) that comes
// after gathered data, the rewrite itself being in the file at once, a
// position asked from another thread while the streaming thread writes, and
// the muxer's header rewrite asked on the muxer's own thread and another.

#include "host/gst/HostGst.h"

#include <gst/app/gstappsrc.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kFileBytes = 65536;
constexpr int kPiece = 1000;

// Feeds a file sink by hand: each push returns once the sink has rendered it.
class SinkFeed {
public:
    SinkFeed(const std::string& path, const char* properties)
    {
        std::string text = "filesink location=" + path + " " + properties;
        mSink = gst_parse_launch(text.c_str(), nullptr);
        mSrc = gst_pad_new("src", GST_PAD_SRC);
        GstPad* sinkPad = gst_element_get_static_pad(mSink, "sink");
        gst_pad_set_active(mSrc, TRUE);
        gst_pad_link(mSrc, sinkPad);
        gst_object_unref(sinkPad);
        gst_element_set_state(mSink, GST_STATE_PLAYING);
        gst_pad_push_event(mSrc, gst_event_new_stream_start("file"));
        GstCaps* caps = gst_caps_new_empty_simple("application/octet-stream");
        gst_pad_push_event(mSrc, gst_event_new_caps(caps));
        gst_caps_unref(caps);
        Seek(0);
    }

    ~SinkFeed()
    {
        gst_element_set_state(mSink, GST_STATE_NULL);
        gst_object_unref(mSink);
        gst_object_unref(mSrc);
    }

    void Push(char fill, int bytes = kPiece)
    {
        GstBuffer* buffer = gst_buffer_new_allocate(nullptr, static_cast<gsize>(bytes), nullptr);
        gst_buffer_memset(buffer, 0, static_cast<guint8>(fill), static_cast<gsize>(bytes));
        EXPECT_EQ(gst_pad_push(mSrc, buffer), GST_FLOW_OK);
    }

    void Seek(guint64 offset)
    {
        GstSegment segment;
        gst_segment_init(&segment, GST_FORMAT_BYTES);
        segment.start = offset;
        gst_pad_push_event(mSrc, gst_event_new_segment(&segment));
    }

    void End() { gst_pad_push_event(mSrc, gst_event_new_eos()); }

    gint64 Position()
    {
        gint64 position = -1;
        gst_pad_peer_query_position(mSrc, GST_FORMAT_BYTES, &position);
        return position;
    }

private:
    GstElement* mSink;
    GstPad* mSrc;
};

std::string PreallocatedFile(off_t bytes = kFileBytes)
{
    char path[] = "filesink-XXXXXX";
    int fd = mkstemp(path);
    EXPECT_EQ(posix_fallocate(fd, 0, bytes), 0);
    close(fd);
    return path;
}

std::vector<char> FileBytes(const std::string& path)
{
    std::vector<char> bytes(kFileBytes);
    int fd = open(path.c_str(), O_RDONLY);
    EXPECT_EQ(pread(fd, bytes.data(), bytes.size(), 0), kFileBytes);
    close(fd);
    return bytes;
}

// The bytes written so far: the pre-allocated file reads 0 where nothing was.
int WrittenBytes(const std::string& path)
{
    std::vector<char> bytes = FileBytes(path);
    int written = 0;
    while (written < kFileBytes && bytes[written] != 0)
        written++;
    return written;
}

class FileSink : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        gst_init(nullptr, nullptr);
        RegisterFileSink();
    }
};

TEST_F(FileSink, WritesWhatItGatheredOnceBufferSizeIsReached)
{
    struct Case {
        const char* properties;
        std::vector<int> writtenAfterEachPush; // five pushes of 1000 bytes
    } cases[] = {
        {"buffer-mode=0 buffer-size=4096", {0, 0, 0, 0, 4000}},
        {"buffer-mode=-1 buffer-size=2000", {0, 2000, 2000, 4000, 4000}},
        {"buffer-mode=2 buffer-size=4096", {1000, 2000, 3000, 4000, 5000}},
        {"buffer-mode=0 buffer-size=0", {1000, 2000, 3000, 4000, 5000}},
    };
    for (const Case& c : cases) {
        std::string path = PreallocatedFile();
        {
            SinkFeed feed(path, c.properties);
            for (size_t i = 0; i < c.writtenAfterEachPush.size(); i++) {
                feed.Push('a');
                EXPECT_EQ(WrittenBytes(path), c.writtenAfterEachPush[i]) << c.properties << ", push " << i;
                EXPECT_EQ(feed.Position(), static_cast<gint64>((i + 1) * kPiece)) << c.properties;
            }
            feed.End();
            EXPECT_EQ(WrittenBytes(path), 5 * kPiece) << c.properties;
        }
        unlink(path.c_str());
    }
}

// A header rewritten at the start lands after the data gathered before it
// and is in the file before anything follows it (a power loss keeps the
// header the muxer last wrote), and a buffer that alone exceeds the size is
// written whole.
TEST_F(FileSink, SeekWritesTheGatheredDataFirst)
{
    std::string path = PreallocatedFile();
    {
        SinkFeed feed(path, "buffer-mode=0 buffer-size=4096");
        feed.Push('a', 100);
        feed.Push('b', 3000);
        feed.Seek(0);
        feed.Push('h', 100);
        EXPECT_EQ(FileBytes(path)[99], 'h') << "the rewrite is in the file at once";
        feed.Seek(3100);
        feed.Push('c', kFileBytes - 3100);
        feed.End();
    }
    std::vector<char> bytes = FileBytes(path);
    EXPECT_EQ(bytes[0], 'h');
    EXPECT_EQ(bytes[99], 'h');
    EXPECT_EQ(bytes[100], 'b');
    EXPECT_EQ(bytes[3099], 'b');
    EXPECT_EQ(bytes[3100], 'c');
    EXPECT_EQ(bytes[kFileBytes - 1], 'c');
    unlink(path.c_str());
}

// The recorder asks a file's size from its own thread while the streaming
// thread writes: every answer is a whole number of pieces, never more than
// was handed to the sink and never less than a previous answer.
TEST_F(FileSink, PositionAskedDuringWritesIsNeverCountedTwice)
{
    constexpr int kSmall = 64;
    constexpr int kPieces = kFileBytes / kSmall;
    for (const char* properties : {"buffer-mode=2", "buffer-mode=0 buffer-size=3000"}) {
        std::string path = PreallocatedFile();
        {
            SinkFeed feed(path, properties);
            std::atomic<gint64> handed{0};
            std::atomic<bool> done{false};
            std::thread pusher([&] {
                for (int i = 0; i < kPieces; i++) {
                    handed += kSmall;
                    feed.Push('a', kSmall);
                }
                done = true;
            });
            gint64 last = 0;
            while (!done && !HasFailure()) {
                gint64 position = feed.Position();
                EXPECT_EQ(position % kSmall, 0) << properties;
                EXPECT_LE(position, handed.load()) << properties;
                EXPECT_GE(position, last) << properties;
                last = position;
            }
            pusher.join();
            EXPECT_EQ(feed.Position(), kPieces * kSmall) << properties;
            feed.End();
        }
        unlink(path.c_str());
    }
}

void AskHeaderRewrite(GstPad* pad, GstBuffer*, gpointer)
{
    GstElement* muxer = gst_pad_get_parent_element(pad);
    g_signal_emit_by_name(muxer, "moov-update-now");
    gst_object_unref(muxer);
}

GstPadProbeReturn CountWrite(GstPad*, GstPadProbeInfo*, gpointer written)
{
    ++*static_cast<std::atomic<int>*>(written);
    return GST_PAD_PROBE_OK;
}

// A recording's muxing as the recorder runs it: qtmux with a header kept
// playable every 2 s, a picture and a sound input, and the header asked for
// as the muxer takes each buffer (on the muxer's thread, with that input's
// lock held) while the other input hands the muxer its next buffer.
class Muxing {
public:
    static constexpr guint64 kUpdatePeriod = 2 * GST_SECOND;

    explicit Muxing(const std::string& path)
    {
        std::string text = "qtmux name=mux reserved-max-duration=60000000000 reserved-moov-update-period=" +
                           std::to_string(kUpdatePeriod) + " ! filesink name=sink location=" + path +
                           " appsrc name=video format=time "
                           "caps=video/x-raw,format=RGB,width=16,height=16,framerate=25/1 ! mux.video_0"
                           " appsrc name=audio format=time ! rawaudioparse use-sink-caps=false format=pcm "
                           "pcm-format=s16le sample-rate=8000 num-channels=1 ! mux.audio_0";
        mPipeline = gst_parse_launch(text.c_str(), nullptr);
        mMuxer = gst_bin_get_by_name(GST_BIN(mPipeline), "mux");
        mVideo = gst_bin_get_by_name(GST_BIN(mPipeline), "video");
        mAudio = gst_bin_get_by_name(GST_BIN(mPipeline), "audio");
        for (const char* name : {"video_0", "audio_0"}) {
            GstPad* input = gst_element_get_static_pad(mMuxer, name);
            g_object_set(input, "emit-signals", TRUE, nullptr);
            g_signal_connect(input, "buffer-consumed", G_CALLBACK(AskHeaderRewrite), nullptr);
            gst_object_unref(input);
        }
        GstElement* sink = gst_bin_get_by_name(GST_BIN(mPipeline), "sink");
        GstPad* sinkPad = gst_element_get_static_pad(sink, "sink");
        gst_pad_add_probe(sinkPad, GST_PAD_PROBE_TYPE_BUFFER, CountWrite, &mWritten, nullptr);
        gst_object_unref(sinkPad);
        gst_object_unref(sink);
        gst_element_set_state(mPipeline, GST_STATE_PLAYING);
    }

    ~Muxing()
    {
        gst_element_set_state(mPipeline, GST_STATE_NULL);
        for (GstElement* element : {mVideo, mAudio, mMuxer, mPipeline})
            gst_object_unref(element);
    }

    GstElement* Muxer() const { return mMuxer; }
    int Written() const { return mWritten; }

    // Frames of 1/25 s on both inputs, then the end of both.
    void Feed(int frames)
    {
        auto push = [](GstElement* appsrc, gsize bytes, GstClockTime pts) {
            GstBuffer* buffer = gst_buffer_new_allocate(nullptr, bytes, nullptr);
            gst_buffer_memset(buffer, 0, 0x55, bytes);
            GST_BUFFER_PTS(buffer) = GST_BUFFER_DTS(buffer) = pts;
            GST_BUFFER_DURATION(buffer) = GST_SECOND / 25;
            gst_app_src_push_buffer(GST_APP_SRC(appsrc), buffer);
        };
        for (int i = 0; i < frames; i++) {
            push(mVideo, 16 * 16 * 3, i * GST_SECOND / 25);
            push(mAudio, 640, i * GST_SECOND / 25);
        }
        gst_app_src_end_of_stream(GST_APP_SRC(mVideo));
        gst_app_src_end_of_stream(GST_APP_SRC(mAudio));
    }

    // Waits for the muxing's end for as long as the file keeps being
    // written: a locked-up muxer writes nothing for a whole wait, however
    // slow the machine, where a slow one writes something in every wait.
    void AwaitEnd()
    {
        GstBus* bus = gst_element_get_bus(mPipeline);
        auto types = static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR);
        GstMessage* message = nullptr;
        for (int before = -1; message == nullptr && before != mWritten;) {
            before = mWritten;
            message = gst_bus_timed_pop_filtered(bus, 10 * GST_SECOND, types);
        }
        gst_object_unref(bus);
        ASSERT_NE(message, nullptr) << "the muxer locked up";
        if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
            GError* error = nullptr;
            gst_message_parse_error(message, &error, nullptr);
            ADD_FAILURE() << error->message;
            g_error_free(error);
        }
        gst_message_unref(message);
    }

private:
    GstElement* mPipeline;
    GstElement* mMuxer;
    GstElement* mVideo;
    GstElement* mAudio;
    std::atomic<int> mWritten{0};
};

TEST_F(FileSink, HeaderRewriteAskedAsTheMuxerTakesABufferNeverLocksUp)
{
    std::string path = PreallocatedFile(16 * 1024 * 1024);
    {
        Muxing muxing(path);
        muxing.Feed(5000);
        muxing.AwaitEnd();
    }
    unlink(path.c_str());
}

// The recorder asks for the header from its own thread as well: however the
// asks of the two threads meet, the muxer keeps its own period after each
// rewrite, where two asks that each saved the other's shortened period left
// the header rewritten after every buffer.
TEST_F(FileSink, HeaderRewritesAskedFromTwoThreadsLeaveTheMuxersPeriod)
{
    std::string path = PreallocatedFile(16 * 1024 * 1024);
    {
        Muxing muxing(path);
        // The engine's asks end halfway, so that the muxer's own ask is the
        // last and its rewrite at the end gives the period back.
        std::atomic<bool> ended{false};
        std::thread engine([&] {
            while (muxing.Written() < 2000 && !ended)
                g_signal_emit_by_name(muxing.Muxer(), "moov-update-now");
        });
        muxing.Feed(2000);
        muxing.AwaitEnd();
        ended = true;
        engine.join();
        guint64 period = 0;
        g_object_get(muxing.Muxer(), "reserved-moov-update-period", &period, nullptr);
        EXPECT_EQ(period, Muxing::kUpdatePeriod);
    }
    unlink(path.c_str());
}

} // namespace
