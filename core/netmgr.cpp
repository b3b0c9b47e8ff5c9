// Network management. The script is built only from an own address and a
// netmask that inet_pton accepts and a MAC text of six hexadecimal pairs, is
// written to a temporary file in the script folder and renamed over the
// script once every write has succeeded (created owner-only, 0700, never
// through a link), then run through the command runner with its path as one
// shell word. The script folder is a setting (guarded by
// netmgr_lock: set at start-up or by tests, read by the UDP thread).
#include "core/netmgr.h"

#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <chrono>
#include <mutex>
#include <thread>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/log.h"
#include "core/profilerw.h"
#include "core/sysctrl.h"
#include "core/webhandle.h"
#include "platform/cmdrunner.h"

#define NETMGR_DIR_SIZE 512

// Folder of the network script (any thread, guarded by netmgr_lock); when
// no folder was set, "config.ini" key "scriptdir" or the default.
static std::mutex netmgr_lock;
static char netmgr_script_dir[NETMGR_DIR_SIZE] = NETMGR_DEFAULT_SCRIPT_DIR;
static bool netmgr_dir_set = false;
// Pause of the network set-up in milliseconds (guarded by netmgr_lock).
static int netmgr_setup_wait_ms = NETMGR_DEFAULT_SETUP_WAIT_MS;

int netmgr_set_script_dir(const char *dir)
{
    if (!dir || !dir[0] || std::strlen(dir) >= NETMGR_DIR_SIZE)
        return -1;
    std::lock_guard<std::mutex> guard(netmgr_lock);
    std::snprintf(netmgr_script_dir, sizeof netmgr_script_dir, "%s", dir);
    netmgr_dir_set = true;
    return 0;
}

char *netmgr_get_script_path(char *buf, size_t size)
{
    return netmgr_get_file_path(NETMGR_SCRIPT_NAME, buf, size);
}

char *netmgr_get_file_path(const char *name, char *buf, size_t size)
{
    std::lock_guard<std::mutex> guard(netmgr_lock);
    char dir[NETMGR_DIR_SIZE] = "";
    const char *file = configmgr_get_config_file();
    if (netmgr_dir_set || !file ||
        profilerw_read_string(CONFIGMGR_SECTION, NETMGR_SCRIPT_DIR_KEY, dir, sizeof dir, file) <= 0)
        std::snprintf(dir, sizeof dir, "%s", netmgr_script_dir);
    std::snprintf(buf, size, "%s/%s", dir, name ? name : "");
    return buf;
}

void netmgr_reset_for_test(void)
{
    std::lock_guard<std::mutex> guard(netmgr_lock);
    std::snprintf(netmgr_script_dir, sizeof netmgr_script_dir, "%s", NETMGR_DEFAULT_SCRIPT_DIR);
    netmgr_dir_set = false;
    netmgr_setup_wait_ms = NETMGR_DEFAULT_SETUP_WAIT_MS;
}

void netmgr_set_setup_wait(int ms)
{
    std::lock_guard<std::mutex> guard(netmgr_lock);
    netmgr_setup_wait_ms = ms < 0 ? 0 : ms;
}

static void netmgr_setup_pause(void)
{
    int ms;
    {
        std::lock_guard<std::mutex> guard(netmgr_lock);
        ms = netmgr_setup_wait_ms;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Copies a text field of the record (width bytes, maybe without a NUL).
static void netmgr_copy_field(char *dst, size_t dstsize, const char *src, size_t width)
{
    size_t n = strnlen(src, width);
    if (n >= dstsize)
        n = dstsize - 1;
    std::memcpy(dst, src, n);
    dst[n] = '\0';
}

static int netmgr_is_ipv4(const char *text)
{
    struct in_addr addr;
    return inet_pton(AF_INET, text, &addr) == 1;
}

// Six pairs of hexadecimal digits separated by colons.
static int netmgr_is_mac(const char *text)
{
    if (std::strlen(text) != 17)
        return 0;
    for (int i = 0; i < 17; i++) {
        if (i % 3 == 2) {
            if (text[i] != ':')
                return 0;
        } else if (!std::isxdigit((unsigned char)text[i])) {
            return 0;
        }
    }
    return 1;
}

// Opens a new temporary file next to path: created here (O_EXCL), never
// through a link, owner-only. The name goes into tmp. fd or -1.
static int netmgr_create_temp(const char *path, char *tmp, size_t size)
{
    static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    for (int attempt = 0; attempt < 16; attempt++) {
        unsigned char r[8];
        if (getrandom(r, sizeof r, 0) != (ssize_t)sizeof r)
            continue;
        char suffix[sizeof r + 1];
        for (size_t i = 0; i < sizeof r; i++)
            suffix[i] = letters[r[i] % (sizeof letters - 1)];
        suffix[sizeof r] = '\0';
        if (std::snprintf(tmp, size, "%s.%s", path, suffix) >= (int)size)
            return -1;
        int fd = open(tmp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
        if (fd >= 0)
            return fd;
        if (errno != EEXIST)
            return -1;
    }
    return -1;
}

// Writes the seven lines to a temporary file next to path, makes it
// executable by its owner only (whatever the umask) and renames it over
// path. 0 on success; -1 with nothing left behind on any failure.
static int netmgr_store_script(const char *path, const char *mac, const char *ip, const char *netmask)
{
    char tmp[NETMGR_DIR_SIZE + 48];
    int fd = netmgr_create_temp(path, tmp, sizeof tmp);
    if (fd < 0)
        return -1;
    if (fchmod(fd, 0700) != 0) {
        close(fd);
        unlink(tmp);
        return -1;
    }
    FILE *f = fdopen(fd, "w");
    if (!f) {
        close(fd);
        unlink(tmp);
        return -1;
    }
    int ok = std::fprintf(f, "#!/bin/sh\n") >= 0
        && std::fprintf(f, "/sbin/ifconfig eth0 down\n") >= 0
        && std::fprintf(f, "/sbin/ifconfig eth0 hw ether %s\n", mac) >= 0
        && std::fprintf(f, "/sbin/ifconfig eth0 %s netmask %s\n", ip, netmask) >= 0
        && std::fprintf(f, "/sbin/ifconfig eth0 up\n") >= 0
        && std::fprintf(f, "/sbin/route add -net 224.0.0.0 netmask 224.0.0.0 eth0\n") >= 0
        && std::fprintf(f, "/sbin/ifconfig lo 127.0.0.1\n") >= 0
        && std::fflush(f) == 0
        && fsync(fileno(f)) == 0;
    if (std::fclose(f) != 0)
        ok = 0;
    if (!ok || std::rename(tmp, path) != 0) {
        unlink(tmp);
        return -1;
    }
    return 0;
}

// Writes the script and runs it with run (bounded on the UDP thread, to its
// end during the set-up, whose next steps depend on it).
static int netmgr_write_and_run(terminal_config *config, int (*run)(const char *))
{
    KLOG_INFO("enter\n");
    if (!config)
        return -1;
    char ip[33], netmask[33], mac[21];
    netmgr_copy_field(ip, sizeof ip, config->ip, sizeof config->ip);
    netmgr_copy_field(netmask, sizeof netmask, config->netmask, sizeof config->netmask);
    netmgr_copy_field(mac, sizeof mac, config->mac, sizeof config->mac);

    int iplen = (int)std::strlen(ip);
    if (iplen < 8 || !netmgr_is_ipv4(ip)) {
        KLOG_ERROR("ip:%s, len:%d is error\n", ip, iplen);
        return -1;
    }
    if (!netmgr_is_ipv4(netmask)) {
        KLOG_ERROR("netmask:%s is error\n", netmask);
        return -1;
    }
    if (!netmgr_is_mac(mac)) {
        KLOG_ERROR("mac:%s is error\n", mac);
        return -1;
    }

    char path[NETMGR_DIR_SIZE + 32];
    netmgr_get_script_path(path, sizeof path);
    if (netmgr_store_script(path, mac, ip, netmask) != 0) {
        KLOG_ERROR("Make default configuration error.");
        return -1;
    }

    // The file already has its mode; the path is one word to the shell.
    char command[2 * NETMGR_DIR_SIZE + 64];
    if (sysctrl_quote_word(path, command, sizeof command) != 0) {
        KLOG_ERROR("Make default configuration error.");
        return -1;
    }
    // A refusal (no runner, too many commands running) ran nothing: -1.
    // Any status of a script that ran, or still runs, is a success.
    if (run(command) == -1)
        return -1;
    return 0;
}

int netmgr_write_script(terminal_config *config)
{
    return netmgr_write_and_run(config, sysctrl_system_bounded);
}

// Network text of an address: up to and including its third dot, then "0".
// 0 on success, -1 when the address gives none.
static int netmgr_network_of(const char *addr, char *net, size_t size)
{
    if (!addr || !netmgr_is_ipv4(addr))
        return -1;
    const char *p = addr;
    for (int dots = 0; dots < 3; p++) {
        if (*p == '\0')
            return -1;
        if (*p == '.')
            dots++;
    }
    size_t len = (size_t)(p - addr);
    if (len > 31 || len + 2 > size)
        return -1;
    std::memcpy(net, addr, len);
    net[len] = '0';
    net[len + 1] = '\0';
    return 0;
}

int netmgr_add_route(const char *serverip, const char *ownip)
{
    char servernet[40], ownnet[40];
    if (netmgr_network_of(serverip, servernet, sizeof servernet) != 0
        || netmgr_network_of(ownip, ownnet, sizeof ownnet) != 0
        || std::strcmp(servernet, ownnet) == 0)
        return 0;
    char command[128];
    std::snprintf(command, sizeof command, "route add -net %s netmask 255.255.255.0 eth0", servernet);
    cmdrunner_run(command);
    sysctrl_system("route add -net 0.0.0.0 netmask 0.0.0.0 eth0");
    KLOG_INFO("add route:%s,%s\n", ownnet, servernet);
    return 0;
}

void netmgr_random_mac(char *buf)
{
    static const char hex[] = "0123456789abcdef";
    uint32_t v = 0;
    // The system's random source: every terminal draws its own address.
    ssize_t n;
    do {
        n = getrandom(&v, sizeof v, 0);
    } while (n < 0 && errno == EINTR);
    if (n != (ssize_t)sizeof v)
        KLOG_ERROR("random mac:%s\n", std::strerror(errno));
    char digits[8];
    for (int i = 0; i < 8; i++)
        digits[i] = hex[(v >> (4 * i)) & 0xF];
    std::snprintf(buf, 18, "56:43:%c%c:%c%c:%c%c:%c%c", digits[0], digits[1], digits[2], digits[3],
                  digits[4], digits[5], digits[6], digits[7]);
}

int netmgr_init(void)
{
    return 0;
}

int netmgr_get_address(void)
{
    return -1;
}

// A host name: letters, digits, '-' and '.', not starting with '-' or '.',
// at most 253 characters.
static int netmgr_is_hostname(const char *text)
{
    size_t len = std::strlen(text);
    if (len == 0 || len > 253 || text[0] == '-' || text[0] == '.')
        return 0;
    for (const char *p = text; *p; p++) {
        if (!std::isalnum((unsigned char)*p) && *p != '-' && *p != '.')
            return 0;
    }
    return 1;
}

// Argument of the DHCP client's -s: an address or name, not an option.
static int netmgr_is_dhcparg(const char *text)
{
    if (text[0] == '-')
        return 0;
    for (const char *p = text; *p; p++) {
        if (!std::isalnum((unsigned char)*p) && *p != '-' && *p != '.' && *p != ':')
            return 0;
    }
    return 1;
}

// The first three parts are digits separated by dots ("a.b.c." ...).
static int netmgr_is_numeric_server(const char *text)
{
    const char *p = text;
    for (int part = 0; part < 3; part++) {
        if (!std::isdigit((unsigned char)*p))
            return 0;
        while (std::isdigit((unsigned char)*p))
            p++;
        if (*p != '.')
            return 0;
        p++;
    }
    return 1;
}

// The texts of the record that the set-up uses, each terminated.
struct netmgr_setup_fields {
    char mac[21];
    char ip[33];
    char netmask[33];
    char gateway[33];
    char serverip[33];
    char dhcparg[17];
    int dhcp;
};

// Checks every value before anything runs; logs the first refused one.
static int netmgr_check_setup(const netmgr_setup_fields *f)
{
    const char *what = nullptr, *value = nullptr;
    if (!netmgr_is_mac(f->mac))
        what = "mac", value = f->mac;
    else if (!f->dhcp && !netmgr_is_ipv4(f->ip))
        what = "ip", value = f->ip;
    else if (!f->dhcp && !netmgr_is_ipv4(f->netmask))
        what = "netmask", value = f->netmask;
    else if (f->dhcp && !netmgr_is_dhcparg(f->dhcparg))
        what = "dhcparg", value = f->dhcparg;
    else if (std::strlen(f->gateway) > 6 && !netmgr_is_ipv4(f->gateway))
        what = "gateway", value = f->gateway;
    else if (netmgr_is_numeric_server(f->serverip) ? !netmgr_is_ipv4(f->serverip) : !netmgr_is_hostname(f->serverip))
        what = "serverip", value = f->serverip;
    if (!what)
        return 0;
    KLOG_ERROR("%s:%s is error\n", what, value);
    return -1;
}

// The first IPv4 address of the lookup's answer (read text of n bytes out
// of at most max) into result: taken only from a line "<name> has address
// <address>" whose address parses whole. A line the read may have cut (the
// last one of a full read, without its newline) is not taken. 0, or -1 when
// the answer holds none.
static int netmgr_parse_answer(const char *info, int n, int max, char *result, size_t size)
{
    static const char marker[] = " has address ";
    const char *end = info + n;
    for (const char *line = info; line < end;) {
        const char *nl = static_cast<const char *>(std::memchr(line, '\n', (size_t)(end - line)));
        if (!nl && n >= max)
            break;
        const char *stop = nl ? nl : end;
        std::string text(line, (size_t)(stop - line));
        line = nl ? nl + 1 : end;
        size_t at = text.find(marker);
        if (at == std::string::npos || at == 0)
            continue;
        std::string addr = text.substr(at + sizeof marker - 1);
        while (!addr.empty() && std::isspace((unsigned char)addr.back()))
            addr.pop_back();
        if (addr.size() >= size || !netmgr_is_ipv4(addr.c_str()))
            continue;
        std::memcpy(result, addr.c_str(), addr.size() + 1);
        return 0;
    }
    return -1;
}

// Looks the server name up with "host" into the dnsinfo file and takes the
// first IPv4 address of its "has address" lines into result. 0, or -1 when
// there is no answer or it holds no such address.
static int netmgr_lookup_server(const char *name, char *result, size_t size)
{
    char path[NETMGR_DIR_SIZE + 32], qpath[2 * NETMGR_DIR_SIZE + 72];
    netmgr_get_file_path(NETMGR_DNSINFO_NAME, path, sizeof path);
    if (sysctrl_quote_word(path, qpath, sizeof qpath) != 0)
        return -1;
    netmgr_setup_pause();
    // An answer left from an earlier lookup must not stand in for this one.
    unlink(path);
    char command[sizeof qpath + 300];
    std::snprintf(command, sizeof command, "host %s >%s", name, qpath);
    cmdrunner_run(command);
    KLOG_INFO("cmd:%s\n", command);

    char info[513];
    int n = sysctrl_read_file(path, info, sizeof info - 1);
    if (n < 0)
        return -1;
    info[n] = '\0';
    KLOG_INFO("%s\n", info);
    if (netmgr_parse_answer(info, n, (int)sizeof info - 1, result, size) != 0)
        return -1;
    std::printf("%s\n", result);
    KLOG_INFO2("url:%s=%s\n", name, result);
    return 0;
}

int netmgr_setup(terminal_config *config)
{
    if (!config)
        return -1;
    netmgr_setup_fields f;
    netmgr_copy_field(f.mac, sizeof f.mac, config->mac, sizeof config->mac);
    netmgr_copy_field(f.ip, sizeof f.ip, config->ip, sizeof config->ip);
    netmgr_copy_field(f.netmask, sizeof f.netmask, config->netmask, sizeof config->netmask);
    netmgr_copy_field(f.gateway, sizeof f.gateway, config->gateway, sizeof config->gateway);
    netmgr_copy_field(f.serverip, sizeof f.serverip, config->serverip, sizeof config->serverip);
    netmgr_copy_field(f.dhcparg, sizeof f.dhcparg, config->dhcparg, sizeof config->dhcparg);
    f.dhcp = config->dhcp != 0;

    // A record without a MAC gets a random one, without an own address the
    // fallback; then every value is checked before the first command runs.
    char oldmac[21], oldip[33];
    std::snprintf(oldmac, sizeof oldmac, "%s", f.mac);
    std::snprintf(oldip, sizeof oldip, "%s", f.ip);
    bool newmac = std::strlen(f.mac) < 11;
    if (newmac)
        netmgr_random_mac(f.mac);
    bool newip = !f.dhcp && std::strlen(f.ip) <= 6;
    if (newip)
        std::snprintf(f.ip, sizeof f.ip, "%s", NETMGR_DEFAULT_OWNIP);
    if (netmgr_check_setup(&f) != 0)
        return -1;

    sysctrl_link_webconfig();

    KLOG_INFO(" mac addr:%s, oldmac:%s\n", oldmac, "");
    if (newmac) {
        netmgr_copy_field(config->mac, sizeof config->mac, f.mac, sizeof f.mac);
        config->changed = 1;
    }
    char command[160];
    sysctrl_system("/sbin/ifconfig eth0 down");
    std::snprintf(command, sizeof command, "/sbin/ifconfig eth0 hw ether %s", f.mac);
    sysctrl_system(command);
    sysctrl_system("/sbin/ifconfig eth0 up");
    std::printf("update mac addr:%s, oldmac:%s\n", command, "");
    netmgr_copy_field(config->status.mac, sizeof config->status.mac, f.mac, sizeof f.mac);

    if (f.dhcp) {
        if (f.dhcparg[0])
            std::snprintf(command, sizeof command, "/sbin/dhclient  %s -s %s", "eth0", f.dhcparg);
        else
            std::snprintf(command, sizeof command, "/sbin/dhclient  %s", "eth0");
        sysctrl_system(command);
        netmgr_setup_pause();
        KLOG_INFO("set dhcp ip addr\n");
    } else {
        KLOG_INFO("ip:%s,%s si diffent,%d\n", "", oldip, (int)std::strlen(oldip));
        if (newip) {
            netmgr_copy_field(config->ip, sizeof config->ip, f.ip, sizeof f.ip);
            config->changed = 1;
        }
        std::snprintf(command, sizeof command, "ifconfig %s %s netmask %s", "eth0", f.ip, f.netmask);
        sysctrl_system(command);
        std::printf("update ip addr:%s\n", command);
    }

    if (!f.ip[0]) {
        KLOG_ERROR("mac:%s,ip: %s is NULL\n", f.mac, f.ip);
        return -1;
    }
    netmgr_write_and_run(config, sysctrl_system);
    KLOG_INFO("use ip:%s,mac:%s\n", f.ip, f.mac);

    if (std::strlen(f.gateway) > 6) {
        std::snprintf(command, sizeof command, "route  add default gw %s", f.gateway);
        sysctrl_system(command);
        std::printf("use config:%s\n", command);
    } else if (!f.dhcp) {
        netmgr_add_route(f.serverip, f.ip);
    }

    char server[33];
    if (netmgr_is_numeric_server(f.serverip)) {
        std::snprintf(server, sizeof server, "%s", f.serverip);
    } else if (netmgr_lookup_server(f.serverip, server, sizeof server) != 0) {
        KLOG_ERROR("dns no parse%s\n", f.serverip);
        return 0;
    }
    if (!netmgr_is_ipv4(server)) {
        KLOG_ERROR("dns no parse%s\n", f.serverip);
        return 0;
    }
    configmgr_set_serverip(server);
    return 0;
}
