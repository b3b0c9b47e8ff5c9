// Capture device "dicap" over the generator and raw-file wave inputs.
#include "core/logdiag.h"
#include "encoder/dicap.h"
#include "encoder/formatregistry.h"
#include "platform/wavein.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/time.h>
}

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Waits until pred() holds or timeout_ms passed; returns pred().
template <typename Pred>
bool wait_for(Pred pred, int timeout_ms)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end)
            return pred();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Raw PCM file whose 16-bit words count up from 0, so every byte's place is
// known.
struct RampFile {
    std::string path;
    std::vector<uint8_t> bytes;
    explicit RampFile(size_t size)
    {
        // mkstemp rewrites the XXXXXX part of tmpl in place, so the real name is only known after
        // the call and is copied into path from there.
        char tmpl[] = "/tmp/dicap_ramp_XXXXXX";
        int fd = mkstemp(tmpl);
        path = tmpl;
        bytes.resize(size);
        for (size_t i = 0; i < size; i++)
            bytes[i] = (i & 1) ? (uint8_t)((i / 2) >> 8) : (uint8_t)(i / 2);
        EXPECT_EQ((ssize_t)size, write(fd, bytes.data(), size));
        close(fd);
    }
    // Removes the file when the object leaves scope, so each test keeps its file only for its own
    // run.
    ~RampFile() { unlink(path.c_str()); }
};

class DicapTest : public ::testing::Test {
protected:
    // Each test registers the device afresh and starts from zero limits, so a dicap_set_limits
    // call in one test does not carry over into the next.
    void SetUp() override
    {
        ASSERT_EQ(0, dicap_register());
        dicap_set_limits(0, 0);
    }
    void TearDown() override
    {
        // Runs in every test, including those that already closed in themselves; the backend and
        // limits are cleared too, so later tests see the default backend setting.
        fmtreg_input_close(&in);
        wavein_set_backend(nullptr);
        dicap_set_limits(0, 0);
    }
    int open(const char *backend, fmtreg_input_params *ap)
    {
        wavein_set_backend(backend);
        // The demuxer is looked up by the name "dicap", which dicap_register made findable in
        // SetUp.
        return fmtreg_input_open(&in, "1", fmtreg_find_demuxer("dicap"), ap, nullptr);
    }
    dicap_stats stats()
    {
        dicap_stats st = {};
        // Also called from inside wait_for predicates, so a failed query shows up as a test
        // failure rather than as a silent zero.
        EXPECT_EQ(0, dicap_get_stats(in, &st));
        return st;
    }
    fmtreg_input *in = nullptr;
};

TEST_F(DicapTest, DefaultsAreWrittenBackAndStreamDescribesTheCapture)
{
    fmtreg_input_params ap = {};
    ap.audio_codec_id = AV_CODEC_ID_PCM_S16LE;
    ap.channels = 1;   // the descriptor's count; the device still records two
    ASSERT_EQ(0, open("sine", &ap));
    // The open writes its defaults back into the caller's params: 16000 Hz and a channel_select of
    // 2 when none was given.
    EXPECT_EQ(16000, ap.sample_rate);
    EXPECT_EQ(2, ap.channel_select);
    ASSERT_EQ(1u, in->nb_streams);
    const AVCodecParameters *par = in->streams[0]->par;
    EXPECT_EQ(AVMEDIA_TYPE_AUDIO, par->codec_type);
    EXPECT_EQ(AV_CODEC_ID_PCM_S16LE, par->codec_id);
    EXPECT_EQ(16000, par->sample_rate);
    EXPECT_EQ(2, par->ch_layout.nb_channels);   // labelled with what is recorded
    // Four bytes per frame is two channels of 16-bit samples, and the bit rate is 2 × 16000 × 16 =
    // 512000.
    EXPECT_EQ(4, par->block_align);
    EXPECT_EQ(16, par->bits_per_coded_sample);
    EXPECT_EQ(2 * 16000 * 16, par->bit_rate);
    // Microsecond time base, the same unit as the av_gettime arrival stamps that are checked in
    // the next test.
    EXPECT_EQ(1, in->streams[0]->time_base.num);
    EXPECT_EQ(1000000, in->streams[0]->time_base.den);
}

TEST_F(DicapTest, PacedGeneratorGivesWholeBlocksOfTheSineWithArrivalTimes)
{
    fmtreg_input_params ap = {};
    ap.sample_rate = 16000;
    ap.channels = 2;
    const int64_t opened = av_gettime();
    ASSERT_EQ(0, open("sine", &ap));
    int64_t frame = 0, last_pts = 0;
    for (int i = 0; i < 3; i++) {
        AVPacket *pkt = av_packet_alloc();
        int r;
        do {
            r = fmtreg_read_packet(in, pkt);
        } while (r == AVERROR(EAGAIN));
        ASSERT_EQ(DICAP_BLOCK_SIZE, r);
        ASSERT_EQ(DICAP_BLOCK_SIZE, pkt->size);
        EXPECT_EQ(0, pkt->stream_index);
        // Only pts is set, and it is an arrival time: between the open and now, and strictly
        // rising from block to block.
        EXPECT_EQ(AV_NOPTS_VALUE, pkt->dts);
        EXPECT_GE(pkt->pts, opened);
        EXPECT_LE(pkt->pts, av_gettime());
        EXPECT_GT(pkt->pts, last_pts);
        last_pts = pkt->pts;
        // Each frame is 4 bytes, left then right. frame keeps counting across packets, so the sine
        // is checked for continuity over block edges, with both channels equal.
        for (int k = 0; k < pkt->size / 4; k++, frame++) {
            int16_t l, rr;
            memcpy(&l, pkt->data + 4 * k, 2);
            memcpy(&rr, pkt->data + 4 * k + 2, 2);
            ASSERT_EQ(wavein_generator_sample(frame, 16000), l) << "frame " << frame;
            ASSERT_EQ(l, rr);
        }
        av_packet_free(&pkt);
    }
}

TEST_F(DicapTest, RawFileIsHandedOutInBlocksThenEndOfInput)
{
    // With 4096-byte blocks this gives five full blocks and then 1000 bytes, matching the sizes
    // expected below.
    const size_t size = 5 * DICAP_BLOCK_SIZE + 1000;   // a short last block
    RampFile f(size);
    fmtreg_input_params ap = {};
    ASSERT_EQ(0, open(("file:" + f.path).c_str(), &ap));
    std::vector<uint8_t> got;
    std::vector<int> sizes;
    AVPacket *pkt = av_packet_alloc();
    int r;
    // Keeps reading through EAGAIN and stops at the first other negative result, which must be end
    // of input.
    while ((r = fmtreg_read_packet(in, pkt)) >= 0 || r == AVERROR(EAGAIN)) {
        if (r < 0)
            continue;
        sizes.push_back(pkt->size);
        got.insert(got.end(), pkt->data, pkt->data + pkt->size);
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    EXPECT_EQ(AVERROR_EOF, r);
    EXPECT_EQ((std::vector<int>{4096, 4096, 4096, 4096, 4096, 1000}), sizes);
    // Comparing against the ramp proves every byte arrived exactly once and in order.
    EXPECT_EQ(f.bytes, got);
    EXPECT_EQ(0, stats().dropped);
}

TEST_F(DicapTest, FullQueueDropsTheOldestAndCounts)
{
    const int blocks = 20;
    RampFile f((size_t)blocks * DICAP_BLOCK_SIZE);
    // A queue limit of four blocks; the file source is paced, so once the queue is full it drops
    // blocks rather than waiting.
    dicap_set_limits(4, 0);
    fmtreg_input_params ap = {};
    ASSERT_EQ(0, open(("file:" + f.path).c_str(), &ap));
    // Let the whole file arrive without reading.
    ASSERT_TRUE(wait_for([&] { dicap_stats s = stats(); return s.queued + s.dropped == blocks; }, 10000));
    // Twenty blocks arrived, four were kept and sixteen were dropped.
    EXPECT_EQ(4, stats().queued);
    EXPECT_EQ(blocks - 4, stats().dropped);
    AVPacket *pkt = av_packet_alloc();
    for (int b = blocks - 4; b < blocks; b++) {
        ASSERT_EQ(DICAP_BLOCK_SIZE, fmtreg_read_packet(in, pkt));
        // The first block read carries the frames lost before it.
        EXPECT_EQ(b == blocks - 4 ? (int64_t)(blocks - 4) * DICAP_BLOCK_SIZE / 4 : 0, dicap_take_gap(in))
            << "block " << b;
        // The kept blocks are the newest ones (16 to 19), so the drops removed the oldest. The gap
        // on the first read is 16 × 4096 / 4 = 16384 frames.
        EXPECT_EQ(0, memcmp(pkt->data, f.bytes.data() + (size_t)b * DICAP_BLOCK_SIZE, DICAP_BLOCK_SIZE))
            << "block " << b;
        av_packet_unref(pkt);
    }
    // Once the queue is empty and the file is finished, the read reports end of input.
    EXPECT_EQ(AVERROR_EOF, fmtreg_read_packet(in, pkt));
    av_packet_free(&pkt);
    EXPECT_EQ(4, stats().delivered);
}

TEST_F(DicapTest, ReadTimesOutWhenNothingArrives)
{
    // At 100 Hz the first 4096-byte block takes over ten seconds.
    dicap_set_limits(0, 30);
    fmtreg_input_params ap = {};
    ap.sample_rate = 100;
    ASSERT_EQ(0, open("sine", &ap));
    AVPacket *pkt = av_packet_alloc();
    // Both reads come back with EAGAIN after the timeout instead of waiting for the block.
    EXPECT_EQ(AVERROR(EAGAIN), fmtreg_read_packet(in, pkt));
    EXPECT_EQ(AVERROR(EAGAIN), fmtreg_read_packet(in, pkt));
    av_packet_free(&pkt);
    fmtreg_input_close(&in);   // prompt although the source is mid-block
    EXPECT_EQ(nullptr, in);
}

TEST_F(DicapTest, UnpacedSourceWaitsForRoomAndLosesNothing)
{
    const int blocks = 20;
    RampFile f((size_t)blocks * DICAP_BLOCK_SIZE);
    dicap_set_limits(4, 0);
    fmtreg_input_params ap = {};
    // With the unpaced prefix the source waits at a full queue instead of dropping blocks.
    ASSERT_EQ(0, open(("file-unpaced:" + f.path).c_str(), &ap));
    // Nobody reads for a while: the source waits at a full queue.
    ASSERT_TRUE(wait_for([&] { return stats().queued == 4; }, 10000));
    // The 300 ms pause gives the source time to overflow the queue if it were going to.
    usleep(300000);
    EXPECT_EQ(4, stats().queued);
    EXPECT_EQ(0, stats().dropped);
    std::vector<uint8_t> got;
    AVPacket *pkt = av_packet_alloc();
    int r;
    while ((r = fmtreg_read_packet(in, pkt)) >= 0 || r == AVERROR(EAGAIN)) {
        if (r < 0)
            continue;
        // No block may report lost frames when the source waits for room.
        EXPECT_EQ(0, dicap_take_gap(in));
        got.insert(got.end(), pkt->data, pkt->data + pkt->size);
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    EXPECT_EQ(AVERROR_EOF, r);
    EXPECT_EQ(f.bytes, got) << "every block, in order";
    EXPECT_EQ(0, stats().dropped);
}

TEST_F(DicapTest, CloseFreesQueuedBlocksAndTheDeviceOpensAgain)
{
    fmtreg_input_params ap = {};
    ASSERT_EQ(0, open("sine-unpaced", &ap));
    ASSERT_TRUE(wait_for([&] { return stats().queued > 0; }, 5000));
    // With the limits at zero the queue is capped at the default maximum.
    EXPECT_LE(stats().queued, DICAP_DEFAULT_QUEUE_MAX);
    // Only one device at a time: its capture buffers are shared.
    fmtreg_input *second = nullptr;
    fmtreg_input_params ap2 = {};
    // The second open goes through dicap_demuxer directly, without the name lookup, and is refused
    // while the first stays open.
    EXPECT_EQ(AVERROR(EBUSY), fmtreg_input_open(&second, "1", &dicap_demuxer, &ap2, nullptr));
    fmtreg_input_close(&in);   // queued packets freed (the leak checker watches)
    // Three reopens show the device comes back after each close; a channel_select of 1 gives a
    // mono stream.
    for (int round = 0; round < 3; round++) {
        fmtreg_input_params ap3 = {};
        ap3.channel_select = 1;
        ASSERT_EQ(0, open("sine-unpaced", &ap3));
        EXPECT_EQ(1, in->streams[0]->par->ch_layout.nb_channels);
        AVPacket *pkt = av_packet_alloc();
        int r;
        do {
            r = fmtreg_read_packet(in, pkt);
        } while (r == AVERROR(EAGAIN));
        EXPECT_EQ(DICAP_BLOCK_SIZE, r);
        av_packet_free(&pkt);
        fmtreg_input_close(&in);
    }
}

TEST_F(DicapTest, UnusableSourceFailsTheOpen)
{
    // An unknown backend, a missing file and a sine setting with a trailing part each fail with
    // EIO and leave in null.
    for (const char *setting : {"bogus", "file:/nonexistent/pcm.raw", "sine:extra"}) {
        fmtreg_input_params ap = {};
        EXPECT_EQ(AVERROR(EIO), open(setting, &ap)) << setting;
        EXPECT_EQ(nullptr, in);
    }
    // The failed opens left the device free.
    fmtreg_input_params ap = {};
    // A successful open here shows that none of the failed opens kept the device busy, which would
    // have given EBUSY.
    EXPECT_EQ(0, open("sine", &ap));
}

TEST_F(DicapTest, ReadOfADeviceThatIsNotRunningFails)
{
    // A context whose open never completed (running 0).
    std::vector<uint8_t> priv(dicap_demuxer.priv_data_size, 0);
    // A context built by hand over zeroed private data; read_packet is called directly and returns
    // a plain -1, not an AVERROR code.
    fmtreg_input s = {};
    s.iformat = &dicap_demuxer;
    s.priv_data = priv.data();
    AVPacket *pkt = av_packet_alloc();
    EXPECT_EQ(-1, dicap_demuxer.read_packet(&s, pkt));
    av_packet_free(&pkt);
}

// ---- The wave-input layer itself --------------------------------------------

struct Recorder {
    // msgs keeps every callback message in order; recorded keeps bytes_recorded for DATA messages
    // only.
    std::vector<unsigned> msgs;
    std::vector<uint32_t> recorded;
};

void record_cb(wavein_handle *, unsigned msg, void *inst, wavein_header *hdr, uintptr_t)
{
    Recorder *r = static_cast<Recorder *>(inst);
    r->msgs.push_back(msg);
    // hdr is read only for DATA messages.
    if (msg == WAVEIN_MSG_DATA)
        r->recorded.push_back(hdr->bytes_recorded);
}

wavein_format pcm_format(unsigned channels, unsigned rate)
{
    wavein_format f = {};
    f.format_tag = WAVEIN_FORMAT_PCM;
    f.channels = (uint16_t)channels;
    f.samples_per_sec = rate;
    // 16-bit samples, so 2 bytes per channel; for 2 channels at 16000 Hz that is a block_align of
    // 4 and 64000 bytes per second.
    f.block_align = (uint16_t)(channels * 2);
    f.avg_bytes_per_sec = rate * f.block_align;
    f.bits_per_sample = 16;
    return f;
}

TEST(WaveIn, RefusesBadFormatsAndUnknownSources)
{
    Recorder rec;
    wavein_handle *h = nullptr;
    wavein_set_backend("sine");
    wavein_format f = pcm_format(2, 16000);
    // A block alignment of 4 on one 16-bit channel does not match, and neither does 8-bit audio or
    // a rate of 0: all three give BADFORMAT.
    f.block_align = 4;
    f.channels = 1;   // block alignment of two channels on one
    EXPECT_EQ(WAVEIN_ERR_BADFORMAT, wavein_open(&h, &f, record_cb, &rec));
    f = pcm_format(2, 16000);
    f.bits_per_sample = 8;
    EXPECT_EQ(WAVEIN_ERR_BADFORMAT, wavein_open(&h, &f, record_cb, &rec));
    f = pcm_format(2, 0);
    EXPECT_EQ(WAVEIN_ERR_BADFORMAT, wavein_open(&h, &f, record_cb, &rec));
    wavein_set_backend("nothing-like-this");
    f = pcm_format(2, 16000);
    // An unknown backend gives BADDEVICE; h stays null and no callback fires, since no open
    // succeeded.
    EXPECT_EQ(WAVEIN_ERR_BADDEVICE, wavein_open(&h, &f, record_cb, &rec));
    EXPECT_EQ(nullptr, h);
    EXPECT_TRUE(rec.msgs.empty());
    wavein_set_backend(nullptr);
}

TEST(WaveIn, ResetReturnsQueuedBuffersAndCloseWaitsForThem)
{
    Recorder rec;
    wavein_handle *h = nullptr;
    wavein_set_backend("sine");
    // A 4096-byte buffer holds 1024 frames, which takes over ten seconds at 100 Hz.
    wavein_format f = pcm_format(2, 100);   // nothing completes during the test
    ASSERT_EQ(WAVEIN_OK, wavein_open(&h, &f, record_cb, &rec));
    std::vector<char> b1(4096), b2(4096);
    wavein_header h1 = {}, h2 = {};
    h1.data = b1.data();
    h1.buffer_length = 4096;
    h2.data = b2.data();
    h2.buffer_length = 4096;
    // Adding a header before preparing it is refused.
    EXPECT_EQ(WAVEIN_ERR_UNPREPARED, wavein_add_buffer(h, &h1));
    ASSERT_EQ(WAVEIN_OK, wavein_prepare_header(h, &h1));
    ASSERT_EQ(WAVEIN_OK, wavein_prepare_header(h, &h2));
    ASSERT_EQ(WAVEIN_OK, wavein_add_buffer(h, &h1));
    ASSERT_EQ(WAVEIN_OK, wavein_add_buffer(h, &h2));
    // Adding a header that is already queued is refused.
    EXPECT_EQ(WAVEIN_ERR_STILLRECORDING, wavein_add_buffer(h, &h1));
    ASSERT_EQ(WAVEIN_OK, wavein_start(h));
    // Close and unprepare are both refused while buffers are still queued.
    EXPECT_EQ(WAVEIN_ERR_STILLRECORDING, wavein_close(h));
    EXPECT_EQ(WAVEIN_ERR_STILLRECORDING, wavein_unprepare_header(h, &h1));
    // Reset returns both queued buffers marked DONE, each through a DATA callback, which gives the
    // sequence OPEN, DATA, DATA, CLOSE.
    ASSERT_EQ(WAVEIN_OK, wavein_reset(h));
    EXPECT_TRUE(h1.flags & WAVEIN_HDR_DONE);
    EXPECT_TRUE(h2.flags & WAVEIN_HDR_DONE);
    EXPECT_EQ(WAVEIN_OK, wavein_unprepare_header(h, &h1));
    EXPECT_EQ(WAVEIN_OK, wavein_unprepare_header(h, &h2));
    ASSERT_EQ(WAVEIN_OK, wavein_close(h));
    ASSERT_EQ(4u, rec.msgs.size());
    EXPECT_EQ(WAVEIN_MSG_OPEN, rec.msgs[0]);
    EXPECT_EQ(WAVEIN_MSG_DATA, rec.msgs[1]);
    EXPECT_EQ(WAVEIN_MSG_DATA, rec.msgs[2]);
    EXPECT_EQ(WAVEIN_MSG_CLOSE, rec.msgs[3]);
    wavein_set_backend(nullptr);
}

TEST(WaveIn, SettingComesFromTheEnvironmentUnlessGiven)
{
    char buf[64];
    wavein_set_backend(nullptr);
    unsetenv("KORVANE_WAVEIN");
    // With no explicit setting and no environment variable the backend is "alsa"; an explicit
    // setting wins over the environment.
    wavein_get_backend(buf, sizeof buf);
    EXPECT_STREQ("alsa", buf);
    setenv("KORVANE_WAVEIN", "sine-unpaced", 1);
    wavein_get_backend(buf, sizeof buf);
    EXPECT_STREQ("sine-unpaced", buf);
    wavein_set_backend("file:/tmp/x.raw");
    wavein_get_backend(buf, sizeof buf);
    EXPECT_STREQ("file:/tmp/x.raw", buf);
    wavein_set_backend(nullptr);
    unsetenv("KORVANE_WAVEIN");
}

// The device's own diagnostics file: in the working folder, owner-only,
// never written through a link planted there, and bounded.
TEST(DicapLog, FileIsPrivateNeverFollowsALinkAndStopsGrowing)
{
    char tmpl[] = "/tmp/dicap_log_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl;
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    // Working from the temporary folder, so log.txt is created there.
    ASSERT_EQ(chdir(dir.c_str()), 0);
    // A umask of 0 means the 0600 check sees the mode the writer chose, not one the umask trimmed.
    mode_t old = umask(0);

    EXPECT_EQ(di_log_write("first\n", "dicap.cpp", 7), 0);
    struct stat st;
    ASSERT_EQ(stat("log.txt", &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    // The file holds a "[file:line]" prefix followed by the message.
    EXPECT_EQ(st.st_size, (off_t)std::strlen("[dicap.cpp:7]first\n"));

    // At the size limit a further write must leave the size unchanged.
    ASSERT_EQ(truncate("log.txt", LOGDIAG_MAX_BYTES), 0);
    di_log_write("more\n", "dicap.cpp", 8);
    ASSERT_EQ(stat("log.txt", &st), 0);
    EXPECT_EQ(st.st_size, LOGDIAG_MAX_BYTES);

    ASSERT_EQ(unlink("log.txt"), 0);
    { FILE *f = std::fopen("victim", "w"); ASSERT_NE(f, nullptr); std::fputs("keep", f); std::fclose(f); }
    // log.txt is replaced with a link to victim; the write must not go through it, so victim keeps
    // its 4 bytes.
    ASSERT_EQ(symlink("victim", "log.txt"), 0);
    di_log_write("planted\n", "dicap.cpp", 9);
    ASSERT_EQ(stat("victim", &st), 0);
    EXPECT_EQ(st.st_size, 4);

    // Restores the umask and working folder before removing the temporary files.
    umask(old);
    ASSERT_EQ(chdir(cwd), 0);
    for (const char *name : {"log.txt", "victim"})
        unlink((dir + "/" + name).c_str());
    rmdir(dir.c_str());
}

}  // namespace
