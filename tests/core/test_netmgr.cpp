// Network script: written only from an address, netmask and MAC that parse
// as such, through a temporary file renamed into place, then made executable
// and run through the command runner. Routes and the random MAC text.
#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <sys/stat.h>

#include <cstdlib>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <dirent.h>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "core/log.h"
#include "core/netmgr.h"
#include "core/webhandle.h"
#include "platform/cmdrunner.h"
#include "support/core_fixture.h"

namespace {

using Recorder = corefixture::CommandRecorder;
using corefixture::read_file;
using corefixture::shell_words;

// Gathers the names in a folder, leaving out "." and "..". A folder that cannot be opened gives an
// empty list. readdir order is unspecified, so callers compare only a single name or a count.
std::vector<std::string> list_dir(const std::string &dir)
{
    std::vector<std::string> names;
    DIR *d = opendir(dir.c_str());
    if (!d)
        return names;
    while (dirent *e = readdir(d)) {
        if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, ".."))
            names.push_back(e->d_name);
    }
    closedir(d);
    return names;
}

class NetmgrTest : public corefixture::LogTest {
protected:
    // The script folder is set before it exists, and that succeeds. The recorder replaces the real
    // command runner, so commands are only recorded.
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(start_log("netmgr"));
        ASSERT_EQ(netmgr_set_script_dir((dir_ + "/etc").c_str()), 0);
        ASSERT_TRUE(std::filesystem::create_directory(dir_ + "/etc"));
        script_ = dir_ + "/etc/networking";
        cmdrunner_install(Recorder::run, &rec_);
    }
    void TearDown() override
    {
        // The recorder is a member of the fixture, so it is uninstalled before the rest of the
        // teardown.
        cmdrunner_install(nullptr, nullptr);
        netmgr_reset_for_test();
        corefixture::LogTest::TearDown();
    }
    void set_fields(const char *ip, const char *netmask, const char *mac)
    {
        terminal_config *c = configmgr_get_config();
        // snprintf cuts each value to the field's width and always ends it with a zero byte.
        std::snprintf(c->ip, sizeof c->ip, "%s", ip);
        std::snprintf(c->netmask, sizeof c->netmask, "%s", netmask);
        std::snprintf(c->mac, sizeof c->mac, "%s", mac);
    }
    std::string script_;
    Recorder rec_;
};

const char *kScript =
    "#!/bin/sh\n"
    "/sbin/ifconfig eth0 down\n"
    "/sbin/ifconfig eth0 hw ether 56:43:01:02:03:04\n"
    "/sbin/ifconfig eth0 10.0.0.5 netmask 255.255.255.0\n"
    "/sbin/ifconfig eth0 up\n"
    "/sbin/route add -net 224.0.0.0 netmask 224.0.0.0 eth0\n"
    "/sbin/ifconfig lo 127.0.0.1\n";

TEST_F(NetmgrTest, MacCommandWritesTheScriptAndRunsIt)
{
    set_fields("10.0.0.5", "255.255.255.0", "");
    // The number's bytes are taken lowest first after the fixed "56:43" pair: 0x04030201 gives 01,
    // 02, 03, 04, hence 56:43:01:02:03:04.
    ASSERT_EQ(configmgr_set_mac(0x04030201u), 0);
    EXPECT_STREQ(configmgr_get_config()->mac, "56:43:01:02:03:04");
    EXPECT_EQ(read_file(script_), kScript);
    ASSERT_EQ(rec_.commands.size(), 1u);
    // The one recorded command is the bare script path, so setting the MAC both rewrites and runs
    // the script.
    EXPECT_EQ(rec_.commands[0], script_);
    // Only the script is left in the folder: the temporary file was renamed.
    EXPECT_EQ(list_dir(dir_ + "/etc"), std::vector<std::string>{"networking"});
}

TEST_F(NetmgrTest, FieldsThatDoNotParseLeaveTheScriptUntouched)
{
    struct Case {
        const char *ip, *netmask, *mac, *message;
    } cases[] = {
        {"1.2.3.4", "255.255.255.0", "56:43:01:02:03:04", "ip:1.2.3.4, len:7 is error"},
        {"", "255.255.255.0", "56:43:01:02:03:04", "ip:, len:0 is error"},
        {"10.0.0.5;reboot", "255.255.255.0", "56:43:01:02:03:04", "ip:10.0.0.5;reboot, len:15 is error"},
        {"10.0.0.256", "255.255.255.0", "56:43:01:02:03:04", "ip:10.0.0.256, len:10 is error"},
        {"host.example", "255.255.255.0", "56:43:01:02:03:04", "ip:host.example, len:12 is error"},
        {"10.0.0.5", "", "56:43:01:02:03:04", "netmask: is error"},
        {"10.0.0.5", "255.255.255.0 x", "56:43:01:02:03:04", "netmask:255.255.255.0 x is error"},
        {"10.0.0.5", "255.255.255.0", "", "mac: is error"},
        {"10.0.0.5", "255.255.255.0", "56:43:01:02:03", "mac:56:43:01:02:03 is error"},
        {"10.0.0.5", "255.255.255.0", "56:43:01:02:03:0g", "mac:56:43:01:02:03:0g is error"},
        {"10.0.0.5", "255.255.255.0", "56:43:01:02:03:04;", "mac:56:43:01:02:03:04; is error"},
        {"10.0.0.5", "255.255.255.0", "56-43-01-02-03-04", "mac:56-43-01-02-03-04 is error"},
    };
    for (const Case &c : cases) {
        {
            // An "old" script is put back for each case, so an untouched file can be told apart
            // from a rewritten one.
            std::ofstream f(script_);
            f << "old\n";
        }
        rec_.commands.clear();
        set_fields(c.ip, c.netmask, c.mac);
        EXPECT_EQ(netmgr_write_script(configmgr_get_config()), -1) << c.message;
        EXPECT_EQ(read_file(script_), "old\n") << c.message;
        EXPECT_TRUE(rec_.commands.empty()) << c.message;
        EXPECT_NE(log_text().find(c.message), std::string::npos) << c.message;
        // A single name in the folder means the refusal left no temporary file behind.
        EXPECT_EQ(list_dir(dir_ + "/etc").size(), 1u) << c.message;
    }
}

TEST_F(NetmgrTest, FieldsWithoutTerminatingZeroAreReadWithinTheirWidth)
{
    terminal_config *c = configmgr_get_config();
    // Every byte of the three fields is set and none is zero, so each value can only be read up to
    // its field's width.
    std::memset(c->ip, '1', sizeof c->ip);
    std::memset(c->netmask, '2', sizeof c->netmask);
    std::memset(c->mac, 'a', sizeof c->mac);
    EXPECT_EQ(netmgr_write_script(c), -1);
    EXPECT_TRUE(rec_.commands.empty());
}

TEST_F(NetmgrTest, FolderThatCannotTakeTheFileRunsNothing)
{
    // The folder need not exist when it is set; the failure appears only when the file is written.
    ASSERT_EQ(netmgr_set_script_dir((dir_ + "/missing").c_str()), 0);
    set_fields("10.0.0.5", "255.255.255.0", "56:43:01:02:03:04");
    EXPECT_EQ(netmgr_write_script(configmgr_get_config()), -1);
    EXPECT_TRUE(rec_.commands.empty());
    EXPECT_NE(log_text().find("Make default configuration error."), std::string::npos);
}

TEST_F(NetmgrTest, ScriptTheRunnerRefusesIsAFailure)
{
    set_fields("10.0.0.5", "255.255.255.0", "56:43:01:02:03:04");
    // With no runner installed, the script is still written but the call counts as a failure.
    cmdrunner_install(nullptr, nullptr);
    EXPECT_EQ(netmgr_write_script(configmgr_get_config()), -1) << "no runner";
    EXPECT_EQ(read_file(script_), kScript) << "written, not run";

    // Eight commands that do not end yet: the script is refused.
    std::promise<void> release;
    std::shared_future<void> gate = release.get_future().share();
    // Each blocking command waits on its own copy of the shared future until release or 30
    // seconds. gate is a local, so every command must have ended, through the wait_idle below,
    // before the test moves on.
    cmdrunner_install(
        [](const char *, void *ctx) {
            std::shared_future<void> mine = *static_cast<std::shared_future<void> *>(ctx);
            mine.wait_for(std::chrono::seconds(30));
            return 0;
        },
        &gate);
    cmdrunner_set_limit(0);
    // CMDRUNNER_MAX_RUNNING held-open commands fill every running slot, so the script's run is
    // refused.
    for (int i = 0; i < CMDRUNNER_MAX_RUNNING; i++)
        ASSERT_EQ(cmdrunner_run_bounded("sleep 30"), CMDRUNNER_RUNNING) << i;
    EXPECT_EQ(netmgr_write_script(configmgr_get_config()), -1) << "eight commands running";
    // Lets all the blocked commands return so the runner can drain.
    release.set_value();
    EXPECT_EQ(cmdrunner_wait_idle(30000), 0);
    // Undoes the limit of 0 set above before the last part runs.
    cmdrunner_set_limit(-1);

    // A script that runs is a success, whatever its status.
    cmdrunner_install(Recorder::run, &rec_);
    // 256 is a non-zero wait status; the result depends only on the script having been run.
    rec_.status = 256;
    EXPECT_EQ(netmgr_write_script(configmgr_get_config()), 0);
    EXPECT_EQ(rec_.commands, std::vector<std::string>{script_});
}

TEST_F(NetmgrTest, ScriptFolderSetting)
{
    // Drops the folder set in SetUp so the built-in default shows.
    netmgr_reset_for_test();
    char path[600];
    EXPECT_STREQ(netmgr_get_script_path(path, sizeof path), "/home/etc/networking");
    EXPECT_EQ(netmgr_set_script_dir(nullptr), -1);
    EXPECT_EQ(netmgr_set_script_dir(""), -1);
    // A 600-character folder is refused, as are null and empty ones, and each refusal leaves the
    // default in place.
    std::string longdir(600, 'a');
    EXPECT_EQ(netmgr_set_script_dir(longdir.c_str()), -1);
    EXPECT_STREQ(netmgr_get_script_path(path, sizeof path), "/home/etc/networking");

    // "config.ini" names the folder unless one was set.
    std::string ini = dir_ + "/config.ini";
    // A scriptdir key under [config] supplies the folder as long as none was set directly. A
    // direct setting afterwards overrides it.
    std::ofstream(ini) << "[config]\nscriptdir=" << dir_ << "/etc\n";
    configmgr_set_config_file(ini.c_str());
    EXPECT_EQ(std::string(netmgr_get_script_path(path, sizeof path)), script_);
    ASSERT_EQ(netmgr_set_script_dir("/var/lib/x"), 0);
    EXPECT_STREQ(netmgr_get_script_path(path, sizeof path), "/var/lib/x/networking");
}

TEST_F(NetmgrTest, RouteToTheServersNetwork)
{
    struct Case {
        const char *server, *own;
        std::vector<std::string> commands;
    } cases[] = {
        {"10.1.2.3", "10.1.2.77", {}},
        {"10.1.3.3", "10.1.2.77",
         {"route add -net 10.1.3.0 netmask 255.255.255.0 eth0", "route add -net 0.0.0.0 netmask 0.0.0.0 eth0"}},
        {"10.1.3.3;reboot", "10.1.2.77", {}},
        {"10.1.3", "10.1.2.77", {}},
        {"10.1.3.3", "", {}},
    };
    for (const Case &c : cases) {
        rec_.commands.clear();
        // Every case returns 0, the malformed ones included: a bad address just adds no route.
        EXPECT_EQ(netmgr_add_route(c.server, c.own), 0);
        EXPECT_EQ(rec_.commands, c.commands) << c.server << " " << c.own;
    }
    EXPECT_NE(log_text().find("add route:10.1.2.0,10.1.3.0"), std::string::npos);
}

TEST_F(NetmgrTest, ScriptIsOwnerOnlyWhateverTheUmask)
{
    // umask 0 removes any masking, so the 0700 seen must be set on the file itself.
    mode_t old = umask(0);
    set_fields("10.0.0.5", "255.255.255.0", "56:43:01:02:03:04");
    int rc = netmgr_write_script(configmgr_get_config());
    umask(old);
    ASSERT_EQ(rc, 0);
    struct stat st;
    ASSERT_EQ(stat(script_.c_str(), &st), 0);
    // Masking with 07777 also shows that no setuid, setgid or sticky bit is set.
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    // The mode is set on the file itself: no relative chmod through the shell.
    ASSERT_EQ(rec_.commands.size(), 1u);
    // shell_words splits the command as a shell would. One word equal to the path means no chmod
    // or other command is joined to it.
    EXPECT_EQ(shell_words(rec_.commands[0]), std::vector<std::string>{script_});
}

TEST_F(NetmgrTest, ScriptFolderWithBlanksAndQuotesRunsAsOneWord)
{
    // A blank, a single quote, and $( ) with backquotes each change how a shell splits or expands
    // an unquoted path.
    for (const char *name : {"etc dir", "it's here", "a $(b) `c`"}) {
        std::string folder = dir_ + "/" + name;
        ASSERT_TRUE(std::filesystem::create_directory(folder)) << name;
        ASSERT_EQ(netmgr_set_script_dir(folder.c_str()), 0);
        rec_.commands.clear();
        set_fields("10.0.0.5", "255.255.255.0", "56:43:01:02:03:04");
        ASSERT_EQ(netmgr_write_script(configmgr_get_config()), 0) << name;
        EXPECT_EQ(read_file(folder + "/networking"), kScript) << name;
        ASSERT_FALSE(rec_.commands.empty()) << name;
        // The command must split back into exactly the folder's script path, so the quoting holds
        // for every name.
        EXPECT_EQ(shell_words(rec_.commands.back()), std::vector<std::string>{folder + "/networking"}) << name;
        EXPECT_EQ(rec_.commands.size(), 1u) << name;
    }
}

TEST_F(NetmgrTest, ScriptReplacesALinkPlantedInItsPlace)
{
    std::string target = dir_ + "/victim";
    std::ofstream(target) << "keep\n";
    // A link to another file sits where the script goes.
    ASSERT_EQ(symlink(target.c_str(), script_.c_str()), 0);
    set_fields("10.0.0.5", "255.255.255.0", "56:43:01:02:03:04");
    ASSERT_EQ(netmgr_write_script(configmgr_get_config()), 0);
    // The link's target keeps its text and the script path now holds a regular file, so the link
    // was replaced rather than written through.
    EXPECT_EQ(read_file(target), "keep\n");
    struct stat st;
    ASSERT_EQ(lstat(script_.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(read_file(script_), kScript);
}

// The MAC text: "56:43" (a locally administered unicast address) and four
// lower-case hexadecimal pairs drawn from the system's random source, so
// terminals set up alike do not share one address.
TEST_F(NetmgrTest, RandomMacIsAWellFormedLocalUnicastAddressThatDiffersPerDraw)
{
    std::set<std::string> seen;
    for (int i = 0; i < 16; i++) {
        char mac[18];
        // Filling with 'x' makes a missing terminator show, because strnlen then stops at 18
        // instead of 17.
        std::memset(mac, 'x', sizeof mac);
        // Reseeding before every draw would make rand() repeat its values, so the 16 distinct
        // results below show the draw does not come from it.
        std::srand(0);  // the C library's generator must not decide the draw
        netmgr_random_mac(mac);
        std::string text(mac, strnlen(mac, sizeof mac));
        ASSERT_EQ(text.size(), 17u) << text;
        EXPECT_EQ(text.compare(0, 6, "56:43:"), 0) << text;
        for (size_t k = 0; k < text.size(); k++) {
            if (k % 3 == 2)
                EXPECT_EQ(text[k], ':') << text;
            else
                EXPECT_TRUE(std::isdigit((unsigned char)text[k]) || (text[k] >= 'a' && text[k] <= 'f')) << text;
        }
        // The first byte is 0x56, binary 01010110: bit 1 is set (local) and bit 0 is clear
        // (unicast).
        unsigned first = (unsigned)std::stoul(text.substr(0, 2), nullptr, 16);
        EXPECT_EQ(first & 0x02u, 0x02u) << "locally administered";
        EXPECT_EQ(first & 0x01u, 0u) << "unicast";
        seen.insert(text);
    }
    // 16 draws of 32 random bits: a repeat is as good as impossible.
    EXPECT_EQ(seen.size(), 16u);

    // Every hexadecimal digit shows up in some position over the draws.
    std::set<char> digits;
    for (const std::string &m : seen)
        for (size_t k = 6; k < m.size(); k++)
            if (m[k] != ':')
                digits.insert(m[k]);
    // 16 draws of 8 random digits give 128 digits, and at least 10 of the 16 possible values must
    // appear among them.
    EXPECT_GE(digits.size(), 10u);
    EXPECT_EQ(netmgr_get_address(), -1);
}

// The network set-up: stand-in runner that records every command and, for
// the server-name lookup, writes the answer the test gives into the file
// the command redirects to.
struct LookupRunner {
    Recorder rec;
    std::string answer;  // empty: the lookup writes nothing
    std::string dnsinfo;
    // Records every command. Only a "host " command with a non-empty answer writes the answer
    // file, so an empty answer leaves whatever file is already there. The status is always 0.
    static int run(const char *command, void *ctx)
    {
        LookupRunner *r = static_cast<LookupRunner *>(ctx);
        Recorder::run(command, &r->rec);
        if (std::strncmp(command, "host ", 5) == 0 && !r->answer.empty())
            std::ofstream(r->dnsinfo) << r->answer;
        return 0;
    }
};

class NetmgrSetupTest : public NetmgrTest {
protected:
    // Runs the base SetUp, then swaps its recorder for the lookup runner. The answer file lies in
    // the script folder.
    void SetUp() override
    {
        NetmgrTest::SetUp();
        netmgr_set_setup_wait(0);
        look_.dnsinfo = dir_ + "/etc/dnsinfo";
        cmdrunner_install(LookupRunner::run, &look_);
    }
    struct Fields {
        const char *ip = "10.0.0.5", *netmask = "255.255.255.0", *mac = "56:43:01:02:03:04", *gateway = "",
                   *serverip = "10.1.3.3", *dhcparg = "2";
        // 0 gives a fixed address, 1 gives dhcp.
        int dhcp = 0;
    };
    terminal_config *fill(const Fields &f)
    {
        terminal_config *c = configmgr_get_config();
        set_fields(f.ip, f.netmask, f.mac);
        std::snprintf(c->gateway, sizeof c->gateway, "%s", f.gateway);
        std::snprintf(c->serverip, sizeof c->serverip, "%s", f.serverip);
        std::snprintf(c->dhcparg, sizeof c->dhcparg, "%s", f.dhcparg);
        c->dhcp = (uint8_t)f.dhcp;
        c->changed = 0;
        configmgr_set_serverip("192.168.1.100");
        look_.rec.commands.clear();
        return c;
    }
    LookupRunner look_;
};

// These are the first five commands of every path through the set-up, in this order.
const std::vector<std::string> kLinkAndMac = {
    "rm -f /home/etc/boa",
    "ln -s /home/etc/tonedeck-V1.3.0.cfg /var/www/config.cgi",
    "/sbin/ifconfig eth0 down",
    "/sbin/ifconfig eth0 hw ether 56:43:01:02:03:04",
    "/sbin/ifconfig eth0 up",
};

// Returns a followed by b. a is taken by value, so the shared list is left as it is.
std::vector<std::string> plus(std::vector<std::string> a, const std::vector<std::string> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST_F(NetmgrSetupTest, CommandsOfEachWayThroughTheSetUp)
{
    const std::string script = dir_ + "/etc/networking";
    // The expected lookup command, whose output goes to the answer file in the script folder.
    const std::string host = "host server.example >" + dir_ + "/etc/dnsinfo";
    struct Case {
        const char *name;
        Fields f;
        const char *answer;
        int result;
        std::vector<std::string> commands;
        const char *serverip;  // the core's server address afterwards
    };
    Fields fixed;
    Fields gateway;
    gateway.gateway = "10.0.0.1";
    Fields dhcp;
    dhcp.dhcp = 1;
    Fields dhcpnoarg;
    dhcpnoarg.dhcp = 1;
    dhcpnoarg.dhcparg = "";
    Fields dhcpnoip = dhcpnoarg;
    dhcpnoip.ip = "";
    Fields samenet;
    samenet.serverip = "10.0.0.9";
    Fields named;
    named.serverip = "server.example";
    Fields shortname;
    shortname.serverip = "x";
    Fields addressname;
    addressname.serverip = "address.example";
    const std::string addresshost = "host address.example >" + dir_ + "/etc/dnsinfo";
    // The first 512 bytes of the answer end inside the address: 10.9.8.7|7.
    const std::string cut = std::string(476, ';') + "\nserver.example has address 10.9.8.77\n";
    std::vector<Case> cases = {
        {"fixed address, route to the server's network", fixed, "", 0,
         plus(kLinkAndMac, {"ifconfig eth0 10.0.0.5 netmask 255.255.255.0", script,
                            "route add -net 10.1.3.0 netmask 255.255.255.0 eth0",
                            "route add -net 0.0.0.0 netmask 0.0.0.0 eth0"}),
         "10.1.3.3"},
        {"fixed address, gateway", gateway, "", 0,
         plus(kLinkAndMac,
              {"ifconfig eth0 10.0.0.5 netmask 255.255.255.0", script, "route  add default gw 10.0.0.1"}),
         "10.1.3.3"},
        {"server in our own network", samenet, "", 0,
         plus(kLinkAndMac, {"ifconfig eth0 10.0.0.5 netmask 255.255.255.0", script}), "10.0.0.9"},
        {"dhcp with its argument", dhcp, "", 0, plus(kLinkAndMac, {"/sbin/dhclient  eth0 -s 2", script}), "10.1.3.3"},
        {"dhcp without argument", dhcpnoarg, "", 0, plus(kLinkAndMac, {"/sbin/dhclient  eth0", script}), "10.1.3.3"},
        {"dhcp without own address", dhcpnoip, "", -1, plus(kLinkAndMac, {"/sbin/dhclient  eth0"}), "192.168.1.100"},
        {"server name looked up", named, "server.example has address 10.9.8.7\n", 0,
         plus(kLinkAndMac, {"ifconfig eth0 10.0.0.5 netmask 255.255.255.0", script, host}), "10.9.8.7"},
        {"several answers: the first address only", named,
         "server.example has address 10.9.8.7\nserver.example has address 10.9.8.8\n", 0,
         plus(kLinkAndMac, {"ifconfig eth0 10.0.0.5 netmask 255.255.255.0", script, host}), "10.9.8.7"},
        {"short answer", named, "server.example has address 1.2.3\n", 0,
         plus(kLinkAndMac, {"ifconfig eth0 10.0.0.5 netmask 255.255.255.0", script, host}), "192.168.1.100"},
        {"IPv6 address only", named, "server.example has IPv6 address 2001:db8::1\n", 0,
         plus(kLinkAndMac, {"ifconfig eth0 10.0.0.5 netmask 255.255.255.0", script, host}), "192.168.1.100"},
        {"IPv6 address first", named,
         "server.example has IPv6 address 2001:db8::1\nserver.example has address 10.9.8.5\n", 0,
         plus(kLinkAndMac, {"ifconfig eth0 10.0.0.5 netmask 255.255.255.0", script, host}), "10.9.8.5"},
        {"alias", named, "server.example is an alias for srv.example.\nsrv.example has address 10.9.8.4\n", 0,
         plus(kLinkAndMac, {"ifconfig eth0 10.0.0.5 netmask 255.255.255.0", script, host}), "10.9.8.4"},
        {"address followed by other text", named, "server.example has address 10.9.8.3x\n", 0,
         plus(kLinkAndMac, {"ifconfig eth0 10.0.0.5 netmask 255.255.255.0", script, host}), "192.168.1.100"},
        {"address cut by the end of the read", named, cut.c_str(), 0,
         plus(kLinkAndMac, {"ifconfig eth0 10.0.0.5 netmask 255.255.255.0", script, host}), "192.168.1.100"},
        {"name holding \"address\", not found", addressname, "Host address.example not found: 3(NXDOMAIN)\n", 0,
         plus(kLinkAndMac, {"ifconfig eth0 10.0.0.5 netmask 255.255.255.0", script, addresshost}), "192.168.1.100"},
        {"name holding \"address\", found", addressname, "address.example has address 10.9.8.6\n", 0,
         plus(kLinkAndMac, {"ifconfig eth0 10.0.0.5 netmask 255.255.255.0", script, addresshost}), "10.9.8.6"},
        {"answer without address", named, "Host server.example not found: 3(NXDOMAIN)\n", 0,
         plus(kLinkAndMac, {"ifconfig eth0 10.0.0.5 netmask 255.255.255.0", script, host}), "192.168.1.100"},
        {"no answer file", named, "", 0,
         plus(kLinkAndMac, {"ifconfig eth0 10.0.0.5 netmask 255.255.255.0", script, host}), "192.168.1.100"},
        {"one-letter name", shortname, "x has address 10.2.2.2\n", 0,
         plus(kLinkAndMac, {"ifconfig eth0 10.0.0.5 netmask 255.255.255.0", script,
                            "host x >" + dir_ + "/etc/dnsinfo"}),
         "10.2.2.2"},
    };
    for (const Case &c : cases) {
        // A stale answer of an earlier lookup must not be taken.
        std::ofstream(look_.dnsinfo) << "old has address 10.7.7.7\n";
        terminal_config *config = fill(c.f);
        look_.answer = c.answer;
        // A dhcp case without its own address stops after dhclient and returns -1. Every other
        // case returns 0, even when the lookup gives no usable address.
        EXPECT_EQ(netmgr_setup(config), c.result) << c.name;
        EXPECT_EQ(look_.rec.commands, c.commands) << c.name;
        EXPECT_STREQ(configmgr_get_serverip(), c.serverip) << c.name;
        // Every case leaves changed at 0 and copies the MAC into the status.
        EXPECT_EQ(config->changed, 0) << c.name;
        EXPECT_STREQ(config->status.mac, "56:43:01:02:03:04") << c.name;
    }
    std::string log = log_text();
    // The logged lines come from different cases, so they are checked once all cases have run.
    for (const char *line : {" mac addr:56:43:01:02:03:04, oldmac:", "ip:,10.0.0.5 si diffent,8", "set dhcp ip addr",
                             "mac:56:43:01:02:03:04,ip:  is NULL", "use ip:10.0.0.5,mac:56:43:01:02:03:04",
                             "cmd:host server.example >", "url:server.example=10.9.8.7",
                             "dns no parseserver.example", "dns no parseaddress.example", "c_serverip:10.9.8.7"})
        EXPECT_NE(log.find(line), std::string::npos) << line;
}

TEST_F(NetmgrSetupTest, MissingMacAndAddressAreReplacedAndMarked)
{
    Fields f;
    f.mac = "";
    // "1.2.3" has only three parts and the MAC is empty, so both get replaced.
    f.ip = "1.2.3";
    terminal_config *config = fill(f);
    ASSERT_EQ(netmgr_setup(config), 0);
    std::string mac = config->mac;
    ASSERT_EQ(mac.size(), 17u);
    EXPECT_EQ(mac.compare(0, 6, "56:43:"), 0);
    EXPECT_STREQ(config->ip, NETMGR_DEFAULT_OWNIP);
    EXPECT_EQ(config->changed, 1);
    EXPECT_EQ(std::string(config->status.mac), mac);
    ASSERT_GE(look_.rec.commands.size(), 6u);
    // Index 3 is the hw ether step of the fixed opening list. Index 5 comes after the two link
    // commands and the three ifconfig steps.
    EXPECT_EQ(look_.rec.commands[3], "/sbin/ifconfig eth0 hw ether " + mac);
    EXPECT_EQ(look_.rec.commands[5], std::string("ifconfig eth0 ") + NETMGR_DEFAULT_OWNIP + " netmask 255.255.255.0");
    // The script gets the drawn MAC too, not only the live interface.
    EXPECT_NE(read_file(dir_ + "/etc/networking").find("hw ether " + mac), std::string::npos);
}

// The set-up's steps depend on each other (the address after the MAC, the
// lookup's answer file after the lookup): each command has ended before the
// next one starts, even where server-ordered commands are left to run on.
TEST_F(NetmgrSetupTest, StepsRunOneAfterAnotherToTheirEnd)
{
    // Counts a command as overlapping when it starts while another is still inside run. The 30 ms
    // sleep holds each one open long enough for an overlap to show.
    struct SlowRunner {
        LookupRunner *look;
        std::mutex lock;
        int running = 0, overlaps = 0;
        static int run(const char *command, void *ctx)
        {
            SlowRunner *r = static_cast<SlowRunner *>(ctx);
            {
                std::lock_guard<std::mutex> guard(r->lock);
                if (r->running++ > 0)
                    r->overlaps++;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            int status;
            {
                std::lock_guard<std::mutex> guard(r->lock);
                // Called under the lock so only one command at a time touches the shared command
                // list.
                status = LookupRunner::run(command, r->look);
                r->running--;
            }
            return status;
        }
    } slow;
    slow.look = &look_;
    cmdrunner_install(SlowRunner::run, &slow);
    // With the limit at 0, as when commands are left to run on, the set-up must still wait for
    // each step.
    cmdrunner_set_limit(0);
    Fields named;
    named.serverip = "server.example";
    terminal_config *config = fill(named);
    look_.answer = "server.example has address 10.9.8.7\n";
    EXPECT_EQ(netmgr_setup(config), 0);
    cmdrunner_set_limit(-1);
    EXPECT_EQ(cmdrunner_wait_idle(5000), 0);
    EXPECT_EQ(slow.overlaps, 0);
    // The five opening commands plus the address, the script and the lookup make 8.
    EXPECT_EQ(look_.rec.commands.size(), kLinkAndMac.size() + 3);
    // The answer is read only after the host command has ended, so its address is taken.
    EXPECT_STREQ(configmgr_get_serverip(), "10.9.8.7");
}

TEST_F(NetmgrSetupTest, RefusedValuesRunNothing)
{
    struct Case {
        const char *field, *value, *message;
    } cases[] = {
        {"mac", "56:43:01:02:03:04;", "mac:56:43:01:02:03:04; is error"},
        {"mac", "56:43 01 02 03", "mac:56:43 01 02 03 is error"},
        {"ip", "10.0.0.5;reboot", "ip:10.0.0.5;reboot is error"},
        {"ip", "10.0.0.256", "ip:10.0.0.256 is error"},
        {"netmask", "255.255.255.0 up", "netmask:255.255.255.0 up is error"},
        {"gateway", "10.0.0.1;reboot", "gateway:10.0.0.1;reboot is error"},
        {"gateway", "gw.example", "gateway:gw.example is error"},
        {"serverip", "a;reboot", "serverip:a;reboot is error"},
        {"serverip", "$(reboot)", "serverip:$(reboot) is error"},
        {"serverip", "-h.example", "serverip:-h.example is error"},
        {"serverip", "server example", "serverip:server example is error"},
        {"serverip", "10.1.3.3;reboot", "serverip:10.1.3.3;reboot is error"},
        {"serverip", "", "serverip: is error"},
        {"dhcparg", "2;reboot", "dhcparg:2;reboot is error"},
        {"dhcparg", "-x", "dhcparg:-x is error"},
    };
    for (const Case &c : cases) {
        Fields f;
        std::string field = c.field;
        // Each case spoils one field; the dhcparg case also turns dhcp on.
        if (field == "mac")
            f.mac = c.value;
        else if (field == "ip")
            f.ip = c.value;
        else if (field == "netmask")
            f.netmask = c.value;
        else if (field == "gateway")
            f.gateway = c.value;
        else if (field == "serverip")
            f.serverip = c.value;
        else {
            f.dhcp = 1;
            f.dhcparg = c.value;
        }
        // The script is removed first, so its absence afterwards shows nothing was written.
        std::remove((dir_ + "/etc/networking").c_str());
        terminal_config *config = fill(f);
        EXPECT_EQ(netmgr_setup(config), -1) << c.message;
        EXPECT_TRUE(look_.rec.commands.empty()) << c.message << ": " << look_.rec.commands[0];
        EXPECT_NE(log_text().find(c.message), std::string::npos) << c.message;
        EXPECT_STREQ(configmgr_get_serverip(), "192.168.1.100") << c.message;
        EXPECT_FALSE(std::filesystem::exists(dir_ + "/etc/networking")) << c.message;
    }
    // A null config is refused as well.
    EXPECT_EQ(netmgr_setup(nullptr), -1);
}

}  // namespace
