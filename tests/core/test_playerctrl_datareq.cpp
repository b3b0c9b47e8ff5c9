// The work-state machine's further operations (AP sleep, hare, counters,
// pause report, paused start, seek) and the data-request loop, which writes
// its packets into a pipe opened through the media library: byte-exact
// packets until woken, and the end on the library's interrupt.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

extern "C" {
#include <libavformat/avio.h>
}

#include "core/playerctrl.h"
#include "core/playerctrl_datareq.h"
#include "core/servercmd.h"
#include "core/udpclient.h"
#include "core/webhandle.h"
#include "support/core_fixture.h"
#include "support/serverpeer.h"

namespace {

using namespace std::chrono_literals;

// Fixture named "datareq" with scripts off. TearDown releases the data-request state and restores
// the default period before the base teardown, so a test's short period cannot leak into the next
// test.
class FurtherOpsTest : public corefixture::CoreTest {
protected:
    void SetUp() override
    {
        corefixture::Options o;
        o.name = "datareq";
        o.scripts = false;
        ASSERT_NO_FATAL_FAILURE(start_player(o));
    }
    void TearDown() override
    {
        playerctrl_datareq_release();
        playerctrl_datareq_set_period(PLAYERCTRL_DATAREQ_PERIOD_MS);
        corefixture::CoreTest::TearDown();
    }
};

TEST_F(FurtherOpsTest, ApSleepHareCountersSeekAndPausedStart)
{
    playerctrl_reset_for_test();
    clear_log();
    EXPECT_EQ(playerctrl_set_apsleep(2), 0);
    EXPECT_NE(log_text().find("enable AP sleep:2"), std::string::npos);
    // The countdown returns the value left after decrementing: 2 gives 1, then 0, and at 0 it
    // stays at 0.
    EXPECT_EQ(playerctrl_countdown_apsleep(), 1);
    EXPECT_EQ(playerctrl_countdown_apsleep(), 0);
    EXPECT_EQ(playerctrl_countdown_apsleep(), 0);  // stays at 0
    playerctrl_set_apsleep(3);
    int ws = -1;
    playerctrl_tick(&ws);  // the tick counts it down too
    EXPECT_EQ(state().apsleep, 2);

    powerctrl_data rec = {};
    rec.opt = 3;
    rec.flag = 1;
    rec.volume = 40;
    // Option 3 with flag 1 sets the hare read back below.
    playerctrl_powerctrl(&rec);
    EXPECT_EQ(playerctrl_get_hare(), 3);

    startplay sp;
    std::memset(&sp, 0, sizeof sp);
    sp.tasktype = 3;
    sp.streamtype = STREAMTYPE_FILE;
    sp.duration = 300;
    playerctrl_start_timerplay(&sp);
    ASSERT_EQ(playerctrl_get_duration(), 300);
    // The counters reset zeroes the duration and position but leaves the play in state 3.
    EXPECT_EQ(playerctrl_reset_counters(), 0);
    EXPECT_EQ(playerctrl_get_duration(), 0);
    EXPECT_EQ(state().position, 0);
    EXPECT_EQ(playerctrl_get_workstate(), 3);

    EXPECT_EQ(playerctrl_seek(42), 0);
    EXPECT_EQ(playerctrl_get_workstate(), 3);

    // The paused start enters the state without the setter and its lines.
    playerctrl_reset_for_test();
    clear_log();
    // Paused start of task 1: network mode, pause and start flag 1, switch word left 0, and
    // nothing logged under its own name.
    EXPECT_EQ(playerctrl_start_pausedplay(1), 0);
    playerctrl_state s = state();
    EXPECT_EQ(s.workstate, 1);
    EXPECT_EQ(s.playmode, PLAYMODE_NETWORK);
    EXPECT_EQ(s.startflag, 1);
    EXPECT_EQ(s.pause, 1);
    EXPECT_EQ(s.switchword, 0);
    EXPECT_EQ(log_text().find("playerctrl_start_pausedplay"), std::string::npos);
}

TEST_F(FurtherOpsTest, PauseReportKeepsAndReportsByWorkState)
{
    struct Case {
        int workstate;
        int32_t pause;  // kept afterwards
        bool reported;
    } cases[] = {{3, 9, true}, {8, 9, false}, {0, 0, false}, {1, 0, false}};
    for (const Case &c : cases) {
        playerctrl_reset_for_test();
        // State 0 is already the reset state, so the setter is skipped for it.
        if (c.workstate)
            playerctrl_set_workstate("test", c.workstate);
        // Drains whatever the peer already holds, so only the report is seen afterwards.
        sent_so_far();
        clear_log();
        EXPECT_EQ(playerctrl_report_pause(9), 0);
        EXPECT_EQ(playerctrl_get_pause(), c.pause) << "state " << c.workstate;
        EXPECT_NE(log_text().find("entry :9"), std::string::npos);
        std::vector<serverpeer::Received> sent = sent_so_far();
        if (!c.reported) {
            EXPECT_TRUE(sent.empty()) << "state " << c.workstate;
            continue;
        }
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].packet.cmd, CMD_PLAYCTRL);
        ASSERT_EQ(sent[0].packet.length, 16);
        int32_t kind, value;
        // A 16-byte payload: the int32 kind sits at offset 0 and the value at offset 12; bytes 4
        // to 11 are not checked.
        std::memcpy(&kind, sent[0].packet.data, 4);
        std::memcpy(&value, sent[0].packet.data + 12, 4);
        EXPECT_EQ(kind, 2);
        EXPECT_EQ(value, 9);
    }
}

// A pipe whose write end the media library writes through (on a copy of
// the descriptor, so closing stays ours).
struct PipeOutput {
    // fds[0] is the read end and fds[1] the write end; libfd is the duplicate handed to the
    // library.
    int fds[2] = {-1, -1};
    int libfd = -1;
    AVIOContext *out = nullptr;
    std::atomic<int> interrupt{0};
    // The library calls this during blocking I/O; a nonzero flag makes it abort the operation.
    static int check(void *opaque) { return static_cast<PipeOutput *>(opaque)->interrupt.load(); }
    bool open()
    {
        // The duplicate, named in the "pipe:N" URL, gives the library its own descriptor; both
        // ends are close-on-exec.
        if (pipe2(fds, O_CLOEXEC) != 0 || (libfd = fcntl(fds[1], F_DUPFD_CLOEXEC, 0)) < 0)
            return false;
        AVIOInterruptCB cb = {check, this};
        std::string url = "pipe:" + std::to_string(libfd);
        return avio_open2(&out, url.c_str(), AVIO_FLAG_WRITE, &cb, nullptr) >= 0;
    }
    // Closes the library's side and our write end: the reader sees the end.
    void close_writer()
    {
        if (out)
            avio_closep(&out);
        // libfd is closed only if it is still valid after the library closed its context, so the
        // same number is not closed twice.
        if (libfd >= 0 && fcntl(libfd, F_GETFD) >= 0)
            ::close(libfd);
        libfd = -1;
        if (fds[1] >= 0)
            ::close(fds[1]);
        fds[1] = -1;
    }
    // Reads exactly n bytes, waiting at most 20 s for each part.
    std::vector<uint8_t> read(size_t n)
    {
        std::vector<uint8_t> bytes;
        while (bytes.size() < n) {
            pollfd p = {fds[0], POLLIN, 0};
            // On a 20 s timeout or a poll error the read returns short, so the comparison fails
            // instead of hanging.
            if (poll(&p, 1, 20000) <= 0)
                break;
            uint8_t buf[256];
            // It never reads past n, so the bytes of the next packet stay in the pipe.
            ssize_t k = ::read(fds[0], buf, std::min(sizeof buf, n - bytes.size()));
            // 0 is end of file; after it the vector stays short.
            if (k <= 0)
                break;
            bytes.insert(bytes.end(), buf, buf + k);
        }
        return bytes;
    }
    ~PipeOutput()
    {
        close_writer();
        if (fds[0] >= 0)
            ::close(fds[0]);
    }
};

std::vector<uint8_t> datareq_bytes(int32_t seq, int32_t terminalid)
{
    // Builds the expected 17-byte packet: a fixed 8-byte header, the sequence and terminal id as
    // little-endian int32, then 'Z'. Terminal id 0x01020304 becomes 04 03 02 01.
    std::vector<uint8_t> b = {0x55, 0xFF, 35, 0, 0, 0, 0, 0};
    for (int i = 0; i < 4; i++)
        b.push_back((uint8_t)((uint32_t)seq >> (8 * i)));
    for (int i = 0; i < 4; i++)
        b.push_back((uint8_t)((uint32_t)terminalid >> (8 * i)));
    b.push_back('Z');
    return b;
}

TEST_F(FurtherOpsTest, DataRequestLoopWritesItsPacketsUntilWoken)
{
    PipeOutput pipe;
    ASSERT_TRUE(pipe.open());
    // A 20 ms period makes the loop write packets quickly.
    playerctrl_datareq_set_period(20);
    ASSERT_EQ(playerctrl_datareq_init(), 0);
    configmgr_set_terminalid(0x01020304);
    // The loop's first packet is expected to carry the value just after the one this call returns.
    int32_t seq = configmgr_next_sequence() + 1;
    clear_log();

    std::atomic<int> result{99};
    // 99 is a marker that the loop has not returned yet.
    std::thread loop([&] { result = playerctrl_datareq_loop(pipe.out); });
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(pipe.read(17), datareq_bytes(seq + i, 0x01020304)) << "packet " << i;
    EXPECT_EQ(result.load(), 99);  // still running
    EXPECT_EQ(playerctrl_datareq_wakeup(), 0);
    loop.join();
    EXPECT_EQ(result.load(), 0);

    // Once woken, a new loop ends at once without writing.
    EXPECT_EQ(playerctrl_datareq_loop(pipe.out), 0);

    // Whatever was written after the three read is whole packets in order.
    pipe.close_writer();
    std::vector<uint8_t> rest;
    uint8_t buf[1024];
    ssize_t k;
    while ((k = ::read(pipe.fds[0], buf, sizeof buf)) > 0)
        rest.insert(rest.end(), buf, buf + k);
    // Packets written before the wake-up took effect must be whole and continue the sequence from
    // seq + 3.
    ASSERT_EQ(rest.size() % 17, 0u);
    for (size_t i = 0; i < rest.size() / 17; i++)
        EXPECT_EQ(std::vector<uint8_t>(rest.begin() + 17 * i, rest.begin() + 17 * (i + 1)),
                  datareq_bytes(seq + 3 + (int32_t)i, 0x01020304));

    std::string log = log_text();
    EXPECT_NE(log.find("send req in "), std::string::npos);
    EXPECT_NE(log.find("send req out"), std::string::npos);
    EXPECT_NE(log.find("wake up"), std::string::npos);
    // The wake-up path ends the loop without taking the interrupt path.
    EXPECT_EQ(log.find("data req interrupt"), std::string::npos);

    // After a run, init again succeeds and leaves no player and nothing ready.
    EXPECT_EQ(playerctrl_datareq_init(), 0);
    EXPECT_EQ(playerctrl_datareq_get_player(), nullptr);
    EXPECT_EQ(playerctrl_datareq_is_ready(), 0);
}

TEST_F(FurtherOpsTest, DataRequestLoopEndsOnTheLibrarysInterrupt)
{
    PipeOutput pipe;
    ASSERT_TRUE(pipe.open());
    playerctrl_datareq_set_period(20);
    ASSERT_EQ(playerctrl_datareq_init(), 0);
    clear_log();
    std::atomic<int> result{99};
    std::thread loop([&] { result = playerctrl_datareq_loop(pipe.out); });
    EXPECT_EQ(pipe.read(17).size(), 17u);
    // The library sees the flag at its next write, which aborts; the loop then returns -1 and logs
    // the interrupt.
    pipe.interrupt = 1;
    loop.join();
    EXPECT_EQ(result.load(), -1);
    EXPECT_NE(log_text().find("data req interrupt"), std::string::npos);
}

TEST_F(FurtherOpsTest, WakeUpEndsAPauseEarly)
{
    // With a 600 s period, only the wake-up can end the pause within the test.
    playerctrl_datareq_set_period(600000);  // far longer than the test may take
    ASSERT_EQ(playerctrl_datareq_init(), 0);
    std::atomic<bool> done{false};
    std::thread pause([&] {
        playerctrl_datareq_pause();
        done = true;
    });
    // After 50 ms the pause must still be blocked.
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(done.load());
    playerctrl_datareq_wakeup();
    pause.join();  // returns only if the wake-up ended the wait
    EXPECT_TRUE(done.load());
    // Without init nothing waits or runs.
    playerctrl_datareq_release();
    EXPECT_EQ(playerctrl_datareq_pause(), -1);
    EXPECT_EQ(playerctrl_datareq_wakeup(), -1);
    EXPECT_EQ(playerctrl_datareq_loop(nullptr), -1);
}

}  // namespace
