// Data-request service (see playerctrl_datareq.h).
//
// The loop's thread waits on datareq_cond between packets; any thread may
// set the flag and signal it. The flag is read and written under
// datareq_mutex; the period is an atomic so tests can shorten it.
#include "core/playerctrl_datareq.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <pthread.h>

extern "C" {
#include <libavformat/avio.h>
}

#include "core/cmdpacket.h"
#include "core/log.h"
#include "core/webhandle.h"

// Flag and its lock and condition (any thread; created by init).
static pthread_mutex_t datareq_mutex;
static pthread_cond_t datareq_cond;
static bool datareq_flag;
// Whether init created the mutex and the condition (init/release caller).
static bool datareq_ready;
// Period of the loop and the pause in milliseconds.
static std::atomic<int> datareq_period_ms{PLAYERCTRL_DATAREQ_PERIOD_MS};

int playerctrl_datareq_init(void)
{
    if (datareq_ready) {
        pthread_mutex_lock(&datareq_mutex);
        datareq_flag = false;
        pthread_mutex_unlock(&datareq_mutex);
        return 0;
    }
    datareq_flag = false;
    if (pthread_mutex_init(&datareq_mutex, nullptr) != 0) {
        KLOG_ERROR("creat datareq mutex error\n");
        return -1;
    }
    pthread_condattr_t attr;
    int rc = pthread_condattr_init(&attr);
    if (rc == 0) {
        pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
        rc = pthread_cond_init(&datareq_cond, &attr);
        pthread_condattr_destroy(&attr);
    }
    if (rc != 0) {
        KLOG_ERROR("creat datareq cond error\n");
        pthread_mutex_destroy(&datareq_mutex);
        return -1;
    }
    datareq_ready = true;
    return 0;
}

int playerctrl_datareq_release(void)
{
    if (!datareq_ready)
        return 0;
    pthread_cond_destroy(&datareq_cond);
    pthread_mutex_destroy(&datareq_mutex);
    datareq_ready = false;
    return 0;
}

int playerctrl_datareq_wakeup(void)
{
    if (!datareq_ready)
        return -1;
    pthread_mutex_lock(&datareq_mutex);
    datareq_flag = true;
    KLOG_INFO("wake up\n");
    pthread_cond_broadcast(&datareq_cond);
    pthread_mutex_unlock(&datareq_mutex);
    return 0;
}

// Waits one period or until the flag is set; returns the flag.
static bool datareq_wait(void)
{
    struct timespec until;
    clock_gettime(CLOCK_MONOTONIC, &until);
    int ms = datareq_period_ms.load();
    until.tv_sec += ms / 1000;
    until.tv_nsec += (long)(ms % 1000) * 1000000L;
    if (until.tv_nsec >= 1000000000L) {
        until.tv_sec++;
        until.tv_nsec -= 1000000000L;
    }
    pthread_mutex_lock(&datareq_mutex);
    while (!datareq_flag && pthread_cond_timedwait(&datareq_cond, &datareq_mutex, &until) != ETIMEDOUT) {
    }
    bool flag = datareq_flag;
    pthread_mutex_unlock(&datareq_mutex);
    return flag;
}

int playerctrl_datareq_pause(void)
{
    if (!datareq_ready)
        return -1;
    KLOG_INFO("send req in \n");
    datareq_wait();
    KLOG_INFO("send req out\n");
    return 0;
}

void *playerctrl_datareq_get_player(void)
{
    return nullptr;
}

int playerctrl_datareq_is_ready(void)
{
    return 0;
}

static bool datareq_flag_set(void)
{
    pthread_mutex_lock(&datareq_mutex);
    bool flag = datareq_flag;
    pthread_mutex_unlock(&datareq_mutex);
    return flag;
}

int playerctrl_datareq_loop(AVIOContext *out)
{
    if (!out || !datareq_ready)
        return -1;
    while (!datareq_flag_set()) {
        cmd_packet pkt;
        std::memset(&pkt, 0, CMD_PACKET_HEADER + 1);
        pkt.magic = CMD_MAGIC_TARGET;
        pkt.cmd = CMD_DATAREQ;
        pkt.length = 0;
        pkt.state = 0;
        pkt.sequence = configmgr_next_sequence();
        pkt.terminalid = configmgr_get_terminalid();
        pkt.data[0] = CMD_PACKET_TRAILER;
        unsigned char bytes[CMD_PACKET_OVERHEAD];
        std::memcpy(bytes, &pkt, sizeof bytes);
        avio_write(out, bytes, sizeof bytes);
        avio_flush(out);
        if (out->error < 0) {
            KLOG_INFO("data req interrupt\n");
            return -1;
        }
        playerctrl_datareq_pause();
    }
    return 0;
}

void playerctrl_datareq_set_period(int ms)
{
    datareq_period_ms.store(ms < 0 ? 0 : ms);
}
