// Configuration store: see webhandle.h.
//
// State: s_config (the record) and c_serverip, filled by configmgr_init on
// the GUI thread before the UDP thread starts; afterwards both threads read
// and write single fields. The counters both threads move (sendseq, lastseq,
// seqgaps, heartmiss) and terminalid go through atomic builtins, since the
// record keeps its byte layout and cannot hold std::atomic members; so do the
// fields a heart reply or a heartbeat writes (httpport, port2, the status
// block's port and workstate). The status block is copied out whole only
// under s_status_lock, which every writer of its fields after start-up takes.
#include "core/webhandle.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

#include "core/log.h"
#include "core/netmgr.h"
#include "core/playerctrl.h"
#include "core/profilerw.h"
#include "encoder/avcommon.h"
#include "platform/netsock.h"

// The record (GUI thread at start-up; single fields from both threads after).
static terminal_config s_config;
// Address text of every packet the core sends (32 bytes, set at start-up).
static char c_serverip[32];
// Settings file read by configmgr_init (GUI thread, before the UDP thread starts).
static char s_config_file[512] = CONFIGMGR_CONFIG_FILE;
// Local bind address of the control socket; guarded by s_settings_lock.
static char s_bindaddr[NETSOCK_ADDR_SIZE] = CONFIGMGR_DEFAULT_BINDADDR;
// Guards s_bindaddr and c_serverip replacements; readers on other threads
// take copies under it (configmgr_copy_serverip, configmgr_copy_bindaddr).
static std::mutex s_settings_lock;
// Guards copies of the whole status block against writes of its fields.
static std::mutex s_status_lock;
// Sequence-gap warnings logged per second; the rest are counted (UDP thread).
static log_budget s_gap_warnings(CONFIGMGR_GAPS_LOGGED);

// Copies a text with a bound; the copy always ends with a NUL.
static void configmgr_copy_text(char *dst, size_t size, const char *src)
{
    // A zero size leaves dst untouched. Otherwise at most size - 1 bytes are copied before the
    // NUL, and a null src gives an empty string. Example: size 4 with "abcdef" gives "abc".
    if (size == 0)
        return;
    size_t len = src ? strnlen(src, size - 1) : 0;
    if (len > 0)
        memcpy(dst, src, len);
    dst[len] = '\0';
}

// The version text "V2.2.0:Nov 18 2015-09:45:24\n".
static void configmgr_version_text(char *buf, size_t size)
{
    // snprintf cuts the text to size bytes and always ends it with a NUL.
    snprintf(buf, size, "%s:%s-%s\n", CONFIGMGR_VERSION, CONFIGMGR_BUILD_DATE, CONFIGMGR_BUILD_TIME);
}

// The default administrator password: the environment's, else the built-in one.
static const char *configmgr_default_adminpassword(void)
{
    const char *env = getenv(CONFIGMGR_ADMINPASSWORD_ENV);
    // The environment value is used only when it is non-empty and fits adminpassword with its NUL,
    // which means at most 63 characters. Any other value falls back to the built-in default.
    if (env != nullptr && env[0] != '\0' && strlen(env) < sizeof(s_config.adminpassword))
        return env;
    return CONFIGMGR_DEFAULT_ADMINPASSWORD;
}

// The terminal name and the MAC text made from sourceid.
static void configmgr_make_identity(void)
{
    terminal_config *c = &s_config;
    terminal_status *st = &c->status;
    char name[sizeof(st->name)];
    {
        // Name and MAC are written under the status lock because configmgr_copy_status may copy
        // the whole block from the UDP thread. The name is copied out so the log line runs outside
        // the lock.
        std::lock_guard<std::mutex> guard(s_status_lock);
        snprintf(st->name, sizeof(st->name), "%s%d", CONFIGMGR_PRODUCT_WORD, (int)c->sourceid);
        uint16_t sid = (uint16_t)c->sourceid;
        // The last two MAC bytes are sourceid's 16-bit pattern, high byte first: 258 gives "01:02"
        // and -1 gives "ff:ff".
        snprintf(st->mac, sizeof(st->mac), "%s%02x:%02x", "ff:ff:ff:ff:", (sid >> 8) & 0xff, sid & 0xff);
        memcpy(name, st->name, sizeof(name));
    }
    KLOG_INFO("name :%s\n", name);
}

// Must run before the UDP thread starts, since most fields here are written without locks. The
// steps are ordered: the file's address and sourceid are read before c_serverip, the name and the
// MAC text are made from them.
int configmgr_init(void)
{
    terminal_config *c = &s_config;
    terminal_status *st = &c->status;
    const char *file = s_config_file;

    // 1. work state, gateway, data port
    st->workstate = 0;
    c->gateway[0] = '\0';
    c->dataport = CONFIGMGR_DATAPORT;
    // 2. status block
    __atomic_store_n(&st->terminalid, -1, __ATOMIC_RELAXED);
    st->terminaltype = TERMINALTYPE_CONSOLE;
    st->priority = 9;
    st->flag = 1;
    st->devicestate = 1;
    st->volume = 99;
    st->volume2 = 99;
    st->port = CONFIGMGR_HTTPPORT;
    st->byte108 = 2;
    st->codec = 1;
    // 3. identity, ports, administrator
    configmgr_copy_text(c->user, sizeof(c->user), "user");
    memset(c->playkey, 0, sizeof(c->playkey));
    c->param2 = 5;
    c->ctrlport = CONFIGMGR_CTRLPORT;
    c->httpport = CONFIGMGR_HTTPPORT;
    configmgr_copy_text(c->adminuser, sizeof(c->adminuser), "useradmin");
    configmgr_copy_text(c->adminpassword, sizeof(c->adminpassword), configmgr_default_adminpassword());
    configmgr_copy_text(c->dhcparg, sizeof(c->dhcparg), "2");
    c->param1 = 5;
    // 4.
    printf("make defaulte config:%s terminal ctrlport:%d, httpport:%d\n", "/home/etc/", c->ctrlport,
           CONFIGMGR_HTTPPORT);
    // 5. server address
    configmgr_copy_text(c->serverip, sizeof(c->serverip), CONFIGMGR_DEFAULT_SERVERIP);
    // The built-in address is written first, so profilerw_read_string can only replace it.
    profilerw_read_string(CONFIGMGR_SECTION, "ipaddr", c->serverip, sizeof(c->serverip), file);
    // 6. console identity
    c->sourceid = (int16_t)profilerw_read_int(CONFIGMGR_SECTION, "sourceid", 0, file);
    // 7. address, name, MAC text
    {
        std::lock_guard<std::mutex> guard(s_settings_lock);
        // c_serverip, the text every send uses, takes the record's address cut to 31 characters.
        configmgr_copy_text(c_serverip, sizeof(c_serverip), c->serverip);
    }
    KLOG_INFO("c_serverip:%s\n", c_serverip);
    configmgr_make_identity();
    // Our own settings: the log folder and the local bind address.
    char text[512] = "";
    // The log folder changes only when the key reads back non-empty (a result above 0).
    if (profilerw_read_string(CONFIGMGR_SECTION, "logdir", text, sizeof(text), file) > 0)
        log_set_folder(text);
    int logsize = profilerw_read_int(CONFIGMGR_SECTION, "logsize", 0, file);
    // logsize is in kilobytes, so 512 gives a limit of 524288 bytes. Zero or a negative value
    // leaves the current limit.
    if (logsize > 0)
        log_set_limit((long)logsize * 1024);
    char bind[32] = "";
    // The file's bindaddr is applied first and the environment variable after, so a valid
    // environment value wins. An invalid value is reported on stderr and keeps the earlier
    // address.
    if (profilerw_read_string(CONFIGMGR_SECTION, "bindaddr", bind, sizeof(bind), file) > 0 &&
        configmgr_set_bindaddr(bind) < 0)
        fprintf(stderr, "config.ini: bindaddr %s is not an IPv4 address, ignored\n", bind);
    const char *envbind = getenv(CONFIGMGR_BINDADDR_ENV);
    if (envbind != nullptr && envbind[0] != '\0' && configmgr_set_bindaddr(envbind) < 0)
        fprintf(stderr, "%s: %s is not an IPv4 address, ignored\n", CONFIGMGR_BINDADDR_ENV, envbind);
    // 8. debug switch, volume, control port
    __atomic_store_n(&c->debug, (int16_t)profilerw_read_int(CONFIGMGR_SECTION, "debug", 0, file),
                     __ATOMIC_RELAXED);
    // A missing "volume" key reads as 0 and replaces the 99 set above. The value keeps only its
    // low byte.
    st->volume = (uint8_t)profilerw_read_int(CONFIGMGR_SECTION, "volume", 0, file);
    // Without a "port" key the control port stays CONFIGMGR_CTRLPORT.
    c->ctrlport = profilerw_read_int(CONFIGMGR_SECTION, "port", CONFIGMGR_CTRLPORT, file);
    // 9. version
    configmgr_version_text(st->version, sizeof(st->version));
    KLOG_INFO("ip:%s:,port:%d,mac:%s version:%s\n", c->serverip, c->ctrlport, st->mac, st->version);
    return 0;
}

terminal_config *configmgr_get_config(void)
{
    return &s_config;
}

terminal_status *configmgr_get_status(void)
{
    return &s_config.status;
}

const char *configmgr_get_serverip(void)
{
    return c_serverip;
}

void configmgr_copy_serverip(char *buf, size_t size)
{
    // The copy is taken under the settings lock so a concurrent configmgr_set_serverip cannot hand
    // out half-replaced text.
    std::lock_guard<std::mutex> guard(s_settings_lock);
    configmgr_copy_text(buf, size, c_serverip);
}

int configmgr_set_serverip(const char *ip)
{
    if (ip == nullptr)
        return -1;
    char copy[sizeof(c_serverip)];
    {
        std::lock_guard<std::mutex> guard(s_settings_lock);
        // The new address is cut to 31 characters, and a local copy is taken under the lock so the
        // log line runs without it.
        configmgr_copy_text(c_serverip, sizeof(c_serverip), ip);
        memcpy(copy, c_serverip, sizeof(copy));
    }
    KLOG_INFO("c_serverip:%s\n", copy);
    return 0;
}

int configmgr_set_login(const char *serverip, int sourceid)
{
    if (serverip == nullptr)
        return -1;
    // Both the record's serverip and c_serverip are replaced. sourceid keeps its low 16 bits, and
    // the name and MAC text are rebuilt from it.
    configmgr_copy_text(s_config.serverip, sizeof(s_config.serverip), serverip);
    configmgr_set_serverip(serverip);
    s_config.sourceid = (int16_t)sourceid;
    configmgr_make_identity();
    return 0;
}

int configmgr_get_ctrlport(void) { return s_config.ctrlport; }
int configmgr_get_dataport(void) { return s_config.dataport; }
// These are relaxed loads of single fields, with no ordering against other fields of the record.
int configmgr_get_priority(void) { return __atomic_load_n(&s_config.status.priority, __ATOMIC_RELAXED); }
int configmgr_get_volume(void) { return __atomic_load_n(&s_config.status.volume, __ATOMIC_RELAXED); }
int configmgr_get_volume2(void) { return __atomic_load_n(&s_config.status.volume2, __ATOMIC_RELAXED); }

int32_t configmgr_get_terminalid(void)
{
    return __atomic_load_n(&s_config.status.terminalid, __ATOMIC_RELAXED);
}

int configmgr_set_terminalid(int32_t id)
{
    // The store is made under the status lock so a whole-block copy never sees terminalid change
    // halfway.
    std::lock_guard<std::mutex> guard(s_status_lock);
    __atomic_store_n(&s_config.status.terminalid, id, __ATOMIC_RELAXED);
    return 0;
}

int32_t configmgr_get_port2(void)
{
    return __atomic_load_n(&s_config.status.port2, __ATOMIC_RELAXED);
}

int32_t configmgr_get_httpport(void)
{
    return __atomic_load_n(&s_config.httpport, __ATOMIC_RELAXED);
}

void configmgr_copy_status(int workstate, int32_t port, terminal_status *out)
{
    std::lock_guard<std::mutex> guard(s_status_lock);
    // A negative argument leaves its field as it is; workstate keeps only the low byte.
    if (workstate >= 0)
        __atomic_store_n(&s_config.status.workstate, (uint8_t)workstate, __ATOMIC_RELAXED);
    if (port >= 0)
        __atomic_store_n(&s_config.status.port, port, __ATOMIC_RELAXED);
    if (out != nullptr)
        memcpy(out, &s_config.status, sizeof(*out));
}

int configmgr_get_heartmiss(void)
{
    return __atomic_load_n(&s_config.heartmiss, __ATOMIC_RELAXED);
}

int configmgr_update_heart(int32_t id, const terminal_status *reply)
{
    if (reply == nullptr)
        return -1;
    int32_t port, port2;
    // memcpy reads the two fields at their offsets without assuming reply is aligned for int32_t.
    // The reply's port field becomes httpport.
    memcpy(&port, reinterpret_cast<const uint8_t *>(reply) + offsetof(terminal_status, port), sizeof(port));
    memcpy(&port2, reinterpret_cast<const uint8_t *>(reply) + offsetof(terminal_status, port2), sizeof(port2));
    std::lock_guard<std::mutex> guard(s_status_lock);
    __atomic_store_n(&s_config.httpport, port, __ATOMIC_RELAXED);
    __atomic_store_n(&s_config.status.port2, port2, __ATOMIC_RELAXED);
    __atomic_store_n(&s_config.status.terminalid, id, __ATOMIC_RELAXED);
    return 0;
}

int32_t configmgr_next_sequence(void)
{
    // Unsigned arithmetic: the counter wraps from 0x7fffffff on without overflow.
    uint32_t *seq = reinterpret_cast<uint32_t *>(&s_config.sendseq);
    // fetch_add returns the value before the increment, so the first call on the zero-initialised
    // record returns 0. After 0x7fffffff the unsigned counter goes on to 0x80000000, which is
    // returned as a negative int32_t.
    return (int32_t)__atomic_fetch_add(seq, 1u, __ATOMIC_RELAXED);
}

int configmgr_check_sequence(int32_t seq)
{
    // Only the UDP thread receives; lastseq is still stored atomically for readers.
    uint32_t *last = reinterpret_cast<uint32_t *>(&s_config.lastseq);
    // expected is lastseq + 1 and is stored before the comparison, so in-order packets just
    // advance lastseq. On a gap, lastseq is set to seq. Example: lastseq 10 and seq 15 give a
    // warning and lastseq 15, and the next packet is expected to be 16.
    uint32_t expected = __atomic_load_n(last, __ATOMIC_RELAXED) + 1u;
    __atomic_store_n(last, expected, __ATOMIC_RELAXED);
    if ((uint32_t)seq != expected) {
        long left_out;
        // The budget decides whether this warning fits the per-second limit and gives the count
        // left out earlier, which is logged first.
        bool logged = log_budget_take(&s_gap_warnings, &left_out);
        if (left_out > 0)
            KLOG_WARN("%ld more sequence gaps not logged\n", left_out);
        if (logged)
            KLOG_WARN("recv:%d,terminal:%d\n", (int32_t)expected, seq);
        __atomic_store_n(last, (uint32_t)seq, __ATOMIC_RELAXED);
        __atomic_fetch_add(&s_config.seqgaps, 1, __ATOMIC_RELAXED);
        return -1;
    }
    return 0;
}

void configmgr_sequence_tick(void)
{
    // Called periodically, so left-out counts are reported even when no further gap arrives.
    long left_out = log_budget_left_out(&s_gap_warnings);
    if (left_out > 0)
        KLOG_WARN("%ld more sequence gaps not logged\n", left_out);
}

int configmgr_get_heartstate(void)
{
    // Fewer than 4 misses report 2; 4 or more report 1.
    return configmgr_get_heartmiss() < 4 ? 2 : 1;
}

int configmgr_reset_heartmiss(void)
{
    __atomic_store_n(&s_config.heartmiss, (uint8_t)0, __ATOMIC_RELAXED);
    return 0;
}

int configmgr_check_config(void)
{
    // The counter is incremented first. Misses 1 to 4 only return -1; from the fifth on, the work
    // state may be reset and the terminal id is cleared.
    uint8_t miss = __atomic_add_fetch(&s_config.heartmiss, (uint8_t)1, __ATOMIC_RELAXED);
    if (miss <= 4)
        return -1;
    int ws = playerctrl_get_workstate();
    // Work states 0, 7, 8 and 27 are left unchanged; any other is set to 0.
    if (ws != 0 && ws != 7 && ws != 8 && ws != 27)
        playerctrl_set_workstate("configmgr_check_config", 0);
    configmgr_set_terminalid(-1);
    return -1;
}

// Stores a volume of the status record; above 100 is refused.
static int configmgr_store_volume(uint8_t *field, int volume)
{
    // A value above 100 returns -1 and nothing is stored.
    if (volume > 100) {
        KLOG_ERROR("volume :%d is biger than max\n", volume);
        return -1;
    }
    std::lock_guard<std::mutex> guard(s_status_lock);
    __atomic_store_n(field, (uint8_t)volume, __ATOMIC_RELAXED);
    return 0;
}

int configmgr_set_volume(int volume)
{
    return configmgr_store_volume(&s_config.status.volume, volume);
}

int configmgr_set_volume2(int volume)
{
    return configmgr_store_volume(&s_config.status.volume2, volume);
}

int configmgr_set_default_volume(int volume)
{
    // Unlike configmgr_set_volume there is no upper bound: 300 is stored as 44 (300 & 0xff).
    std::lock_guard<std::mutex> guard(s_status_lock);
    __atomic_store_n(&s_config.status.volume, (uint8_t)volume, __ATOMIC_RELAXED);
    return 0;
}

int configmgr_set_priority(int priority)
{
    std::lock_guard<std::mutex> guard(s_status_lock);
    __atomic_store_n(&s_config.status.priority, (uint8_t)priority, __ATOMIC_RELAXED);
    return 0;
}

int configmgr_set_name(const char *name)
{
    if (name == nullptr)
        return -1;
    std::lock_guard<std::mutex> guard(s_status_lock);
    configmgr_copy_text(s_config.status.name, sizeof(s_config.status.name), name);
    return 0;
}

int configmgr_set_flag(uint8_t flag)
{
    std::lock_guard<std::mutex> guard(s_status_lock);
    __atomic_store_n(&s_config.status.flag, flag, __ATOMIC_RELAXED);
    return 0;
}

int configmgr_set_devicestate(uint8_t state)
{
    {
        std::lock_guard<std::mutex> guard(s_status_lock);
        __atomic_store_n(&s_config.status.devicestate, state, __ATOMIC_RELAXED);
    }
    // The work state follows the device state: enabled gives 0 and disabled gives 14. It is set
    // after the status lock is released.
    playerctrl_set_workstate("configmgr_set_devicestate", state ? 0 : 14);
    return 0;
}

int configmgr_check_devicestate(void)
{
    // The same mapping is applied again from the stored devicestate, which is read without the
    // lock and not changed.
    playerctrl_set_workstate("configmgr_check_devicestate", s_config.status.devicestate ? 0 : 14);
    return 0;
}

int configmgr_set_mac(uint32_t n)
{
    // The four bytes of n follow the "56:43" prefix, low byte first: 0x0A0B0C0D gives
    // "56:43:0d:0c:0b:0a". The network script is then rewritten from the whole record.
    snprintf(s_config.mac, sizeof(s_config.mac), "%s:%02x:%02x:%02x:%02x", "56:43", n & 0xff, (n >> 8) & 0xff,
             (n >> 16) & 0xff, (n >> 24) & 0xff);
    netmgr_write_script(&s_config);
    return 0;
}

int configmgr_set_playkey(const char *key)
{
    if (key == nullptr)
        return -1;
    configmgr_copy_text(s_config.playkey, sizeof(s_config.playkey), key);
    KLOG_INFO("a new play-key password was stored\n");
    return 0;
}

int configmgr_check_playkey(const char *key)
{
    if (key == nullptr)
        return -1;
    // The comparison stops after the 32-byte field size. Equal text up to a shared NUL, or 32
    // equal bytes, returns 0.
    return strncmp(key, s_config.playkey, sizeof(s_config.playkey)) == 0 ? 0 : -1;
}

int configmgr_set_encode_input(startplay *sp)
{
    if (sp == nullptr)
        return -1;
    configmgr_copy_text(sp->name, sizeof(sp->name), "1");
    KLOG_INFO("encode input:%s\n", sp->name);
    return 0;
}

int configmgr_build_output(startplay *sp)
{
    if (sp == nullptr)
        return -1;
    // A locked copy of the server address is taken because this may run away from the start-up
    // thread.
    char server[sizeof(c_serverip)];
    configmgr_copy_serverip(server, sizeof(server));
    // Tasktypes 21 and 22 get a UDP URL to the server on the data port. Tasktype 24 gets a local
    // MP3 file name built from the local time, from year down to second. Any other gets an HTTP
    // feed URL.
    if (sp->tasktype == 21 || sp->tasktype == 22) {
        snprintf(sp->filename, sizeof(sp->filename), "udp://%s:%d/rtp.ymh?localport=%d", server,
                 CONFIGMGR_DATAPORT, CONFIGMGR_DATAPORT);
    } else if (sp->tasktype == 24) {
        time_t now = time(nullptr);
        struct tm tmv;
        localtime_r(&now, &tmv);
        snprintf(sp->filename, sizeof(sp->filename), "%sr%04d%02d%02d%02d%02d%02d.mp3", "/home/media/",
                 tmv.tm_year + 1900, tmv.tm_mon + 1, tmv.tm_mday, tmv.tm_hour, tmv.tm_min, tmv.tm_sec);
    } else {
        // The feed number is the terminal id, so while unregistered the URL ends in feed-1.ffm.
        snprintf(sp->filename, sizeof(sp->filename), "http://%s:%d/feed%d.ffm", server, configmgr_get_httpport(),
                 (int)configmgr_get_terminalid());
        KLOG_INFO("here:%s, %s\n", server, sp->filename);
    }
    configmgr_set_encode_input(sp);
    // Zero channels become 2, and a zero sample rate is taken from the status block's
    // samplerateindex.
    if (sp->channels == 0)
        sp->channels = 2;
    if (sp->samplerate == 0)
        sp->samplerate = (uint16_t)avcommon_get_samplerate(s_config.status.samplerateindex);
    // The bitrate is channels times rate times 4: 2 x 16000 x 4 = 128000.
    sp->bitrate = (int32_t)sp->channels * (int32_t)sp->samplerate * 4;
    sp->codec = s_config.status.codec;
    KLOG_INFO("encode outputfile:%s, input:%s, %d,%d,%d,%d\n", sp->filename, sp->name, sp->codec, sp->samplerate,
              sp->channels, sp->bitrate);
    return 0;
}

int configmgr_save(void)
{
    return 0;
}

void configmgr_set_config_file(const char *path)
{
    // A null path restores the default file name; a path longer than 511 characters is cut.
    configmgr_copy_text(s_config_file, sizeof(s_config_file), path ? path : CONFIGMGR_CONFIG_FILE);
}

const char *configmgr_get_config_file(void)
{
    return s_config_file;
}

int configmgr_set_bindaddr(const char *ip)
{
    // The address is checked before the lock is taken, and an invalid one leaves the stored
    // address unchanged.
    if (ip == nullptr || netsock_check_ipv4(ip) < 0)
        return -1;
    std::lock_guard<std::mutex> guard(s_settings_lock);
    configmgr_copy_text(s_bindaddr, sizeof(s_bindaddr), ip);
    return 0;
}

const char *configmgr_get_bindaddr(void)
{
    // This returns the buffer itself without the lock; other threads use configmgr_copy_bindaddr.
    return s_bindaddr;
}

void configmgr_copy_bindaddr(char *buf, size_t size)
{
    std::lock_guard<std::mutex> guard(s_settings_lock);
    configmgr_copy_text(buf, size, s_bindaddr);
}

void configmgr_reset_for_test(void)
{
    // Only the settings lock is held while the record and c_serverip are cleared. The file name
    // and bind address go back to their defaults and the gap-warning budget is reset.
    std::lock_guard<std::mutex> guard(s_settings_lock);
    memset(&s_config, 0, sizeof(s_config));
    memset(c_serverip, 0, sizeof(c_serverip));
    configmgr_copy_text(s_config_file, sizeof(s_config_file), CONFIGMGR_CONFIG_FILE);
    configmgr_copy_text(s_bindaddr, sizeof(s_bindaddr), CONFIGMGR_DEFAULT_BINDADDR);
    log_budget_reset(&s_gap_warnings);
}
