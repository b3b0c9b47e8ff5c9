// Work-state machine.
//
// One static playerctrl_state, guarded by pc_lock (recursive: the encoder
// start calls back playerctrl_stop_play on the same thread when it fails,
// and operations call each other). The UDP thread enters it for every
// command and heartbeat, the GUI thread through the console's stop. The
// work state is written in one place only, playerctrl_enter_workstate,
// which is the central setter behind playerctrl_set_workstate.
//
// An encoder start that succeeds makes the work state it leaves the run's
// own: the machine keeps the run's number and the count of work-state
// entries at that moment. Any later entry (a server play or stop, a
// set-workstate, set terminal, a followed heart, a speech answer, another
// start, the stop itself) takes the state from the run, and the setter first
// asks that run to stop: the state and the feed never disagree, and no audio
// leaves the terminal in a state that does not say a feed. Entering the
// state the run already has leaves it the run's. A start while an earlier
// run goes on stops that run and waits for its end (bounded, in
// encode_start); the console's stop ends any running encoder. The stop is
// only asked here (encode_stop returns at once): the encoder thread ends
// within one capture block, or within the feed's stop grace when a stalled
// server blocks its write, so neither the UDP thread nor the GUI thread
// waits for it. A run that ends without a stop (its report from the encoder
// thread, or the console closing) ends the work only while the state is
// still its own, whatever that state is.
#include "core/playerctrl.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include "core/audioctrl.h"
#include "core/log.h"
#include "core/servercmd.h"
#include "core/targetcmd.h"
#include "core/udpclient.h"
#include "core/webhandle.h"
#include "encoder/audioencode.h"
#include "encoder/avcommon.h"

// The machine's state (UDP and GUI threads, guarded by pc_lock).
static std::recursive_mutex pc_lock;
static playerctrl_state pc;
// Encoder entry points (tests may replace them; guarded by pc_lock).
static playerctrl_encode_start_fn pc_encode_start = encode_start;
static playerctrl_encode_stop_fn pc_encode_stop = encode_stop;
// Work-state entries so far, and the encoder run that owns the work state:
// its number and the entry count when it took the state (pc_lock).
static unsigned pc_entries;
static unsigned pc_owner_run;
static unsigned pc_owner_entries;
static bool pc_owned;

typedef std::lock_guard<std::recursive_mutex> pc_guard;

// Copies a text with a bound and terminates it.
static void pc_copy_text(char *dst, size_t size, const char *src, size_t srcsize)
{
    size_t n = strnlen(src, srcsize);
    if (n >= size)
        n = size - 1;
    std::memcpy(dst, src, n);
    dst[n] = '\0';
}

// Makes sure both texts of a descriptor end inside their fields.
static void pc_terminate(startplay *desc)
{
    desc->filename[sizeof desc->filename - 1] = '\0';
    desc->name[sizeof desc->name - 1] = '\0';
}

// Enters a state that raises the switch word and the start flag and ends
// any pause (pc_lock held).
static void pc_enter_active(int state, int16_t playmode)
{
    pc.workstate = (int16_t)state;
    pc.switchword = 1;
    pc.playmode = playmode;
    pc.pause = 0;
    pc.startflag = 1;
}

// Forgets the remembered local work and ends any pause (pc_lock held).
static void pc_forget_lastwork(void)
{
    pc.lastwork = 0;
    pc.lastduration = 0;
    pc.lastprogress = 0;
    pc.pause = 0;
}

// True while the work state is the one that run took and nothing has
// entered a state since (pc_lock held).
static bool pc_state_owned_by(unsigned run)
{
    return pc_owned && pc_owner_run == run && pc_owner_entries == pc_entries;
}

// True while the last run started still runs and the work state is the one
// it took (pc_lock held).
static bool pc_feed_owns_state(void)
{
    return encode_get_state() == ENCODE_STATE_RUNNING && encode_is_current_run(pc_owner_run) &&
           pc_state_owned_by(pc_owner_run);
}

// The central setter. A paused start enters the play state without the
// setter's effects and log lines; every other caller goes the full way.
static int playerctrl_enter_workstate(const char *caller, int state, bool paused_start)
{
    int16_t old = pc.workstate;
    const bool feed = pc_feed_owns_state();
    pc_entries++;
    if (feed) {
        // 26 is refused from any state but 11: the state stays.
        const bool stays = state == old || (!paused_start && state == 26 && old != 11);
        if (stays) {
            pc_owner_entries = pc_entries;   // the state still says the feed
        } else {
            KLOG_INFO("state %d leaves the feed of state %d: feed stopped\n", state, old);
            pc_encode_stop();
        }
    }
    if (paused_start) {
        pc.workstate = (int16_t)state;
        pc.playmode = PLAYMODE_NETWORK;
        pc.startflag = 1;
        pc.pause = 1;
        return 0;
    }
    KLOG_INFO("%s:%d,%d\n ", caller ? caller : "", state, old);
    switch (state) {
    case 0:
    case 14:
        pc_enter_active(state, PLAYMODE_FREE);
        pc.speechtimeout = 0;
        break;
    case 1:
    case 3:
    case 4:
    case 12:
        pc_enter_active(state, PLAYMODE_NETWORK);
        pc.duration = 0;
        break;
    case 2:
        pc.workstate = 2;
        pc.switchword = 1;
        pc.playmode = PLAYMODE_ENCODER;
        pc.duration = 0;
        pc.pause = 0;
        break;
    case 7:
        if (old == 0) {
            pc.switchword = 0;
        } else {
            pc.switchword = 1;
            pc.startflag = 1;
        }
        pc.workstate = 7;
        pc.duration = 0;
        pc.playmode = PLAYMODE_FREE;
        pc_forget_lastwork();
        break;
    case 8:
    case 27:
        pc_enter_active(state, PLAYMODE_LOCAL);
        pc.duration = 0;
        pc_forget_lastwork();
        break;
    case 9:
    case 10:
        pc.workstate = (int16_t)state;
        pc.pause = 0;
        break;
    case 11:
    case 19:
    case 22:
        pc_enter_active(state, PLAYMODE_ENCODER);
        pc.duration = 0;
        break;
    case 26:
        if (old == 11) {
            pc_enter_active(26, PLAYMODE_FREE);
            pc.speechtimeout = 0;
        }
        break;
    default:
        pc.workstate = (int16_t)state;
        break;
    }
    KLOG_INFO("%d, %d,%d, %d\n ", pc.workstate, pc.switchword, pc.pause, pc.startflag);
    return 0;
}

int playerctrl_set_workstate(const char *caller, int state)
{
    pc_guard guard(pc_lock);
    return playerctrl_enter_workstate(caller, state, false);
}

int playerctrl_get_workstate(void)
{
    pc_guard guard(pc_lock);
    return pc.workstate;
}

int playerctrl_set_cmdstate(int code)
{
    pc_guard guard(pc_lock);
    if (pc.cmdstate != 0 && code == 0)
        playerctrl_enter_workstate("playerctrl_set_cmdstate1", 0, false);
    pc.cmdstate = (int16_t)code;
    return 0;
}

int playerctrl_get_cmdstate(int *out)
{
    pc_guard guard(pc_lock);
    if (out)
        *out = pc.cmdstate;
    return 0;
}

int playerctrl_set_pause(int value)
{
    pc_guard guard(pc_lock);
    KLOG_INFO("entry :%d\n", value);
    pc.pause = value;
    return 0;
}

int playerctrl_get_pause(void)
{
    pc_guard guard(pc_lock);
    return pc.pause;
}

int playerctrl_get_duration(void)
{
    pc_guard guard(pc_lock);
    return pc.duration;
}

int playerctrl_get_progress(void)
{
    pc_guard guard(pc_lock);
    if (pc.duration < 1)
        return 0;
    long long percent = (long long)pc.position * 100 / pc.duration;
    return percent > 100 ? 100 : (int)percent;
}

// Points the descriptor's address at the configured server and keeps its
// texts terminated (pc_lock held). An address that cannot be made to name
// the server is emptied: nothing connects to it (an encoder start then
// fails and takes its failure path).
static void pc_use_serverip(startplay *desc)
{
    char server[32];
    configmgr_copy_serverip(server, sizeof(server));
    pc_terminate(desc);
    if (avcommon_replace_serverip(desc->filename, server) < 0) {
        KLOG_ERROR("stream address '%s' cannot be pointed at the server %s: refused\n", desc->filename, server);
        desc->filename[0] = '\0';
    }
    pc_terminate(desc);
}

// Takes the descriptor's volume, capped at 100; 0 keeps the current one
// (pc_lock held).
static void pc_take_volume(const startplay *desc)
{
    if (desc->volume != 0) {
        pc.volume = desc->volume > 100 ? 100 : desc->volume;
        KLOG_INFO2("vlume:%d\n", pc.volume);
    }
}

// Refuses the pending speech request (pc_lock held).
static void playerctrl_refuse_speech(void)
{
    udpclient_send_speechresponsion(pc.speechid, 1);
    pc.speechid = 0;
}

// Leaves the old state before a server-ordered play enters newstate.
static void playerctrl_leave_workstate(int old, int newstate)
{
    if (old == 0 || old == newstate)
        return;
    if ((pc.model == 4 && (newstate == 1 || newstate == 11 || newstate == 19)) || old == 22) {
        playerctrl_stop_encode();
        KLOG_INFO("%d\n", newstate);
    }
    switch (old) {
    case 2:
    case 5:
    case 6:
    case 20:
    case 21:
        playerctrl_stop_encode();
        pc.lastvolume = (int16_t)configmgr_get_volume();
        pc_forget_lastwork();
        break;
    case 7:
        pc.lastwork = 7;
        pc.lastduration = 0;
        pc.lastprogress = 0;
        pc.lastvolume = (int16_t)configmgr_get_volume();
        break;
    case 8:
        pc.lastwork = 8;
        pc.lastduration = pc.duration;
        pc.lastprogress = (int16_t)playerctrl_get_progress();
        pc.pause = 0;
        pc.lastvolume = (int16_t)configmgr_get_volume();
        break;
    case 9:
    case 10:
        if (old == 9 && newstate == 19)
            break;
        KLOG_INFO("TERMINAL_WORKSTATE_SPEECHRESPONSION\n");
        playerctrl_refuse_speech();
        pc_forget_lastwork();
        break;
    case 4:
        pc_forget_lastwork();
        break;
    default:
        pc.lastvolume = (int16_t)configmgr_get_volume();
        pc_forget_lastwork();
        break;
    }
}

int playerctrl_start_timerplay(startplay *desc)
{
    if (!desc)
        return -1;
    pc_guard guard(pc_lock);
    pc_terminate(desc);
    int old = pc.workstate;
    pc_use_serverip(desc);
    KLOG_INFO("%d,%d,%d,%d,%d,%d,%d,%x,name:%s,%s\n", desc->streamtype, desc->tasktype, desc->volume, desc->codec,
              desc->bitrate, desc->channels, desc->samplerate, desc->tag, desc->name, desc->filename);
    playerctrl_leave_workstate(old, desc->tasktype);
    pc_take_volume(desc);
    switch (desc->streamtype) {
    case STREAMTYPE_NETWORK:
        pc_copy_text(pc.netstream, sizeof pc.netstream, desc->filename, sizeof desc->filename);
        if (desc->tasktype == 1 || desc->tasktype == 4) {
            KLOG_INFO("ispause:%d\n", desc->ispause);
            if (desc->ispause) {
                playerctrl_enter_workstate("playerctrl_start_timerplay", desc->tasktype, true);
                break;
            }
        }
        playerctrl_enter_workstate("playerctrl_start_timerplay", desc->tasktype, false);
        break;
    case STREAMTYPE_FILE:
        pc_copy_text(pc.filestream, sizeof pc.filestream, desc->filename, sizeof desc->filename);
        playerctrl_enter_workstate("playerctrl_start_timerplay", desc->tasktype, false);
        pc.playmode = PLAYMODE_ENCODER;
        pc.duration = desc->duration;
        break;
    default:
        KLOG_ERROR("stream:%s  type%d is error\n", desc->filename, desc->streamtype);
        break;
    }
    playerctrl_set_cmdstate(desc->cmdstate);
    return 0;
}

// Resumes the remembered local work after a server play ended.
static void playerctrl_use_lastwork(void)
{
    if (pc.lastwork == 7) {
        KLOG_INFO("hare\n");
        pc.volume = pc.lastvolume;
        pc.lastvolume = 0;
        playerctrl_enter_workstate("playerctrl_use_lastwork", 7, false);
    } else if (pc.lastwork == 8) {
        KLOG_INFO("hare\n");
        pc.lastwork = 0;
        pc.volume = pc.lastvolume;
        pc.lastvolume = 0;
        playerctrl_enter_workstate("playerctrl_use_lastwork", 8, false);
    } else {
        KLOG_INFO("hare:%d\n", pc.hare);
        if (pc.hare != 0) {
            audioctrl_set_volume(pc.powervolume / 5);
            pc.volume = pc.powervolume;
        }
        playerctrl_enter_workstate("playerctrl_use_lastwork", 0, false);
        pc.lastwork = 0;
    }
    KLOG_INFO("%d\n", pc.workstate);
}

int playerctrl_stop_timerplay(const startplay *desc)
{
    if (!desc)
        return -1;
    pc_guard guard(pc_lock);
    KLOG_INFO("%d,%d,%d,%d\n", desc->streamtype, desc->reqflag, desc->volume, desc->tasktype);
    int t = desc->tasktype;
    if (t != pc.workstate) {
        if (t == 3 || t == 2 || pc.workstate == 0)
            return 0;
        KLOG_ERROR("player state is error:%d,%d \n", pc.workstate, t);
        playerctrl_enter_workstate("playerctrl_stop_timerplay", 0, false);
        return -1;
    }
    if (t == 9 || t == 10) {
        pc.speechtimeout = 0;
        playerctrl_enter_workstate("playerctrl_stop_timerplay", 0, false);
        return 0;
    }
    if (pc.model == 4 && t == 2) {
        playerctrl_stop_encode();
        KLOG_INFO("playerctrl_stop_encode\n");
    }
    if (pc.playmode == PLAYMODE_NETWORK || pc.playmode == PLAYMODE_ENCODER) {
        playerctrl_use_lastwork();
        return 0;
    }
    KLOG_ERROR("player model error:%d, %d\n", pc.playmode, pc.workstate);
    playerctrl_enter_workstate("playerctrl_stop_timerplay", 0, false);
    return -1;
}

// Refuses an encoder start while the server plays to this terminal,
// otherwise lowers the start flag (pc_lock held).
static bool pc_encoder_may_start(void)
{
    if (pc.playmode == PLAYMODE_NETWORK) {
        KLOG_ERROR("state:%d is error\n", 1);
        return false;
    }
    pc.startflag = 0;
    return true;
}

// Starts the encoder for desc and enters tasktype; a failed start records
// the failure and returns to idle (pc_lock held).
static void pc_run_encoder(const char *caller, startplay *desc, int tasktype, int old)
{
    // An earlier run still going is ended first; the start waits for its
    // end (bounded) and fails when it does not come.
    if (encode_get_state() == ENCODE_STATE_RUNNING) {
        KLOG_INFO("a feed runs in state %d: stopped for the new start\n", old);
        pc_encode_stop();
    }
    const unsigned before = encode_current_run();
    int r = pc_encode_start(desc);
    if (r == 0 && pc_encode_start == encode_start && encode_current_run() == before) {
        // Dropped: no feed of this start's own runs. Reported as the
        // encoder reports a failed start.
        KLOG_ERROR("encode start dropped: a feed still runs\n");
        playerctrl_stop_play();
        r = -1;
    }
    if (r == -1) {
        KLOG_ERROR("encode_start_work\n");
        pc.cmdstate = CMD_ERROR_FALIURE;
        playerctrl_enter_workstate(caller, 0, false);
        return;
    }
    if (tasktype != old)
        playerctrl_enter_workstate(caller, tasktype, false);
    // The state is now the running encoder's (a start dropped because a run
    // is still going hands the state to that run).
    pc_owner_run = encode_current_run();
    pc_owner_entries = pc_entries;
    pc_owned = true;
}

int playerctrl_start_definencode(startplay *desc)
{
    if (!desc)
        return -1;
    pc_guard guard(pc_lock);
    pc_terminate(desc);
    int old = pc.workstate;
    KLOG_INFO("%d,%d,%d, %d,%d, %d\n", desc->tasktype, pc.playmode, desc->samplerate, desc->channels, desc->bitrate,
              desc->codec);
    if (!pc_encoder_may_start())
        return -1;
    KLOG_INFO("filename:%s,  name:%s\n", desc->filename, desc->name);
    if (desc->filename[0] != '\0') {
        pc_use_serverip(desc);
    } else {
        configmgr_build_output(desc);
    }
    if (desc->name[0] == '\0')
        configmgr_set_encode_input(desc);
    if (desc->channels == 0)
        desc->channels = 2;   // as the default output: 0 means two channels
    pc_run_encoder("playerctrl_start_definencode", desc, desc->tasktype, old);
    return 0;
}

int playerctrl_start_defaultencode(int tasktype)
{
    pc_guard guard(pc_lock);
    startplay desc;
    std::memset(&desc, 0, sizeof desc);
    int old = pc.workstate;
    KLOG_INFO("%d,%d,%d\n", tasktype, old, pc.playmode);
    if (!pc_encoder_may_start())
        return -1;
    if (configmgr_get_terminalid() == -1) {
        KLOG_ERROR("termianlid:%d is error\n", -1);
        return -1;
    }
    desc.tasktype = (uint8_t)tasktype;
    configmgr_build_output(&desc);
    pc_run_encoder("playerctrl_start_defaultencode", &desc, tasktype, old);
    if (tasktype == 21)
        targetcmd_send_paging(nullptr, 0);
    return 0;
}

// The encoding states that an encoder stop expects.
static bool playerctrl_is_encode_state(int state)
{
    switch (state) {
    case 2: case 5: case 6: case 13: case 15: case 20: case 21: case 24:
        return true;
    default:
        return false;
    }
}

int playerctrl_stop_encode(void)
{
    pc_guard guard(pc_lock);
    int old = pc.workstate;
    KLOG_INFO("is encode,%d\n ", old);
    pc_encode_stop();
    playerctrl_enter_workstate("playerctrl_stop_encode1", 0, false);
    if (!playerctrl_is_encode_state(old))
        KLOG_ERROR("encode model:%d is error\n", old);
    return 0;
}

// An end of the encoding that the server did not order: the server is told
// (stop-play), the command state records the failure and the terminal goes
// back to idle (pc_lock held).
static void playerctrl_end_unordered(const char *caller)
{
    playerctrl_stop_play();
    pc.cmdstate = CMD_ERROR_FALIURE;
    if (pc.workstate != 0)
        playerctrl_enter_workstate(caller, 0, false);
}

// The encoder thread ended without a stop from here (a refused, stalled or
// broken feed, a capture error, the end of the input): as after a failed
// start, the server is told, the command state records the failure and the
// terminal goes back to idle, in whatever state the run's start entered. A
// report of a run that a newer start replaced, or of one whose state
// something else has entered since (a server command), changes nothing.
int playerctrl_encode_failed(unsigned run)
{
    pc_guard guard(pc_lock);
    if (!encode_is_current_run(run))
        return 0;
    int state = pc.workstate;
    KLOG_ERROR("encode ended:%d\n", state);
    if (!pc_state_owned_by(run))
        return 0;
    playerctrl_end_unordered("playerctrl_encode_failed");
    return 0;
}

int playerctrl_close(void)
{
    pc_guard guard(pc_lock);
    const int state = pc.workstate;
    const bool running = encode_get_state() == ENCODE_STATE_RUNNING;
    // The last run's state, while it runs or its end is not yet reported.
    const bool owned = encode_is_current_run(pc_owner_run) && pc_state_owned_by(pc_owner_run);
    if (!owned && !running)
        return 0;
    KLOG_INFO("close:%d\n", state);
    // Asked first, so the encoder thread ends as stopped and reports nothing.
    pc_encode_stop();
    if (!owned)
        return 0;
    playerctrl_end_unordered("playerctrl_close");
    return 1;
}

int playerctrl_stop_play(void)
{
    pc_guard guard(pc_lock);
    int state = pc.workstate;
    KLOG_INFO("stop:%d,%d,%d\n", pc.playmode, state, pc.model);
    // Any running encoder ends, whatever the state. When the state was its
    // run's, the terminal goes idle with it (after the report below).
    const bool feed = pc_feed_owns_state();
    if (encode_get_state() == ENCODE_STATE_RUNNING)
        pc_encode_stop();
    switch (state) {
    case 1:
    case 25:
        break;
    case 9:
    case 10:
        playerctrl_refuse_speech();
        playerctrl_enter_workstate("playerctrl_stop_play", 0, false);
        break;
    case 7:
    case 8:
    case 12:
    case 22:
    case 27:
        playerctrl_enter_workstate("playerctrl_stop_play", 0, false);
        break;
    case 21:
        playerctrl_stop_encode();
        udpclient_send_stopplay(state);
        break;
    case 2: case 3: case 4: case 5: case 6: case 11: case 15: case 19: case 20: case 24:
        udpclient_send_stopplay(state);
        break;
    case 16:
        KLOG_ERROR("CMD_ERROR_STATEERROR\n");
        pc.cmdstate = CMD_ERROR_STATEERROR;
        break;
    default:
        playerctrl_enter_workstate("playerctrl_stop_play", 0, false);
        KLOG_ERROR("work state:%d is error\n", state);
        break;
    }
    if (feed && pc.workstate == state && state != 0)
        playerctrl_enter_workstate("playerctrl_stop_play", 0, false);
    KLOG_INFO("send stop ok\n");
    return 0;
}

int playerctrl_powerctrl(const powerctrl_data *rec)
{
    if (!rec)
        return -1;
    pc_guard guard(pc_lock);
    KLOG_INFO("%x, %d\n", 0, pc.hare);
    audioctrl_set_volume(rec->volume / 5);
    if (rec->flag) {
        pc.hare = (int16_t)rec->opt;
        pc.powervolume = rec->volume;
    }
    KLOG_INFO("%d,%d,%d,%d\n", pc.hare, 0, rec->opt, rec->flag);
    return 0;
}

int playerctrl_tick(int *state)
{
    pc_guard guard(pc_lock);
    if (pc.speechtimeout > 0) {
        pc.speechtimeout--;
        if (pc.speechtimeout == 0) {
            playerctrl_refuse_speech();
            playerctrl_enter_workstate("playerctrl_responsion_speech", 0, false);
        }
    }
    if (pc.apsleep != 0)
        pc.apsleep--;
    if (state)
        *state = pc.workstate;
    return 0;
}

int playerctrl_check_file(void)
{
    pc_guard guard(pc_lock);
    KLOG_INFO("entery:%d,%d\n", pc.playmode, pc.workstate);
    if (pc.playmode == PLAYMODE_NETWORK && (pc.workstate == 1 || pc.workstate == 3))
        KLOG_WARN("entery:%d,%d\n", 1, pc.workstate);
    return 0;
}

int playerctrl_request_speech(int32_t id)
{
    pc_guard guard(pc_lock);
    KLOG_INFO("%d,%d\n", pc.playmode, pc.workstate);
    if (!(pc.playmode == PLAYMODE_FREE && (pc.workstate == 0 || pc.workstate == 10))) {
        KLOG_ERROR("fail\n");
        return -1;
    }
    pc.speechid = id;
    pc.speechtimeout = PLAYERCTRL_SPEECH_TIMEOUT;
    playerctrl_enter_workstate("playerctrl_request_speech", 10, false);
    return 0;
}

int playerctrl_set_speechrequest(int32_t id)
{
    pc_guard guard(pc_lock);
    playerctrl_enter_workstate("playerctrl_set_speechrequest", 9, false);
    pc.speechid = id;
    return 0;
}

int playerctrl_responsion_speech(int answer)
{
    pc_guard guard(pc_lock);
    pc.speechtimeout = 0;
    if (answer == 1) {
        udpclient_send_speechresponsion(pc.speechid, 0);
        playerctrl_start_defaultencode(2);
        return 0;
    }
    playerctrl_refuse_speech();
    playerctrl_enter_workstate("playerctrl_responsion_speech", 0, false);
    return -1;
}

int playerctrl_start_pagingpreempt(startplay *desc)
{
    if (!desc)
        return -1;
    pc_guard guard(pc_lock);
    if (pc.workstate == 11)
        return 0;
    if (pc.workstate != 5 && pc.workstate != 6)
        return -1;
    pc_terminate(desc);
    pc_encode_stop();
    pc_use_serverip(desc);
    pc_take_volume(desc);
    playerctrl_enter_workstate("playerctrl_start_pagingpreempt", desc->tasktype, false);
    return 0;
}

int playerctrl_start_pagingresponsion(const startplay *desc)
{
    if (!desc)
        return -1;
    pc_guard guard(pc_lock);
    if (pc.workstate != 11)
        return -1;
    std::memcpy(&pc.pagingresp, desc, sizeof pc.pagingresp);
    pc_terminate(&pc.pagingresp);
    playerctrl_enter_workstate("playerctrl_start_pagingresponsion", 26, false);
    return 0;
}

int playerctrl_start_localplay(void)
{
    pc_guard guard(pc_lock);
    if (pc.workstate == 0) {
        playerctrl_enter_workstate("playerctrl_start_localplay", 7, false);
    } else {
        pc.lastwork = 7;
        pc.lastvolume = (int16_t)configmgr_get_volume();
    }
    return 0;
}

int playerctrl_stop_localplay(void)
{
    pc_guard guard(pc_lock);
    if (pc.workstate == 7) {
        playerctrl_enter_workstate("playerctrl_stop_localplay", 0, false);
    } else if (pc.lastwork == 7) {
        pc.lastwork = 0;
        pc.lastvolume = 0;
    }
    return 0;
}

int playctrl_start_localfileplay(const char *path, int volume, int state)
{
    pc_guard guard(pc_lock);
    if (!path)
        path = "";
    KLOG_INFO("entey:%s\n", path);
    if (pc.switchword != 0) {
        KLOG_WARN("switch is :%d,sevice is busy\n", pc.switchword);
        return -1;
    }
    pc.pause = 0;
    if (pc.playmode == PLAYMODE_FREE || pc.playmode == PLAYMODE_LOCAL) {
        pc.volume = (int16_t)volume;
        pc_copy_text(pc.localfile, sizeof pc.localfile, path, std::strlen(path));
        playerctrl_enter_workstate("playctrl_start_localfileplay", state, false);
        return 0;
    }
    KLOG_ERROR("net play\n");
    return -1;
}

int playerctrl_play_errorprompt(int code)
{
    if (code < 0 || code >= CMD_ERROR_MAX) {
        KLOG_ERROR("error id %d> MAX count\n", code);
        return -1;
    }
    const char *prompt = errorprompt_table[code];
    if (prompt && prompt[0])
        playctrl_start_localfileplay(prompt, configmgr_get_volume(), 8);
    return -1;
}

int playerctrl_set_model(int model)
{
    pc_guard guard(pc_lock);
    pc.model = (int16_t)model;
    return 0;
}

// ---- Further operations: AP sleep, hare, counters, pause report, paused
// start, seek. The data-request service is in playerctrl_datareq.cpp.

int playerctrl_set_apsleep(int value)
{
    pc_guard guard(pc_lock);
    KLOG_INFO("enable AP sleep:%d\n", value);
    pc.apsleep = (int16_t)value;
    return 0;
}

int playerctrl_countdown_apsleep(void)
{
    pc_guard guard(pc_lock);
    if (pc.apsleep != 0)
        pc.apsleep--;
    return pc.apsleep;
}

int playerctrl_get_hare(void)
{
    pc_guard guard(pc_lock);
    return pc.hare;
}

int playerctrl_reset_counters(void)
{
    pc_guard guard(pc_lock);
    pc.duration = 0;
    pc.position = 0;
    return 0;
}

int playerctrl_report_pause(int value)
{
    pc_guard guard(pc_lock);
    KLOG_INFO("entry :%d\n", value);
    if (pc.workstate == 3) {
        pc.pause = value;
        udpclient_send_playctrl(2, value);
    } else if (pc.workstate == 8) {
        pc.pause = value;
    }
    return 0;
}

int playerctrl_start_pausedplay(int tasktype)
{
    pc_guard guard(pc_lock);
    return playerctrl_enter_workstate("playerctrl_start_pausedplay", tasktype, true);
}

int playerctrl_seek(int position)
{
    (void)position;
    return 0;
}

// ---- End of the further operations.

void playerctrl_get_state(playerctrl_state *out)
{
    pc_guard guard(pc_lock);
    if (out)
        std::memcpy(out, &pc, sizeof *out);
}

void playerctrl_set_encoder_for_test(playerctrl_encode_start_fn start, playerctrl_encode_stop_fn stop)
{
    pc_guard guard(pc_lock);
    pc_encode_start = start ? start : encode_start;
    pc_encode_stop = stop ? stop : encode_stop;
}

void playerctrl_reset_for_test(void)
{
    pc_guard guard(pc_lock);
    std::memset(&pc, 0, sizeof pc);
    pc_encode_start = encode_start;
    pc_encode_stop = encode_stop;
    pc_entries = 0;
    pc_owner_run = 0;
    pc_owner_entries = 0;
    pc_owned = false;
}
