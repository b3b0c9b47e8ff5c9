// Configuration store of the terminal core (operations prefixed configmgr_).
//
// One static terminal_config record, zero until configmgr_init fills it from
// built-in defaults and "config.ini". The GUI thread (start-up, volume pages,
// requests) and the UDP thread (handlers, heartbeats) read and write single
// fields; the counters shared by both (sendseq, lastseq, seqgaps, heartmiss,
// terminalid) are read and written atomically.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/playtypes.h"

#define TERMINALTYPE_CONSOLE 12
#define CONFIGMGR_PRODUCT_WORD "Korvane"
#define CONFIGMGR_VERSION "V2.2.0"
#define CONFIGMGR_BUILD_DATE "Nov 18 2015"
#define CONFIGMGR_BUILD_TIME "09:45:24"
#define CONFIGMGR_DATAPORT 34835
#define CONFIGMGR_CTRLPORT 8888
#define CONFIGMGR_HTTPPORT 8090
#define CONFIGMGR_CONFIG_FILE "config.ini"
#define CONFIGMGR_SECTION "config"
// Built-in server address used when "config.ini" has no "ipaddr"; the
// console's login shows the same one.
#define CONFIGMGR_DEFAULT_SERVERIP "192.168.1.100"
// Built-in administrator password; a deployment overrides it with the
// environment variable KORVANE_ADMIN_PASSWORD.
#define CONFIGMGR_DEFAULT_ADMINPASSWORD "888888"
#define CONFIGMGR_ADMINPASSWORD_ENV "KORVANE_ADMIN_PASSWORD"
// Local address the control socket binds to: the environment variable
// KORVANE_BIND_ADDRESS, else "config.ini" key "bindaddr", else all addresses.
#define CONFIGMGR_DEFAULT_BINDADDR "0.0.0.0"
#define CONFIGMGR_BINDADDR_ENV "KORVANE_BIND_ADDRESS"
// Sequence-gap warnings logged per second; the rest are counted.
#define CONFIGMGR_GAPS_LOGGED 20

// The 156-byte status block sent with every announce and heartbeat.
struct terminal_status {
    char name[32];             // product word + sourceid (GBK text)
    char mac[20];              // "ff:ff:ff:ff:" + two bytes of sourceid
    uint8_t reserved0[2];
    uint8_t codec;             // capture codec: 1 IMA ADPCM, else MS ADPCM
    uint8_t samplerateindex;   // capture sample-rate index (0 = 16000 Hz)
    uint8_t reserved1[8];
    char version[32];          // version text
    int32_t port;              // our data port; in heart replies the server's HTTP port
    int32_t port2;             // taken from every heart reply
    int32_t terminalid;        // id assigned by the server, -1 while unregistered
    uint8_t byte108;           // role not shown (2)
    uint8_t volume;            // output volume 0..100
    uint8_t volume2;           // second volume 0..100
    uint8_t terminaltype;      // TERMINALTYPE_CONSOLE
    uint8_t reserved2;
    uint8_t devicestate;       // 1 enabled, 0 disabled
    uint8_t workstate;         // current terminal_workstate
    uint8_t priority;          // copied into every selection request
    uint8_t flag;              // set terminal subcommands 3 and 4
    uint8_t reserved3[39];
};
static_assert(sizeof(terminal_status) == 156, "terminal_status is 156 bytes");
static_assert(offsetof(terminal_status, name) == 0, "terminal_status layout");
static_assert(offsetof(terminal_status, mac) == 32, "terminal_status layout");
static_assert(offsetof(terminal_status, reserved0) == 52, "terminal_status layout");
static_assert(offsetof(terminal_status, codec) == 54, "terminal_status layout");
static_assert(offsetof(terminal_status, samplerateindex) == 55, "terminal_status layout");
static_assert(offsetof(terminal_status, reserved1) == 56, "terminal_status layout");
static_assert(offsetof(terminal_status, version) == 64, "terminal_status layout");
static_assert(offsetof(terminal_status, port) == 96, "terminal_status layout");
static_assert(offsetof(terminal_status, port2) == 100, "terminal_status layout");
static_assert(offsetof(terminal_status, terminalid) == 104, "terminal_status layout");
static_assert(offsetof(terminal_status, byte108) == 108, "terminal_status layout");
static_assert(offsetof(terminal_status, volume) == 109, "terminal_status layout");
static_assert(offsetof(terminal_status, volume2) == 110, "terminal_status layout");
static_assert(offsetof(terminal_status, terminaltype) == 111, "terminal_status layout");
static_assert(offsetof(terminal_status, reserved2) == 112, "terminal_status layout");
static_assert(offsetof(terminal_status, devicestate) == 113, "terminal_status layout");
static_assert(offsetof(terminal_status, workstate) == 114, "terminal_status layout");
static_assert(offsetof(terminal_status, priority) == 115, "terminal_status layout");
static_assert(offsetof(terminal_status, flag) == 116, "terminal_status layout");
static_assert(offsetof(terminal_status, reserved3) == 117, "terminal_status layout");

// The 604-byte configuration record (also the layout of the terminal's
// binary configuration file).
struct terminal_config {
    char ip[32];               // own IPv4 address text
    char gateway[32];          // default gateway text
    char mac[20];              // MAC text given to the network interface
    int32_t dataport;          // data port
    terminal_status status;    // status block, bytes 88..243
    char serverip[32];         // server address text
    char user[32];             // user name
    char playkey[32];          // play-key password
    int32_t ctrlport;          // control port (own and the server's)
    int32_t httpport;          // HTTP port of the server's live feed
    int32_t param1;
    int32_t param2;
    char netmask[32];          // netmask text
    uint8_t reserved0[2];
    uint8_t heartmiss;         // heartbeat-miss counter
    uint8_t reserved1[5];
    int32_t seqgaps;           // gaps seen in received sequence numbers
    int32_t lastseq;           // sequence number of the last valid packet received
    int32_t sendseq;           // sequence number of the next packet sent
    int32_t param3;
    int32_t param4;
    int32_t param5;
    int32_t param6;
    int32_t param7;
    int32_t param8;
    char adminuser[32];        // administrator user name
    char adminpassword[64];    // administrator password
    uint8_t dhcp;              // nonzero: address by DHCP
    uint8_t reserved2[3];
    char dhcparg[16];          // -s argument of the DHCP client
    char httplink[48];
    int16_t sourceid;          // console identity number
    int16_t debug;             // debug switch of the log writer
    int32_t changed;           // set when the version or MAC text is replaced
};
static_assert(sizeof(terminal_config) == 604, "terminal_config is 604 bytes");
static_assert(offsetof(terminal_config, ip) == 0, "terminal_config layout");
static_assert(offsetof(terminal_config, gateway) == 32, "terminal_config layout");
static_assert(offsetof(terminal_config, mac) == 64, "terminal_config layout");
static_assert(offsetof(terminal_config, dataport) == 84, "terminal_config layout");
static_assert(offsetof(terminal_config, status) == 88, "terminal_config layout");
static_assert(offsetof(terminal_config, serverip) == 244, "terminal_config layout");
static_assert(offsetof(terminal_config, user) == 276, "terminal_config layout");
static_assert(offsetof(terminal_config, playkey) == 308, "terminal_config layout");
static_assert(offsetof(terminal_config, ctrlport) == 340, "terminal_config layout");
static_assert(offsetof(terminal_config, httpport) == 344, "terminal_config layout");
static_assert(offsetof(terminal_config, param1) == 348, "terminal_config layout");
static_assert(offsetof(terminal_config, param2) == 352, "terminal_config layout");
static_assert(offsetof(terminal_config, netmask) == 356, "terminal_config layout");
static_assert(offsetof(terminal_config, reserved0) == 388, "terminal_config layout");
static_assert(offsetof(terminal_config, heartmiss) == 390, "terminal_config layout");
static_assert(offsetof(terminal_config, reserved1) == 391, "terminal_config layout");
static_assert(offsetof(terminal_config, seqgaps) == 396, "terminal_config layout");
static_assert(offsetof(terminal_config, lastseq) == 400, "terminal_config layout");
static_assert(offsetof(terminal_config, sendseq) == 404, "terminal_config layout");
static_assert(offsetof(terminal_config, param3) == 408, "terminal_config layout");
static_assert(offsetof(terminal_config, param7) == 424, "terminal_config layout");
static_assert(offsetof(terminal_config, param8) == 428, "terminal_config layout");
static_assert(offsetof(terminal_config, adminuser) == 432, "terminal_config layout");
static_assert(offsetof(terminal_config, adminpassword) == 464, "terminal_config layout");
static_assert(offsetof(terminal_config, dhcp) == 528, "terminal_config layout");
static_assert(offsetof(terminal_config, reserved2) == 529, "terminal_config layout");
static_assert(offsetof(terminal_config, dhcparg) == 532, "terminal_config layout");
static_assert(offsetof(terminal_config, httplink) == 548, "terminal_config layout");
static_assert(offsetof(terminal_config, sourceid) == 596, "terminal_config layout");
static_assert(offsetof(terminal_config, debug) == 598, "terminal_config layout");
static_assert(offsetof(terminal_config, changed) == 600, "terminal_config layout");

// Start-up: defaults, then "config.ini". Returns 0.
int configmgr_init(void);

terminal_config *configmgr_get_config(void);
terminal_status *configmgr_get_status(void);

// The server address every packet goes to (32-byte text). The pointer is
// for the start-up thread; any other thread takes a copy made under the
// settings lock with configmgr_copy_serverip.
const char *configmgr_get_serverip(void);
void configmgr_copy_serverip(char *buf, size_t size);
int configmgr_set_serverip(const char *ip);
// The console's login, after configmgr_init and before the UDP thread
// starts: the server address (record and c_serverip) and the console number
// with the name and MAC text made from it, in place of config.ini's.
int configmgr_set_login(const char *serverip, int sourceid);

int configmgr_get_ctrlport(void);
int configmgr_get_dataport(void);
int configmgr_get_priority(void);
int configmgr_get_volume(void);
int configmgr_get_volume2(void);
int32_t configmgr_get_terminalid(void);
int configmgr_set_terminalid(int32_t id);
int32_t configmgr_get_port2(void);
int32_t configmgr_get_httpport(void);
// Stamps the status block's workstate and port (as announce and heartbeats
// do; a negative value leaves its field) and copies the block whole into out
// (may be null), both under the status lock.
void configmgr_copy_status(int workstate, int32_t port, terminal_status *out);
int configmgr_get_heartmiss(void);

// Applies a heart reply: httpport, port2 and the assigned terminal id.
int configmgr_update_heart(int32_t id, const terminal_status *reply);

// Returns sendseq and advances it (unsigned 32-bit wrap).
int32_t configmgr_next_sequence(void);
// Sequence check of a packet received from the server; returns 0 in order,
// -1 on a gap. Every gap is counted in seqgaps; the warnings are logged at
// most CONFIGMGR_GAPS_LOGGED a second, the rest counted.
int configmgr_check_sequence(int32_t seq);
// Logs the count of gap warnings left out, once their second is over.
void configmgr_sequence_tick(void);

int configmgr_get_heartstate(void);
int configmgr_reset_heartmiss(void);
// Counts a missed heartbeat; after more than 4 falls back to unregistered.
int configmgr_check_config(void);

int configmgr_set_volume(int volume);
int configmgr_set_volume2(int volume);
// The config-terminal command's fields of the status block: the volume and
// the priority keep the low byte of the value (no range check), the name is
// cut to its field. Each is written under the status lock.
int configmgr_set_default_volume(int volume);
int configmgr_set_priority(int priority);
int configmgr_set_name(const char *name);
int configmgr_set_flag(uint8_t flag);
int configmgr_set_devicestate(uint8_t state);
int configmgr_check_devicestate(void);
int configmgr_set_mac(uint32_t n);
int configmgr_set_playkey(const char *key);
int configmgr_check_playkey(const char *key);

int configmgr_set_encode_input(startplay *sp);
int configmgr_build_output(startplay *sp);
int configmgr_save(void);

// Settings outside the record.
// The settings file configmgr_init reads (default "config.ini").
void configmgr_set_config_file(const char *path);
const char *configmgr_get_config_file(void);
// Local IPv4 address the control socket binds to; -1 for an invalid address.
int configmgr_set_bindaddr(const char *ip);
const char *configmgr_get_bindaddr(void);
void configmgr_copy_bindaddr(char *buf, size_t size);

// Tests only: back to the zeroed record and the default settings.
void configmgr_reset_for_test(void);
