// Media helpers: registration of our formats and device, the codec and
// sample-rate codes, the server-address substitution, the INI reader, trimmer,
// file reader and sample gate; and the encoder's option helpers.
#include "encoder/avcommon.h"
#include "encoder/encopts.h"
#include "encoder/ffm.h"
#include "encoder/formatregistry.h"
#include "encoder/rawadpcm.h"
#include "encoder/rtpraw.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
}
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

TEST(AvCommon, CodecCodes)
{
    EXPECT_EQ(avcommon_get_codecid(1), AV_CODEC_ID_ADPCM_IMA_WAV);
    EXPECT_EQ((int)avcommon_get_codecid(1), 0x11001);
    for (int code : {0, 2, 3, 255, -1})
        EXPECT_EQ(avcommon_get_codecid(code), AV_CODEC_ID_ADPCM_MS) << code;
    EXPECT_EQ((int)avcommon_get_codecid(0), 0x11006);
}

TEST(AvCommon, SampleRateIndexes)
{
    const int expect[] = {16000, 22050, 24000, 32000, 44100, 8000};
    for (int i = 0; i < 6; i++)
        EXPECT_EQ(avcommon_get_samplerate(i), expect[i]);
    for (int i : {6, 255, -1, 1 << 30})
        EXPECT_EQ(avcommon_get_samplerate(i), 16000) << i;
}

TEST(AvCommon, ReplaceServerIp)
{
    const std::string long_path(220, 'p');
    const struct {
        const char *what;
        std::string in;
        const char *server;
        std::string out;
    } cases[] = {
        {"host replaced", "udp://10.1.1.1:5000/x", "10.2.2.2", "udp://10.2.2.2:5000/x"},
        {"feed address", "http://192.168.0.9:8090/feed3.ffm", "10.0.0.1", "http://10.0.0.1:8090/feed3.ffm"},
        {"multicast never changed", "udp://multicast:5000", "10.2.2.2", "udp://multicast:5000"},
        {"multicast in path", "udp://239.1.1.1:5000/multicast", "10.2.2.2", "udp://239.1.1.1:5000/multicast"},
        {"host already the server", "udp://10.2.2.2:5000/x", "10.2.2.2", "udp://10.2.2.2:5000/x"},
        // Only the host counts: another host that holds the server's text is replaced.
        {"server text in path", "udp://10.1.1.1:5000/10.2.2.2", "10.2.2.2", "udp://10.2.2.2:5000/10.2.2.2"},
        {"server text starts another host", "http://10.0.0.12:8090/feed3.ffm", "10.0.0.1",
         "http://10.0.0.1:8090/feed3.ffm"},
        {"server text ends another host", "http://210.0.0.1:8090/feed3.ffm", "10.0.0.1",
         "http://10.0.0.1:8090/feed3.ffm"},
        {"server text inside another host", "http://210.0.0.100:8090/feed3.ffm", "10.0.0.1",
         "http://10.0.0.1:8090/feed3.ffm"},
        {"host is the server, no port", "http://10.0.0.1/feed3.ffm", "10.0.0.1", "http://10.0.0.1/feed3.ffm"},
        {"host is the server, query", "udp://10.0.0.1?localport=5000", "10.0.0.1", "udp://10.0.0.1?localport=5000"},
        {"one-character host", "udp://a:5000", "10.2.2.2", "udp://10.2.2.2:5000"},
        {"no port, path", "http://10.1.1.1/feed1.ffm", "10.2.2.2", "http://10.2.2.2/feed1.ffm"},
        {"no port, no path", "http://10.1.1.1", "10.2.2.2", "http://10.2.2.2"},
        {"no colon", "feed1.ffm", "10.2.2.2", "feed1.ffm"},
        {"colon at the end", "udp:", "10.2.2.2", "udp:"},
        {"empty host", "udp://:5000", "10.2.2.2", "udp://:5000"},
        {"result of 256 bytes", "udp://1.1.1.1:5000/" + long_path + "abcdefghijk", "10.255.255.25",
         "udp://1.1.1.1:5000/" + long_path + "abcdefghijk"},
        {"result of 255 bytes", "udp://1.1.1.1:5000/" + long_path + "abcdefghij", "10.255.255.25",
         "udp://10.255.255.25:5000/" + long_path + "abcdefghij"},
    };
    for (const auto &c : cases) {
        char buf[AVCOMMON_NAME_SIZE + 16];
        memset(buf, 'Z', sizeof buf);
        ASSERT_LT(c.in.size(), (size_t)AVCOMMON_NAME_SIZE);
        strcpy(buf, c.in.c_str());
        testing::internal::CaptureStdout();
        avcommon_replace_serverip(buf, c.server);
        std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(std::string(buf), c.out) << c.what;
        EXPECT_LT(strlen(buf), (size_t)AVCOMMON_NAME_SIZE) << c.what;
        for (size_t i = AVCOMMON_NAME_SIZE; i < sizeof buf; i++)
            ASSERT_EQ(buf[i], 'Z') << c.what;    // nothing written past the name
        if (c.in != c.out) {
            EXPECT_EQ(printed, "new:" + c.out + "\nold:" + c.in + "\n") << c.what;
        }
    }
    testing::internal::CaptureStdout();
    char same[] = "udp://10.2.2.2:1/x";
    avcommon_replace_serverip(same, "10.2.2.2");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "filename:udp://10.2.2.2:1/x\n serverip:10.2.2.2\n");
    avcommon_replace_serverip(nullptr, "1.1.1.1");
}

// The parts of an address as the media library's connections take them.
struct UrlParts {
    std::string proto, auth, host, path;
    int port;
};

UrlParts split_url(const char *url)
{
    char proto[64], auth[512], host[512], path[512];
    UrlParts u;
    av_url_split(proto, sizeof proto, auth, sizeof auth, host, sizeof host, &u.port, path, sizeof path, url);
    u.proto = proto;
    u.auth = auth;
    u.host = host;
    u.path = path;
    return u;
}

// Whatever stands before the host, the host the media library's connection
// takes (av_url_split) is the server's after the replacement, with no user
// part left; scheme, port and path stay as that connection sees them.
TEST(AvCommon, ReplacedHostIsTheHostTheConnectionTakes)
{
    const char *server = "127.0.0.2";
    const char *cases[] = {
        "tcp://u:p@127.0.0.3:5000/feed1.ffm",
        "http://u:p@127.0.0.3:5000/feed1.ffm",
        "tcp://u@127.0.0.3:5000/feed1.ffm",
        "tcp://@127.0.0.3:5000/feed1.ffm",
        "tcp://u:p@x@127.0.0.3:5000/feed1.ffm",
        "tcp://u@h:1@127.0.0.3:5000/feed1.ffm",
        "rtp://u:p@@127.0.0.3:5000",
        "tcp://127.0.0.2@127.0.0.3:5000/feed1.ffm",
        "tcp://127.0.0.2:5000@127.0.0.3:6000/feed1.ffm",
        "tcp://u:p@127.0.0.2:5000/feed1.ffm",
        "tcp://u:p@127.0.0.3/feed1.ffm",
        "tcp://u:p@127.0.0.3",
        "http://u:p@127.0.0.3/feed1.ffm",
        "tcp://u:p@127.0.0.3?x=1:2@3",
        "tcp://u:p@127.0.0.3:5000?a=b@c:1/d",
        "udp://u@127.0.0.3:5000?localport=5000",
        "tcp://127.0.0.3:5000#@127.0.0.4:1/feed1.ffm",
        "tcp://u@127.0.0.3#frag",
        "tcp://u@127.0.0.3:5000#x@y",
        "tcp://[::1]:5000/feed1.ffm",
        "tcp://u:p@[::ffff:127.0.0.3]:5000/feed1.ffm",
        "tcp://[127.0.0.3]/feed1.ffm",
        "tcp://[127.0.0.2]:5000@[::1]:5000/feed1.ffm",
        "tcp://u%40x:p%3a@127.0.0.3:5000/feed1.ffm",
        "tcp://127.0.0.%33:5000/feed1.ffm",
        "tcp://%31%32%37.0.0.3:5000/feed1.ffm",
        "tcp://u%25:p@127.0.0.3%25:5000/feed%25.ffm",
        "tcp:u:p@127.0.0.3:5000/feed1.ffm",
        "tcp:/u@127.0.0.3:5000/feed1.ffm",
        "tcp:127.0.0.3:5000/feed1.ffm",
        "udp://u@multicast:5000",
        "udp://u:p@127.0.0.3:5000/multicast",
    };
    for (const char *in : cases) {
        SCOPED_TRACE(in);
        char buf[AVCOMMON_NAME_SIZE];
        ASSERT_LT(strlen(in), sizeof buf);
        strcpy(buf, in);
        testing::internal::CaptureStdout();
        avcommon_replace_serverip(buf, server);
        testing::internal::GetCapturedStdout();
        const UrlParts before = split_url(in), after = split_url(buf);
        if (strstr(in, "multicast")) {
            EXPECT_STREQ(in, buf);
            continue;
        }
        EXPECT_EQ(server, after.host) << buf;
        EXPECT_EQ("", after.auth) << buf;
        EXPECT_EQ(before.proto, after.proto) << buf;
        EXPECT_EQ(before.port, after.port) << buf;
        EXPECT_EQ(before.path, after.path) << buf;
    }
}

// The answer says whether the address may be used: 0 when it names the
// server (or is left alone by rule), -1, the text unchanged, when it cannot
// be made to name the server.
TEST(AvCommon, ReplaceServerIpSaysWhenTheAddressCannotNameTheServer)
{
    const std::string long_path(220, 'p');
    const struct {
        const char *what;
        std::string in;
        const char *server;
        int result;
    } cases[] = {
        {"host replaced", "tcp://u:p@127.0.0.3:5000/feed1.ffm", "127.0.0.2", 0},
        {"host is the server", "http://127.0.0.2:8090/feed1.ffm", "127.0.0.2", 0},
        {"multicast", "udp://u@multicast:5000", "127.0.0.2", 0},
        {"no server", "tcp://127.0.0.3:5000/feed1.ffm", "", 0},
        {"no scheme: a file name", "feed1.ffm", "127.0.0.2", 0},
        {"empty host", "udp://:5000", "127.0.0.2", -1},
        {"nothing after the scheme", "udp:", "127.0.0.2", -1},
        {"a third slash: no host", "tcp:///127.0.0.3:5000/feed1.ffm", "127.0.0.2", -1},
        {"user part, no host", "tcp://u:p@:5000/feed1.ffm", "127.0.0.2", -1},
        {"empty brackets", "tcp://[]:5000/feed1.ffm", "127.0.0.2", -1},
        {"text after the brackets", "tcp://[127.0.0.3]x:5000/feed1.ffm", "127.0.0.2", -1},
        {"server with a port", "tcp://127.0.0.3:5000/feed1.ffm", "127.0.0.2:80", -1},
        {"server with a user part", "tcp://127.0.0.3:5000/feed1.ffm", "u@127.0.0.2", -1},
        {"result of 256 bytes", "udp://1.1.1.1:5000/" + long_path + "abcdefghijk", "10.255.255.25", -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        char buf[AVCOMMON_NAME_SIZE];
        ASSERT_LT(c.in.size(), sizeof buf);
        strcpy(buf, c.in.c_str());
        testing::internal::CaptureStdout();
        const int r = avcommon_replace_serverip(buf, c.server);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(c.result, r) << buf;
        if (r < 0) {
            EXPECT_EQ(c.in, buf);
        }
    }
    EXPECT_EQ(-1, avcommon_replace_serverip(nullptr, "127.0.0.2"));
}

TEST(AvCommon, InitRegistersOurFormatsAndDevice)
{
    fmtreg_unregister_all();
    ASSERT_EQ(avcommon_init(), 0);
    ASSERT_EQ(avcommon_init(), 0);     // a second start-up changes nothing
    unsigned it = 0;
    const fmtreg_demuxer *dev = fmtreg_device_iterate(&it);
    ASSERT_NE(dev, nullptr);
    EXPECT_STREQ(dev->name, "dicap");
    EXPECT_EQ(fmtreg_device_iterate(&it), nullptr);
    EXPECT_EQ(fmtreg_find_demuxer("dicap"), dev);
    EXPECT_EQ(fmtreg_find_muxer("ffm"), &ffm_muxer);
    EXPECT_EQ(fmtreg_find_demuxer("ffm"), &ffm_demuxer);
    EXPECT_EQ(fmtreg_find_muxer("stm"), &stm_muxer);
    EXPECT_EQ(fmtreg_find_demuxer("ymh"), &ymh_demuxer);
    EXPECT_EQ(fmtreg_find_muxer("rtp"), &rtpraw_muxer);
    EXPECT_EQ(fmtreg_find_muxer("g726"), nullptr);
    it = 0;
    EXPECT_EQ(fmtreg_muxer_iterate(&it), &ymh_muxer);   // ymh, stm first
    EXPECT_EQ(fmtreg_muxer_iterate(&it), &stm_muxer);

    // Outputs: ours first, by name or by file name; the library's otherwise.
    const struct {
        const char *name;
        const char *file;
        const char *format;
    } outs[] = {
        {nullptr, "http://127.0.0.1:8090/feed1.ffm", "ffm"},
        {"rtp", "udp://127.0.0.2:5000", "rtp"},
        {nullptr, "/tmp/a.ymh", "ymh"},
        {nullptr, "/tmp/a.wav", "wav"},
        {"adts", nullptr, "adts"},
    };
    for (const auto &o : outs) {
        fmtreg_output *out = nullptr;
        ASSERT_EQ(fmtreg_output_alloc(&out, o.name, o.file), 0) << o.format;
        EXPECT_STREQ(fmtreg_output_format_name(out), o.format);
        EXPECT_EQ(out->oformat != nullptr, out->lib == nullptr);
        fmtreg_output_free(&out);
    }
    fmtreg_output *out = nullptr;
    EXPECT_LT(fmtreg_output_alloc(&out, "no-such-format", nullptr), 0);
    EXPECT_EQ(out, nullptr);
    EXPECT_LT(fmtreg_output_alloc(&out, nullptr, "/tmp/a.g726x"), 0);
}

// The library's muxer behind the same calls: a wav file of PCM.
TEST(AvCommon, LibraryMuxerFallbackWrites)
{
    char path[] = "/tmp/korvane_avcommon_XXXXXX.wav";
    int fd = mkstemps(path, 4);
    ASSERT_GE(fd, 0);
    close(fd);
    AVCodecContext *enc = avcodec_alloc_context3(nullptr);
    enc->codec_type = AVMEDIA_TYPE_AUDIO;
    enc->codec_id = AV_CODEC_ID_PCM_S16LE;
    enc->sample_rate = 8000;
    av_channel_layout_default(&enc->ch_layout, 1);
    enc->time_base = AVRational{1, 8000};
    fmtreg_output *out = nullptr;
    ASSERT_EQ(fmtreg_output_alloc(&out, nullptr, path), 0);
    ASSERT_NE(out->lib, nullptr);
    ASSERT_EQ(fmtreg_output_open_io(out, path, AVIO_FLAG_WRITE, nullptr, nullptr), 0);
    ASSERT_NE(fmtreg_output_new_stream(out, enc), nullptr);
    ASSERT_EQ(fmtreg_write_header(out), 0);
    AVPacket *p = av_packet_alloc();
    av_new_packet(p, 1600);
    memset(p->data, 0, 1600);
    p->pts = p->dts = 0;
    p->duration = 800;
    p->time_base = enc->time_base;
    ASSERT_EQ(fmtreg_write_packet(out, p), 0);
    EXPECT_EQ(p->size, 1600);           // the caller's packet stays as it was
    ASSERT_EQ(fmtreg_write_trailer(out), 0);
    fmtreg_output_free(&out);
    FILE *f = fopen(path, "rb");
    ASSERT_NE(f, nullptr);
    fseek(f, 0, SEEK_END);
    EXPECT_GE(ftell(f), 1600 + 44);
    fclose(f);
    unlink(path);
    av_packet_free(&p);
    avcodec_free_context(&enc);
}

class IniFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/korvane_ini_XXXXXX";
        int fd = mkstemp(tmpl);
        ASSERT_GE(fd, 0);
        path = tmpl;
        std::string text =
            "\n"
            "[other]\r\n"
            "ip = 1.1.1.1\r\n"
            "  [ net ]  \n"
            "ip =  10.0.0.7   ; the server\n"
            "a=\n"
            "nokey\n"
            " port=8888\n"
            "empty=\n"
            "big = 99999999999999999999999999999999999999\n"
            "long = " + std::string(200, 'x') + "\n"
            "[net2]\n"
            "port=1\n";
        ASSERT_EQ(write(fd, text.data(), text.size()), (ssize_t)text.size());
        close(fd);
    }
    void TearDown() override { unlink(path.c_str()); }
    std::string path;
};

TEST_F(IniFile, StringValues)
{
    char v[64];
    EXPECT_EQ(avcommon_read_ini_string("net", "ip", "d", v, sizeof v, path.c_str()), 8);
    EXPECT_STREQ(v, "10.0.0.7");
    EXPECT_EQ(avcommon_read_ini_string("other", "ip", "d", v, sizeof v, path.c_str()), 7);
    EXPECT_STREQ(v, "1.1.1.1");
    EXPECT_EQ(avcommon_read_ini_string("net", "port", "d", v, sizeof v, path.c_str()), 4);
    EXPECT_STREQ(v, "8888");
    // Absent key or section: the default, cut to the buffer.
    EXPECT_EQ(avcommon_read_ini_string("net", "missing", "default", v, sizeof v, path.c_str()), 7);
    EXPECT_STREQ(v, "default");
    EXPECT_EQ(avcommon_read_ini_string("none", "ip", "defaultvalue", v, 5, path.c_str()), 4);
    EXPECT_STREQ(v, "defa");
    // Lines shorter than 3 characters are skipped; a value is cut to size - 1.
    EXPECT_EQ(avcommon_read_ini_string("net", "a", "d", v, sizeof v, path.c_str()), 1);
    EXPECT_STREQ(v, "d");
    EXPECT_EQ(avcommon_read_ini_string("net", "ip", "d", v, 4, path.c_str()), 3);
    EXPECT_STREQ(v, "10.");
    // A line longer than 128 characters is read in pieces: the value is cut.
    EXPECT_EQ(avcommon_read_ini_string("net", "long", "d", v, sizeof v, path.c_str()), 63);
    // Errors.
    EXPECT_EQ(avcommon_read_ini_string("net", "ip", "d", v, 0, path.c_str()), -1);
    EXPECT_EQ(avcommon_read_ini_string("net", nullptr, "d", v, sizeof v, path.c_str()), -1);
    EXPECT_EQ(avcommon_read_ini_string("net", "ip", "d", v, sizeof v, "/nonexistent/x.ini"), -1);
}

TEST_F(IniFile, IntegerValues)
{
    EXPECT_EQ(avcommon_read_ini_int("net", "port", 5, path.c_str()), 8888);
    EXPECT_EQ(avcommon_read_ini_int("net2", "port", 5, path.c_str()), 1);
    EXPECT_EQ(avcommon_read_ini_int("net", "missing", 5, path.c_str()), 5);
    EXPECT_EQ(avcommon_read_ini_int("net", "empty", 5, path.c_str()), 5);
    avcommon_read_ini_int("net", "big", 5, path.c_str());    // no overflow trap
    EXPECT_EQ(avcommon_read_ini_int("net", "port", 5, "/nonexistent/x.ini"), 0);
    EXPECT_EQ(avcommon_read_ini_int(nullptr, "port", 5, path.c_str()), 0);
}

TEST(AvCommon, TrimAndReadFile)
{
    char a[] = "  two words \t ";
    EXPECT_STREQ(avcommon_trim(a), "two words");
    char b[] = "   ";
    EXPECT_STREQ(avcommon_trim(b), "");
    char c[] = "x";
    EXPECT_STREQ(avcommon_trim(c), "x");

    char tmpl[] = "/tmp/korvane_rf_XXXXXX";
    int fd = mkstemp(tmpl);
    ASSERT_EQ(write(fd, "0123456789", 10), 10);
    close(fd);
    char buf[32];
    EXPECT_EQ(avcommon_read_file(tmpl, nullptr, buf, 4), 4);
    EXPECT_EQ(memcmp(buf, "0123", 4), 0);
    EXPECT_EQ(avcommon_read_file(tmpl, nullptr, buf, sizeof buf), 10);
    EXPECT_EQ(avcommon_read_file("/nonexistent/file", nullptr, buf, sizeof buf), -1);
    unlink(tmpl);
}

TEST(AvCommon, SampleGate)
{
    avcommon_reset_gate();
    // Stereo: channel 0 quiet between -1320 and -1100, channel 1 between -580 and -360.
    short s[2 * 30];
    for (int i = 0; i < 30; i++) {
        s[2 * i] = -1200;
        s[2 * i + 1] = 0;
    }
    ASSERT_EQ(avcommon_gate_idle_samples(s, sizeof s, 2), 0);
    // 60 quiet samples in a row: from the 49th on, replaced by the fill values.
    for (int i = 0; i < 60; i++)
        EXPECT_EQ(s[i], i < 48 ? (i % 2 ? 0 : -1200) : (i % 2 ? -542 : -1280)) << i;
    // The run goes on over calls until a loud sample breaks it.
    short t[4] = {-1200, 500, -1200, -400};
    ASSERT_EQ(avcommon_gate_idle_samples(t, sizeof t, 2), 0);
    EXPECT_EQ(t[0], -1280);
    EXPECT_EQ(t[1], 500);
    EXPECT_EQ(t[2], -1200);
    EXPECT_EQ(t[3], -400);
    // Odd byte counts use whole frames only; bad channel counts are refused.
    short u[3] = {0, 0, 7};
    EXPECT_EQ(avcommon_gate_idle_samples(u, 5, 2), 0);
    EXPECT_EQ(u[2], 7);
    EXPECT_EQ(avcommon_gate_idle_samples(u, 6, 0), -1);
    EXPECT_EQ(avcommon_gate_idle_samples(u, 6, 9), -1);
    EXPECT_EQ(avcommon_gate_idle_samples(nullptr, 6, 1), -1);
    avcommon_reset_gate();
}

// ---- option helpers ----

class EncOpts : public ::testing::Test {
protected:
    void SetUp() override { encopts_reset(); }
    void TearDown() override { encopts_reset(); }
};

TEST_F(EncOpts, NoCollectedNamesLeaveTheContextUntouched)
{
    AVCodecContext *enc = avcodec_alloc_context3(avcodec_find_encoder(AV_CODEC_ID_ADPCM_MS));
    enc->sample_rate = 16000;
    enc->bit_rate = 128000;
    AVCodecContext *opts = avcodec_alloc_context3(nullptr);
    opts->sample_rate = 44100;
    opts->bit_rate = 1;
    const int flags = ENCOPTS_FLAG_AUDIO | ENCOPTS_FLAG_ENCODING;
    EXPECT_EQ(flags, 9);
    EXPECT_EQ(set_context_opts(enc, opts, flags), flags);
    EXPECT_EQ(set_context_opts(enc, nullptr, flags), flags);
    EXPECT_EQ(enc->sample_rate, 16000);
    EXPECT_EQ(enc->bit_rate, 128000);
    avcodec_free_context(&opts);
    avcodec_free_context(&enc);
}

TEST_F(EncOpts, CollectedNamesAreCopiedWhenTheFlagsMatch)
{
    AVCodecContext *audio = avcodec_alloc_context3(nullptr);
    encopts_set_codec_opts(AVMEDIA_TYPE_AUDIO, audio);
    EXPECT_EQ(opt_default("ar", "22050"), 0);
    EXPECT_EQ(audio->sample_rate, 22050);
    EXPECT_EQ(opt_default("no_such_option", "1"), -1);
    EXPECT_EQ(encopts_collected_count(), 1);

    AVCodecContext *enc = avcodec_alloc_context3(nullptr);
    enc->sample_rate = 8000;
    EXPECT_EQ(set_context_opts(enc, audio, ENCOPTS_FLAG_AUDIO | ENCOPTS_FLAG_ENCODING), 0);
    EXPECT_EQ(enc->sample_rate, 22050);
    // A flag the option does not carry: not copied.
    enc->sample_rate = 8000;
    set_context_opts(enc, audio, AV_OPT_FLAG_VIDEO_PARAM);
    EXPECT_EQ(enc->sample_rate, 8000);
    avcodec_free_context(&enc);
    avcodec_free_context(&audio);
}

TEST_F(EncOpts, ParseOptionsAndNumbers)
{
    static int flag = 0, count = 0;
    static char *name = nullptr;
    static std::string files;
    OptionDef table[4] = {};
    table[0].name = "y";
    table[0].flags = OPT_BOOL;
    table[0].u.int_arg = &flag;
    table[1].name = "n";
    table[1].flags = HAS_ARG | OPT_INT;
    table[1].u.int_arg = &count;
    table[2].name = "name";
    table[2].flags = HAS_ARG | OPT_STRING;
    table[2].u.str_arg = &name;
    const char *argv1[] = {"prog", "-y", "-n", "42", "in.wav", "-name", "abc", "--", "-x", nullptr};
    files.clear();
    EXPECT_EQ(parse_options(9, const_cast<char **>(argv1), table, [](const char *f) { files += f; files += ";"; }), 0);
    EXPECT_EQ(flag, 1);
    EXPECT_EQ(count, 42);
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(name, "abc");
    av_freep(&name);
    EXPECT_EQ(files, "in.wav;-x;");
    const char *argv2[] = {"prog", "-unknown", nullptr};
    EXPECT_EQ(parse_options(2, const_cast<char **>(argv2), table, nullptr), -1);
    const char *argv3[] = {"prog", "-n", nullptr};
    EXPECT_EQ(parse_options(2, const_cast<char **>(argv3), table, nullptr), -1);

    EXPECT_DOUBLE_EQ(parse_number_or_die("x", "12.5", OPT_FLOAT, 0, 100), 12.5);
    EXPECT_EQ(parse_time_or_die("t", "00:00:02", 1), 2000000);
    EXPECT_EXIT(parse_number_or_die("x", "abc", OPT_INT, 0, 10), ::testing::ExitedWithCode(1), "Expected number");
    EXPECT_EXIT(parse_number_or_die("x", "11", OPT_INT, 0, 10), ::testing::ExitedWithCode(1), "not within");
    EXPECT_EXIT(opt_loglevel("loglevel", "loud"), ::testing::ExitedWithCode(1), "Invalid loglevel");
    int old = av_log_get_level();
    EXPECT_EQ(opt_loglevel("loglevel", "debug"), 0);
    EXPECT_EQ(av_log_get_level(), AV_LOG_DEBUG);
    EXPECT_EQ(opt_loglevel("loglevel", "24"), 0);
    EXPECT_EQ(av_log_get_level(), 24);
    av_log_set_level(old);
}

TEST_F(EncOpts, ErrorTexts)
{
    const struct {
        int err;
        const char *text;
    } cases[] = {
        {AVERROR(ENOENT), "f: no such file or directory\n"},
        {AVERROR(ENOMEM), "f: memory allocation error occurred\n"},
        {AVERROR_INVALIDDATA, "f: Error while parsing header\n"},
        {AVERROR(EPROTONOSUPPORT), "f: Unsupported network protocol\n"},
        {AVERROR_DEMUXER_NOT_FOUND, "f: Unknown format\n"},
        {AVERROR(EACCES), "f: Error while opening file\n"},
    };
    for (const auto &c : cases) {
        testing::internal::CaptureStderr();
        print_error("f", c.err);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.text);
    }
    testing::internal::CaptureStdout();
    show_version();
    std::string v = testing::internal::GetCapturedStdout();
    EXPECT_EQ(v.rfind("audioencode ", 0), 0u);
    EXPECT_NE(v.find("libavformat"), std::string::npos);
}

}  // namespace
