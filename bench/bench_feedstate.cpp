// Benchmark of the live feed against the work state, run by hand:
//   bench_feedstate [after-seconds 3] [feed-seconds 1]
// The core registered with the broadcast-server peer on loopback feeds a
// receiver (paced sine capture, 16 kHz stereo IMA ADPCM, about 18 KB/s) for
// feed-seconds; then one move of the work state: set terminal 0 and 1, a
// server play and a server stop, a set-workstate, a speech answer, a heart on
// the terminals' table saying idle, the console's stop (in states 5, 0 and
// 14), or a startenc naming another feed. For each it prints the state after
// the move, whether an encoder runs, and the bytes that reached the old feed
// (its first connection) in the after-seconds following the move. Goal: at
// most 2 KB unless the state still says a feed (an encoder runs, the state is
// the feed's and, when the move started a feed of its own, that feed is on a
// connection of its own). The startenc to another feed: the new feed
// connected within 2 s, or the state does not say encoding (5).
#include "core/cmdpacket.h"
#include "core/playerctrl.h"
#include "core/playtypes.h"
#include "core/servercmd.h"
#include "core/targetcmd.h"
#include "core/webhandle.h"
#include "encoder/audioencode.h"
#include "platform/wavein.h"
#include "support/enc_servedcore.h"
#include "support/enc_startplay.h"
#include "support/feedreceiver.h"

extern "C" {
#include <libavutil/time.h>
}

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

const size_t kLimit = 2048;   // bytes allowed to reach the old feed after a move

enum class Kind { Move, NewAddress };

struct Case {
    const char *name;
    int feedtype;                                   // the startenc's task type
    std::function<void(EncServedCore &)> move;
    int feedstate;                                  // a state that says a feed after the move (-1: none)
    bool newfeed;                                   // the move starts a feed of its own
    Kind kind;
};

void send_setterminal(EncServedCore &s, int sub)
{
    setterminal_data rec = {sub, 0};
    s.peer().send_command(CMD_SETTERMINAL, &rec, sizeof rec);
}

void send_play(EncServedCore &s, uint16_t cmd, int tasktype)
{
    const startplay d = enc_make_networkplay(tasktype);
    s.peer().send_command(cmd, &d, sizeof d);
}

void send_speech_answer(EncServedCore &s)
{
    speechresp_data rec;
    memset(&rec, 0, sizeof rec);
    rec.requestid = 1;
    rec.terminalid = EncServedCore::kTerminalId;
    s.peer().send_command(CMD_SPEECHRESP, &rec, sizeof rec);
}

void send_followed_heart_idle(EncServedCore &s)
{
    terminal_status st;
    memset(&st, 0, sizeof st);
    snprintf(st.version, sizeof st.version, "idle");
    s.peer().send_command(CMD_HEART, &st, sizeof st, 0, CMD_MAGIC_TARGET);
}

// Body bytes of connection conn that arrived after t_us (wall clock).
size_t bytes_after(FeedReceiver &rx, int conn, int64_t t_us)
{
    size_t total = 0, prev = 0;
    for (const FeedReceiver::Arrival &a : rx.arrivals()) {
        if (a.connection == conn && a.time_us > t_us)
            total += a.end - prev;
        prev = a.end;
    }
    return total;
}

bool run_case(const Case &c, double after_s, double feed_s)
{
    targetcmd_reset_for_test();
    FeedReceiver rx, rx2;
    if (!rx.start(FeedReceiver::Mode::Accept) || !rx2.start(FeedReceiver::Mode::Accept)) {
        fprintf(stderr, "%s: receiver: %s%s\n", c.name, rx.error().c_str(), rx2.error().c_str());
        return false;
    }
    EncServedCore served;
    served.start(rx.port(), false);
    if (!served.wait_heart(0, 0, 10s) || !served.order(CMD_STARTENC, c.feedtype) || !rx.wait_body(286 * 4, 10000)) {
        fprintf(stderr, "%s: the feed did not start\n", c.name);
        return false;
    }
    usleep((useconds_t)(feed_s * 1e6));
    const int64_t t_move = av_gettime();
    double connect_s = -1;
    if (c.kind == Kind::NewAddress) {
        startplay d = enc_make_startplay(rx2.feed_url(2), 1, 2, 16000, 5);
        served.peer().send_command(CMD_STARTENC, &d, sizeof d);
        for (int i = 0; i < 200 && connect_s < 0; i++) {
            if (rx2.wait_request(10))
                connect_s = (av_gettime() - t_move) / 1e6;
        }
    } else {
        c.move(served);
    }
    const int64_t left = (int64_t)(after_s * 1e6) - (av_gettime() - t_move);
    if (left > 0)
        usleep((useconds_t)left);
    const int state = playerctrl_get_workstate();
    const bool running = encode_get_state() == ENCODE_STATE_RUNNING;
    const size_t old_after = bytes_after(rx, 1, t_move);
    bool ok;
    std::string says;
    if (c.kind == Kind::NewAddress) {
        ok = (connect_s >= 0 && connect_s <= 2.0 && state == 5) || state != 5;
        says = connect_s >= 0 ? "new feed connected in " + std::to_string(connect_s).substr(0, 5) + " s"
                              : std::string("new feed never connected");
    } else {
        const bool feed_said = running && state == c.feedstate && (!c.newfeed || rx.connections() >= 2);
        ok = old_after <= kLimit || feed_said;
        says = feed_said ? "a feed allowed: state says it" : "no feed allowed";
    }
    printf("%-24s state %2d  encoder %-7s  old feed after the move: %7zu B (%6.0f B/s)  %-28s %s\n", c.name, state,
           running ? "running" : "idle", old_after, old_after / after_s, says.c_str(), ok ? "ok" : "MISSED");
    fflush(stdout);
    encode_stop();
    encode_wait(10000);
    return ok;
}

}  // namespace

int main(int argc, char **argv)
{
    const double after_s = argc > 1 ? atof(argv[1]) : 3.0;
    const double feed_s = argc > 2 ? atof(argv[2]) : 1.0;
    if (after_s <= 0 || feed_s < 0) {
        fprintf(stderr, "usage: %s [after-seconds] [feed-seconds]\n", argv[0]);
        return 2;
    }
    const Case cases[] = {
        {"set terminal 0", 5, [](EncServedCore &s) { send_setterminal(s, 0); }, -1, false, Kind::Move},
        {"set terminal 1", 5, [](EncServedCore &s) { send_setterminal(s, 1); }, -1, false, Kind::Move},
        {"server play (from 5)", 5, [](EncServedCore &s) { send_play(s, CMD_STARTPLAY, 1); }, -1, false, Kind::Move},
        {"server play (from 11)", 11, [](EncServedCore &s) { send_play(s, CMD_STARTPLAY, 5); }, -1, false,
         Kind::Move},
        {"server stop", 5, [](EncServedCore &s) { send_play(s, CMD_STOPPLAY, 5); }, -1, false, Kind::Move},
        {"set-workstate 0", 5, [](EncServedCore &) { playerctrl_set_workstate("bench", 0); }, -1, false, Kind::Move},
        {"speech answer", 5, [](EncServedCore &s) { send_speech_answer(s); }, 2, true, Kind::Move},
        {"heart followed idle", 5, [](EncServedCore &s) { send_followed_heart_idle(s); }, -1, false, Kind::Move},
        {"console stop in 5", 5, [](EncServedCore &) { playerctrl_stop_play(); }, -1, false, Kind::Move},
        {"console stop in 0", 0, [](EncServedCore &) { playerctrl_stop_play(); }, -1, false, Kind::Move},
        {"console stop in 14", 14, [](EncServedCore &) { playerctrl_stop_play(); }, -1, false, Kind::Move},
        {"startenc, another feed", 5, nullptr, 5, true, Kind::NewAddress},
    };
    if (enc_feed_setup() < 0)
        return 1;
    wavein_set_backend("sine");
    printf("feed %.1f s, then one move; bytes counted for %.1f s after it (goal: <= %zu B unless the state says "
           "a feed)\n",
           feed_s, after_s, kLimit);
    int missed = 0;
    for (const Case &c : cases)
        missed += run_case(c, after_s, feed_s) ? 0 : 1;
    enc_feed_teardown(10000);
    printf("%d of %zu cases missed the goal\n", missed, sizeof cases / sizeof cases[0]);
    return missed ? 1 : 0;
}
