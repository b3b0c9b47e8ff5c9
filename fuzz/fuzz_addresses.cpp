// libFuzzer target: the helpers that take addresses and names from outside:
// the server-address replacement in a stream address, the address check, the
// core's server address, bind address and play key with the output names
// built from them, the route to the server's network (through a recording
// command runner), the network script's folder and the text trimmer.
// Every result must fit its buffer, nothing but digits and dots of a parsed
// address may reach a command, and a stream address pointed at the server
// names it as the host that the media library's connections take
// (av_url_split), user parts and all.
//
// Input: a selector byte, then NUL-ended texts (address, server address,
// own address, folder), then a task type.
#include "core/netmgr.h"
#include "core/playtypes.h"
#include "core/webhandle.h"
#include "encoder/avcommon.h"
#include "fuzz/fuzz_input.h"
#include "platform/cmdrunner.h"
#include "platform/netsock.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include <arpa/inet.h>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Commands may carry words, numbers and dotted addresses only.
int record_command(const char *command, void *)
{
    for (const char *p = command; *p; p++)
        if (!(isalnum((unsigned char)*p) || *p == ' ' || *p == '.' || *p == '-'))
            abort();
    return 0;
}

bool terminated(const char *buf, size_t size)
{
    return strnlen(buf, size) < size;
}

// The host, user part, port and path of an address as the media library's
// connections take them.
struct UrlParts {
    std::string proto, auth, host, path;
    int port = -1;
    bool operator==(const UrlParts &o) const
    {
        return proto == o.proto && auth == o.auth && host == o.host && path == o.path && port == o.port;
    }
};

UrlParts split_url(const std::string &url)
{
    char proto[AVCOMMON_NAME_SIZE], auth[AVCOMMON_NAME_SIZE], host[AVCOMMON_NAME_SIZE], path[AVCOMMON_NAME_SIZE];
    UrlParts u;
    av_url_split(proto, sizeof proto, auth, sizeof auth, host, sizeof host, &u.port, path, sizeof path,
                 url.c_str());
    u.proto = proto;
    u.auth = auth;
    u.host = host;
    u.path = path;
    return u;
}

void check_replace(const std::string &address, const std::string &server)
{
    char name[AVCOMMON_NAME_SIZE];
    memset(name, 'x', sizeof name);
    size_t len = address.size() < sizeof name - 1 ? address.size() : sizeof name - 1;
    memcpy(name, address.data(), len);
    name[len] = 0;
    std::string before = name;
    int r = avcommon_replace_serverip(name, server.c_str());
    if (!terminated(name, sizeof name))
        abort();
    std::string after = name;
    if (r != 0 && r != -1)
        abort();
    // A refused address is left as it was (the caller then drops it).
    if (r < 0) {
        if (after != before)
            abort();
        // Refused only for a server that is no single host, an address
        // without a host, a bracketed host, or a result that might not fit.
        const UrlParts b = split_url(before);
        if (server.find_first_of(":/?#@[]") == std::string::npos && !server.empty() && !b.host.empty() &&
            before.find('[') == std::string::npos && before.size() + server.size() < AVCOMMON_NAME_SIZE)
            abort();
        return;
    }
    // Left alone by rule: a multicast address, no server, no scheme.
    if (before.find("multicast") != std::string::npos || server.empty() ||
        before.find(':') == std::string::npos) {
        if (after != before)
            abort();
        return;
    }
    // Otherwise the host the media library's connection takes is the
    // server's, with no user part; scheme, port and path stay.
    if (server.find_first_of(":/?#@[]") != std::string::npos)
        abort();
    const UrlParts b = split_url(before), a = split_url(after);
    UrlParts want = b;
    want.auth = "";
    want.host = server;
    if (!(a == want))
        abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    cmdrunner_install(record_command, nullptr);
    configmgr_set_config_file("/nonexistent/korvane-fuzz/config.ini");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzInput in(data, size);
    uint8_t sel = in.u8();
    std::string address = in.text(300);
    std::string server = in.text(40);
    std::string own = in.text(40);
    std::string folder = in.text(300);
    int tasktype = in.u8();

    check_replace(address, server);

    // The address check agrees with the library's parser.
    in_addr a;
    if ((netsock_check_ipv4(server.c_str()) == 0) != (inet_pton(AF_INET, server.c_str(), &a) == 1))
        abort();

    // The core's server address and the output names built from it.
    configmgr_reset_for_test();
    configmgr_set_serverip(server.c_str());
    if (!terminated(configmgr_get_serverip(), 32))
        abort();
    configmgr_set_terminalid((int32_t)in.u32());
    startplay sp;
    memset(&sp, 0, sizeof sp);
    sp.tasktype = (uint8_t)tasktype;
    sp.channels = (uint8_t)(sel & 3);
    if (configmgr_build_output(&sp) != 0 || !terminated(sp.filename, sizeof sp.filename) ||
        !terminated(sp.name, sizeof sp.name))
        abort();
    // The built feed address names the server (or it was left alone, or
    // refused and so never used).
    const int built = avcommon_replace_serverip(sp.filename, configmgr_get_serverip());
    if (!terminated(sp.filename, sizeof sp.filename))
        abort();
    if (built == 0 && configmgr_get_serverip()[0] != '\0' && strchr(sp.filename, ':') &&
        !strstr(sp.filename, "multicast") && split_url(sp.filename).host != configmgr_get_serverip())
        abort();

    if (configmgr_set_bindaddr(own.c_str()) == 0 && inet_pton(AF_INET, own.c_str(), &a) != 1)
        abort();
    if (!terminated(configmgr_get_bindaddr(), 16))
        abort();
    configmgr_set_playkey(address.c_str());
    if (!terminated(configmgr_get_config()->playkey, sizeof configmgr_get_config()->playkey))
        abort();
    if (address.size() < sizeof configmgr_get_config()->playkey &&
        configmgr_check_playkey(address.c_str()) != 0)
        abort();

    netmgr_add_route(server.c_str(), own.c_str());

    char path[64 + 1];
    size_t pathsize = sel % 64 + 1;
    path[pathsize] = 'G';
    netmgr_set_script_dir(folder.c_str());
    netmgr_get_script_path(path, pathsize);
    if (!terminated(path, pathsize) || path[pathsize] != 'G')
        abort();
    netmgr_reset_for_test();

    std::string t = folder;
    avcommon_trim(&t[0]);
    size_t n = strlen(t.c_str());
    if (n && (isspace((unsigned char)t[0]) || isspace((unsigned char)t[n - 1])))
        abort();
    return 0;
}
