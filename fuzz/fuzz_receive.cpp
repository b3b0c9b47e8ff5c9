// Fuzz target: raw datagrams through the whole receive path (validity,
// sequence and peer checks, both command tables, every handler) with the
// real work-state machine and configuration store. The command runner
// records instead of running, the network script goes to a temporary
// folder, the encoder is a stand-in, and the display-list store is a model
// of the console's that checks every chunk it is handed.
//
// Input: byte 0 chooses the sender (the configured server, the server's
// address at another port, or another address); the rest is the datagram.
// After every input the invariants are checked and a violation aborts.
#include <arpa/inet.h>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/log.h"
#include "core/netmgr.h"
#include "core/playerctrl.h"
#include "core/servercmd.h"
#include "core/targetcmd.h"
#include "core/udpclient.h"
#include "core/webhandle.h"
#include "platform/cmdrunner.h"

namespace {

int g_port;                        // the control port of the configured server
std::atomic<long> g_commands{0};   // commands the runner was handed (runner threads)
char g_dir[64];

// Restart and speech commands run on threads of the command runner; the
// runner only counts them.
int record_command(const char *command, void *ctx)
{
    if (!command)
        abort();
    g_commands++;
    return 0;
}

int fake_encode_start(startplay *desc)
{
    if (strnlen(desc->filename, sizeof desc->filename) == sizeof desc->filename ||
        strnlen(desc->name, sizeof desc->name) == sizeof desc->name)
        abort();
    return desc->tasktype % 2 ? 0 : -1;
}

int fake_encode_stop(void) { return 0; }

// The console store's rules, with its rows kept here.
struct Row {
    char name[65];
    int8_t flag;
    int32_t id;
};
Row *g_rows[11];
int g_total[11];
int g_alloc[11];   // rows allocated per list

int store_chunk(const displaylist_data *chunk)
{
    if (chunk->total < 0 || chunk->total > 1024 || chunk->type > 10 || chunk->offset < 0 ||
        chunk->offset > chunk->total || chunk->count < 0 || chunk->count > 31)
        return 0;
    int t = chunk->type;
    if (!g_rows[t] || g_total[t] < chunk->total) {
        free(g_rows[t]);
        g_rows[t] = static_cast<Row *>(calloc((size_t)chunk->total + 1, sizeof(Row)));
        g_alloc[t] = chunk->total + 1;
    }
    g_total[t] = chunk->total;
    for (int i = 0; i < chunk->count && chunk->offset + i < chunk->total; i++) {
        Row &r = g_rows[t][chunk->offset + i];
        size_t n = strnlen(chunk->items[i].name, sizeof chunk->items[i].name);
        memcpy(r.name, chunk->items[i].name, n);
        r.name[n] = '\0';
        r.flag = (int8_t)chunk->items[i].flag;
        r.id = chunk->items[i].id;
    }
    if (chunk->offset + chunk->count <= chunk->total)
        g_rows[t][chunk->offset + chunk->count].name[0] = '\0';
    return 1;
}

void remove_dir(void)
{
    std::error_code ec;
    std::filesystem::remove_all(g_dir, ec);
}

int free_port(void)
{
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr *>(&a), &len);
    close(s);
    return ntohs(a.sin_port);
}

// Fields that no command of the server may change.
struct Fixed {
    char gateway[32], user[32], netmask[32], adminuser[32], adminpassword[64], dhcparg[16], httplink[48];
    int32_t param1, param2, param3, param8;
    int16_t sourceid, debug;
    uint8_t dhcp;
    char version[32], statusmac[20];
    uint8_t codec, samplerateindex, terminaltype, volume2;
    char serverip[32];
};

Fixed snapshot(void)
{
    const terminal_config *c = configmgr_get_config();
    Fixed f;
    memset(&f, 0, sizeof f);
    memcpy(f.gateway, c->gateway, 32);
    memcpy(f.user, c->user, 32);
    memcpy(f.netmask, c->netmask, 32);
    memcpy(f.adminuser, c->adminuser, 32);
    memcpy(f.adminpassword, c->adminpassword, 64);
    memcpy(f.dhcparg, c->dhcparg, 16);
    memcpy(f.httplink, c->httplink, 48);
    f.param1 = c->param1;
    f.param2 = c->param2;
    f.param3 = c->param3;
    f.param8 = c->param8;
    f.sourceid = c->sourceid;
    f.debug = c->debug;
    f.dhcp = c->dhcp;
    memcpy(f.version, c->status.version, 32);
    memcpy(f.statusmac, c->status.mac, 20);
    f.codec = c->status.codec;
    f.samplerateindex = c->status.samplerateindex;
    f.terminaltype = c->status.terminaltype;
    f.volume2 = c->status.volume2;
    snprintf(f.serverip, sizeof f.serverip, "%s", configmgr_get_serverip());
    return f;
}

void check_invariants(const Fixed &before)
{
    Fixed after = snapshot();
    if (memcmp(&before, &after, sizeof before) != 0)
        abort();
    const terminal_config *c = configmgr_get_config();
    if (strnlen(c->ip, 32) == 32 || strnlen(c->mac, 20) == 20 || strnlen(c->serverip, 32) == 32 ||
        strnlen(c->playkey, 32) == 32 || strnlen(c->status.name, 32) == 32)
        abort();
    for (int t = 0; t <= 10; t++) {
        if (!g_rows[t])
            continue;
        bool ended = false;
        if (g_alloc[t] < g_total[t] + 1)
            abort();
        for (int i = 0; i < g_alloc[t]; i++) {
            if (strnlen(g_rows[t][i].name, sizeof g_rows[t][i].name) == sizeof g_rows[t][i].name)
                abort();
            if (g_rows[t][i].name[0] == '\0') {
                ended = true;
                break;
            }
        }
        if (!ended)
            abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    snprintf(g_dir, sizeof g_dir, "/tmp/korvane_fuzz_receive_XXXXXX");
    if (!mkdtemp(g_dir))
        abort();
    atexit(remove_dir);
    std::string etc = std::string(g_dir) + "/etc";
    mkdir(etc.c_str(), 0700);
    g_port = free_port();
    std::string ini = std::string(g_dir) + "/config.ini";
    FILE *f = fopen(ini.c_str(), "w");
    if (!f)
        abort();
    fprintf(f, "[config]\nipaddr=127.0.0.2\nport=%d\nbindaddr=127.0.0.1\ndebug=0\nvolume=50\n", g_port);
    fclose(f);
    configmgr_set_config_file(ini.c_str());
    configmgr_init();
    // A plausible own address and netmask, so that MAC commands write scripts.
    terminal_config *c = configmgr_get_config();
    snprintf(c->ip, sizeof c->ip, "10.0.0.5");
    snprintf(c->netmask, sizeof c->netmask, "255.255.255.0");
    if (udpclient_open(0) < 0)
        abort();
    cmdrunner_install(record_command, nullptr);
    netmgr_set_script_dir(etc.c_str());
    playerctrl_set_encoder_for_test(fake_encode_start, fake_encode_stop);
    servercmd_set_displaylist_handler(store_chunk);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    int sender = data[0] % 4;
    const char *ip = sender == 3 ? "127.0.0.3" : "127.0.0.2";
    int port = sender == 2 ? g_port + 1 : g_port;
    Fixed before = snapshot();
    long commands = g_commands.load();
    const terminal_config *c = configmgr_get_config();
    int32_t lastseq = c->lastseq, seqgaps = c->seqgaps;
    int n = size - 1 > 4096 ? 4096 : (int)(size - 1);
    int r = udpclient_handle_datagram(data + 1, n, ip, port);
    // Every command this input started has ended before anything is checked
    // and before the next input (a recording runner ends at once).
    if (cmdrunner_wait_idle(60000) != 0)
        abort();
    if (sender >= 2 && (r != -1 && n > 16))
        abort();
    if (sender >= 2 && g_commands.load() != commands)
        abort();
    // A refused or ignored datagram leaves the sequence check alone.
    if ((r == -1 || n <= 16) && (c->lastseq != lastseq || c->seqgaps != seqgaps))
        abort();
    check_invariants(before);
    return 0;
}
