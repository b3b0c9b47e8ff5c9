// Benchmarks of the live encoder, run by hand:
//   bench_encode [seconds-of-audio-for-throughput] [latency-seconds] [memory-seconds]
//                [process-runs]
//   bench_encode --encode-file IN.raw OUT.ffm   (the child of benchmark 0)
// 0. CPU as whole processes: this program re-run as a child that takes the
//    PCM file through our whole path (unpaced file source, capture device,
//    ADPCM IMA WAV in 256-byte blocks, FFM) into an FFM file, against
//    /usr/bin/ffmpeg -f s16le -ar 16000 -ac 2 -i in.raw -c:a adpcm_ima_wav
//    -block_size 256 -flush_packets 1 -f wav out.wav; user + system CPU of
//    each child from wait4's rusage, the median of process-runs runs each;
//    the ADPCM blocks of both must be identical.
// 1. Throughput: the same PCM through our whole path to a loopback HTTP
//    receiver, in this process, against the ffmpeg command line; the ADPCM
//    blocks of both must be identical.
// 2. Latency from a captured sample to its bytes at the receiver with the
//    paced generator, against the floor set by the capture block and the
//    ADPCM block, with and without TCP_NODELAY.
// 3. Memory over a long unpaced run (RSS over time).
#include "encoder/audioencode.h"
#include "encoder/avcommon.h"
#include "encoder/dicap.h"
#include "core/playtypes.h"
#include "platform/wavein.h"
#include "support/feedreceiver.h"

extern "C" {
#include <libavutil/log.h>
#include <libavutil/time.h>
}

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

static const int kRate = 16000, kChannels = 2;
static const int kFrame = (256 - 4 * kChannels) * 8 / (4 * kChannels) + 1;   // 249

static startplay make_desc(const std::string &url)
{
    startplay d;
    memset(&d, 0, sizeof d);
    d.tasktype = 5;
    d.samplerate = kRate;
    d.channels = kChannels;
    d.codec = 1;
    d.bitrate = kChannels * kRate * 4;
    snprintf(d.filename, sizeof d.filename, "%s", url.c_str());
    snprintf(d.name, sizeof d.name, "1");
    return d;
}

static double now_s()
{
    return av_gettime_relative() / 1e6;
}

static long rss_kb()
{
    FILE *f = fopen("/proc/self/statm", "r");
    long pages = 0, resident = 0;
    if (f) {
        if (fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        fclose(f);
    }
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

static std::vector<uint8_t> read_file(const std::string &path)
{
    std::vector<uint8_t> v;
    FILE *f = fopen(path.c_str(), "rb");
    if (!f)
        return v;
    uint8_t buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        v.insert(v.end(), buf, buf + n);
    fclose(f);
    return v;
}

// The data chunk of a RIFF/WAVE file.
static std::vector<uint8_t> wav_data(const std::vector<uint8_t> &w)
{
    size_t p = 12;
    while (p + 8 <= w.size()) {
        uint32_t len;
        memcpy(&len, &w[p + 4], 4);
        if (!memcmp(&w[p], "data", 4))
            return std::vector<uint8_t>(w.begin() + p + 8, w.begin() + std::min(w.size(), p + 8 + len));
        p += 8 + len + (len & 1);
    }
    return {};
}

static double percentile(std::vector<double> v, double q)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    size_t i = (size_t)(q * (v.size() - 1) + 0.5);
    return v[i];
}

// The benchmarks' PCM: a sine with a slow sweep in level, so the encoder's
// steps vary, on both channels; written to a new temporary file.
static std::string write_pcm(int seconds)
{
    char path[] = "/tmp/bench_encode_XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0)
        return "";
    const int64_t frames = (int64_t)seconds * kRate;
    std::vector<uint8_t> pcm((size_t)frames * kChannels * 2);
    for (int64_t n = 0; n < frames; n++) {
        int16_t v = (int16_t)(wavein_generator_sample(n, kRate) * (0.2 + 0.8 * ((n / 4000) % 10) / 10.0));
        for (int c = 0; c < kChannels; c++)
            memcpy(&pcm[(size_t)(n * kChannels + c) * 2], &v, 2);
    }
    bool ok = write(fd, pcm.data(), pcm.size()) == (ssize_t)pcm.size();
    close(fd);
    if (!ok) {
        unlink(path);
        return "";
    }
    return path;
}

// Child of the process benchmark: our path from a raw file to an FFM file.
static int encode_file(const char *in, const char *out)
{
    av_log_set_level(AV_LOG_ERROR);
    if (avcommon_init() != 0)
        return 1;
    wavein_set_backend((std::string("file-unpaced:") + in).c_str());
    startplay d = make_desc(out);
    if (encode_start(&d) != 0)
        return 1;
    encode_wait(3600 * 1000);   // the file's end ends the run
    encode_stats st;
    encode_get_stats(&st);
    return st.last_error == AVERROR_EOF && st.dropped_samples == 0 ? 0 : 3;
}

// Runs argv as a child; its user + system CPU seconds, or -1.
static double child_cpu(const char *const *argv, double *wall, int *exit_code)
{
    pid_t pid;
    double t0 = now_s();
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, (char **)argv, environ) != 0)
        return -1;
    int status = 0;
    rusage ru = {};
    if (wait4(pid, &status, 0, &ru) != pid)
        return -1;
    *wall = now_s() - t0;
    *exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
    return ru.ru_utime.tv_sec + ru.ru_utime.tv_usec / 1e6 + ru.ru_stime.tv_sec + ru.ru_stime.tv_usec / 1e6;
}

static int processes(int seconds, int runs, const char *self)
{
    std::string in = write_pcm(seconds);
    if (in.empty())
        return 1;
    std::string ours_out = in + ".ffm", theirs_out = in + ".wav";
    char exe[4096];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    exe[n > 0 ? n : 0] = '\0';
    const char *ours_argv[] = {n > 0 ? exe : self, "--encode-file", in.c_str(), ours_out.c_str(), nullptr};
    const char *ff_argv[] = {"/usr/bin/ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y",
                             "-f", "s16le", "-ar", "16000", "-ac", "2", "-i", in.c_str(),
                             "-c:a", "adpcm_ima_wav", "-block_size", "256", "-flush_packets", "1",
                             "-f", "wav", theirs_out.c_str(), nullptr};
    std::vector<double> ours, theirs, ratio, ours_wall, theirs_wall;
    int bad = 0;
    for (int i = 0; i < runs; i++) {
        double w1 = 0, w2 = 0;
        int e1 = 0, e2 = 0;
        double c1 = child_cpu(ours_argv, &w1, &e1);
        double c2 = child_cpu(ff_argv, &w2, &e2);
        if (c1 < 0 || c2 < 0 || e1 != 0 || e2 != 0)
            bad++;
        ours.push_back(c1);
        theirs.push_back(c2);
        ours_wall.push_back(w1);
        theirs_wall.push_back(w2);
        ratio.push_back(c1 / c2);
    }
    FeedContents feed = feed_demux(read_file(ours_out));
    std::vector<uint8_t> ref = wav_data(read_file(theirs_out));
    std::vector<uint8_t> mine;
    for (const FeedFrame &f : feed.frames)
        mine.insert(mine.end(), f.data.begin(), f.data.end());
    const bool same = !mine.empty() && mine.size() <= ref.size() && ref.size() - mine.size() <= 256 &&
                      !memcmp(mine.data(), ref.data(), mine.size());
    unlink(ours_out.c_str());
    unlink(theirs_out.c_str());
    unlink(in.c_str());
    printf("processes: %d s of 16 kHz stereo PCM, %d runs each (CPU = user + system of the child)\n", seconds, runs);
    printf("  ours (file -> FFM file) : CPU median %.3f s (min %.3f), wall median %.3f s\n", percentile(ours, .5),
           percentile(ours, 0), percentile(ours_wall, .5));
    printf("  ffmpeg (-> wav)         : CPU median %.3f s (min %.3f), wall median %.3f s\n", percentile(theirs, .5),
           percentile(theirs, 0), percentile(theirs_wall, .5));
    printf("  CPU ratio ours/ffmpeg   : median %.2f (per-run ratios: min %.2f, max %.2f)\n", percentile(ratio, .5),
           percentile(ratio, 0), percentile(ratio, 1));
    printf("  ADPCM blocks identical  : %s (%zu blocks; ffmpeg also encodes the padded last partial block)\n",
           same ? "yes" : "NO", mine.size() / 256);
    if (bad)
        printf("  %d run(s) failed\n", bad);
    return same && !bad ? 0 : 2;
}

static int throughput(int seconds)
{
    std::string in = write_pcm(seconds);
    if (in.empty())
        return 1;
    const char *path = in.c_str();
    const size_t pcm_size = (size_t)seconds * kRate * kChannels * 2;

    // Ours: the unpaced file waits for room in the capture queue.
    (void)pcm_size;
    wavein_set_backend((std::string("file-unpaced:") + path).c_str());
    FeedReceiver rx;
    if (!rx.start(FeedReceiver::Mode::Accept)) {
        fprintf(stderr, "receiver: %s\n", rx.error().c_str());
        return 1;
    }
    startplay d = make_desc(rx.feed_url(1));
    double t0 = now_s();
    if (encode_start(&d) != 0) {
        fprintf(stderr, "encode_start failed\n");
        return 1;
    }
    encode_wait(600000);   // the file's end ends the run
    rx.wait_closed(60000);
    double ours = now_s() - t0;
    FeedContents feed = feed_demux(rx.body());
    rx.stop();
    dicap_set_limits(0, 0);

    // ffmpeg, same input, same encoder settings.
    std::string out = std::string(path) + ".wav";
    const char *argv[] = {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y",
                          "-f", "s16le", "-ar", "16000", "-ac", "2", "-i", path,
                          "-c:a", "adpcm_ima_wav", "-block_size", "256", "-f", "wav", out.c_str(), nullptr};
    pid_t pid;
    t0 = now_s();
    if (posix_spawnp(&pid, "ffmpeg", nullptr, nullptr, (char **)argv, environ) != 0) {
        fprintf(stderr, "cannot run ffmpeg\n");
        return 1;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    double theirs = now_s() - t0;
    std::vector<uint8_t> ref = wav_data(read_file(out));
    unlink(out.c_str());
    unlink(path);

    std::vector<uint8_t> mine;
    for (const FeedFrame &f : feed.frames)
        mine.insert(mine.end(), f.data.begin(), f.data.end());
    bool same = !mine.empty() && mine.size() <= ref.size() && !memcmp(mine.data(), ref.data(), mine.size());
    printf("throughput: %d s of 16 kHz stereo PCM\n", seconds);
    printf("  ours   : %.3f s  (%.0fx real time), %zu blocks\n", ours, seconds / ours, feed.frames.size());
    printf("  ffmpeg : %.3f s  (%.0fx real time), %zu blocks (exit %d)\n", theirs, seconds / theirs,
           ref.size() / 256, WEXITSTATUS(status));
    printf("  ratio ours/ffmpeg throughput: %.2f\n", theirs / ours);
    printf("  ADPCM bytes identical: %s (%zu bytes compared; ffmpeg also encodes the padded last partial block)\n",
           same ? "yes" : "NO", mine.size());
    return same ? 0 : 2;
}

static int latency(int seconds, int nodelay)
{
    encode_options o = {5000, nodelay, 0};
    encode_set_options(&o);
    wavein_set_backend("sine");
    FeedReceiver rx;
    if (!rx.start(FeedReceiver::Mode::Accept))
        return 1;
    startplay d = make_desc(rx.feed_url(1));
    if (encode_start(&d) != 0)
        return 1;
    av_usleep((unsigned)seconds * 1000000);
    encode_stop();
    encode_wait(60000);
    rx.wait_closed(60000);
    const int64_t epoch = wavein_generator_epoch_us();
    std::vector<FeedReceiver::Arrival> arr = rx.arrivals();
    std::vector<uint8_t> body = rx.body();
    rx.stop();
    const size_t packets = body.size() / 286 - 1;
    std::vector<double> lat, floor_, over;
    size_t a = 0;
    for (size_t k = 0; k < packets; k++) {
        size_t end = 286 * (k + 2);
        while (a < arr.size() && arr[a].end < end)
            a++;
        if (a == arr.size())
            break;
        if ((int64_t)k * kFrame < kRate)   // skip the first second
            continue;
        int64_t first = (int64_t)k * kFrame, last = first + kFrame - 1;
        double t_first = epoch + first * 1e6 / kRate;
        double block_end = epoch + ((last / 1024) + 1) * 1024 * 1e6 / kRate;
        double l = (arr[a].time_us - t_first) / 1000.0, f = (block_end - t_first) / 1000.0;
        lat.push_back(l);
        floor_.push_back(f);
        over.push_back(l - f);
    }
    printf("latency, TCP_NODELAY %s, %zu blocks over %d s:\n", nodelay ? "on " : "off", lat.size(), seconds);
    printf("  sample->receiver ms : p50 %.1f  p99 %.1f  max %.1f\n", percentile(lat, .5), percentile(lat, .99),
           percentile(lat, 1));
    printf("  floor ms            : p50 %.1f  max %.1f (capture block 64.0 + ADPCM block %.1f)\n",
           percentile(floor_, .5), percentile(floor_, 1), kFrame * 1000.0 / kRate);
    printf("  above floor ms      : p50 %.2f  p99 %.2f  max %.2f\n", percentile(over, .5), percentile(over, .99),
           percentile(over, 1));
    return 0;
}

static int memory(int seconds)
{
    encode_options o = {5000, 1, 0};
    encode_set_options(&o);
    wavein_set_backend("sine-unpaced");
    FeedReceiver rx;
    rx.set_keep_body(false);
    if (!rx.start(FeedReceiver::Mode::Accept))
        return 1;
    startplay d = make_desc(rx.feed_url(1));
    if (encode_start(&d) != 0)
        return 1;
    printf("memory, unpaced generator, %d s:\n", seconds);
    printf("  %6s %12s %10s\n", "t (s)", "audio (min)", "RSS (kB)");
    std::vector<long> samples;
    double t0 = now_s();
    for (int i = 0; i <= 10; i++) {
        while (now_s() - t0 < seconds * i / 10.0)
            av_usleep(20000);
        encode_stats st;
        encode_get_stats(&st);
        long r = rss_kb();
        samples.push_back(r);
        printf("  %6.1f %12.1f %10ld\n", now_s() - t0, st.frames_encoded * (double)kFrame / kRate / 60, r);
    }
    encode_stop();
    encode_wait(60000);
    rx.stop();
    printf("  RSS change from the 20%% mark to the end: %+ld kB\n", samples.back() - samples[2]);
    return 0;
}

int main(int argc, char **argv)
{
    if (argc == 4 && !strcmp(argv[1], "--encode-file"))
        return encode_file(argv[2], argv[3]);
    int tp = argc > 1 ? atoi(argv[1]) : 600;
    int lat = argc > 2 ? atoi(argv[2]) : 20;
    int mem = argc > 3 ? atoi(argv[3]) : 60;
    int runs = argc > 4 ? atoi(argv[4]) : 5;
    av_log_set_level(AV_LOG_ERROR);
    int r = 0;
    if (tp > 0 && runs > 0)
        r |= processes(tp, runs, argv[0]);
    if (avcommon_init() != 0)
        return 1;
    if (tp > 0)
        r |= throughput(tp);
    if (lat > 0) {
        r |= latency(lat, 1);
        r |= latency(lat, 0);
    }
    if (mem > 0)
        r |= memory(mem);
    return r;
}
