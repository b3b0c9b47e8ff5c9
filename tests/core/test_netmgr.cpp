// Network script: written only from an address, netmask and MAC that parse
// as such, through a temporary file renamed into place, then made executable
// and run through the command runner. Routes and the random MAC text.
#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <sys/stat.h>
#include <wordexp.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <dirent.h>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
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

class NetmgrTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/korvane_netmgr_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        script_ = dir_ + "/networking";
        configmgr_reset_for_test();
        configmgr_get_config()->debug = 1;
        log_set_folder(dir_.c_str());
        ASSERT_EQ(netmgr_set_script_dir((dir_ + "/etc").c_str()), 0);
        ASSERT_TRUE(std::filesystem::create_directory(dir_ + "/etc"));
        script_ = dir_ + "/etc/networking";
        cmdrunner_install(Recorder::run, &rec_);
    }
    void TearDown() override
    {
        cmdrunner_install(nullptr, nullptr);
        netmgr_reset_for_test();
        configmgr_get_config()->debug = 0;
        log_reset_for_test();
        configmgr_reset_for_test();
        std::filesystem::remove_all(dir_);
    }
    void set_fields(const char *ip, const char *netmask, const char *mac)
    {
        terminal_config *c = configmgr_get_config();
        std::snprintf(c->ip, sizeof c->ip, "%s", ip);
        std::snprintf(c->netmask, sizeof c->netmask, "%s", netmask);
        std::snprintf(c->mac, sizeof c->mac, "%s", mac);
    }
    std::string log_text() { return read_file(dir_ + "/serverlog.log"); }

    std::string dir_;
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
    ASSERT_EQ(configmgr_set_mac(0x04030201u), 0);
    EXPECT_STREQ(configmgr_get_config()->mac, "56:43:01:02:03:04");
    EXPECT_EQ(read_file(script_), kScript);
    ASSERT_EQ(rec_.commands.size(), 1u);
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
            std::ofstream f(script_);
            f << "old\n";
        }
        rec_.commands.clear();
        set_fields(c.ip, c.netmask, c.mac);
        EXPECT_EQ(netmgr_write_script(configmgr_get_config()), -1) << c.message;
        EXPECT_EQ(read_file(script_), "old\n") << c.message;
        EXPECT_TRUE(rec_.commands.empty()) << c.message;
        EXPECT_NE(log_text().find(c.message), std::string::npos) << c.message;
        EXPECT_EQ(list_dir(dir_ + "/etc").size(), 1u) << c.message;
    }
}

TEST_F(NetmgrTest, FieldsWithoutTerminatingZeroAreReadWithinTheirWidth)
{
    terminal_config *c = configmgr_get_config();
    std::memset(c->ip, '1', sizeof c->ip);
    std::memset(c->netmask, '2', sizeof c->netmask);
    std::memset(c->mac, 'a', sizeof c->mac);
    EXPECT_EQ(netmgr_write_script(c), -1);
    EXPECT_TRUE(rec_.commands.empty());
}

TEST_F(NetmgrTest, FolderThatCannotTakeTheFileRunsNothing)
{
    ASSERT_EQ(netmgr_set_script_dir((dir_ + "/missing").c_str()), 0);
    set_fields("10.0.0.5", "255.255.255.0", "56:43:01:02:03:04");
    EXPECT_EQ(netmgr_write_script(configmgr_get_config()), -1);
    EXPECT_TRUE(rec_.commands.empty());
    EXPECT_NE(log_text().find("Make default configuration error."), std::string::npos);
}

TEST_F(NetmgrTest, ScriptFolderSetting)
{
    netmgr_reset_for_test();
    char path[600];
    EXPECT_STREQ(netmgr_get_script_path(path, sizeof path), "/home/etc/networking");
    EXPECT_EQ(netmgr_set_script_dir(nullptr), -1);
    EXPECT_EQ(netmgr_set_script_dir(""), -1);
    std::string longdir(600, 'a');
    EXPECT_EQ(netmgr_set_script_dir(longdir.c_str()), -1);
    EXPECT_STREQ(netmgr_get_script_path(path, sizeof path), "/home/etc/networking");

    // "config.ini" names the folder unless one was set.
    std::string ini = dir_ + "/config.ini";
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
        EXPECT_EQ(netmgr_add_route(c.server, c.own), 0);
        EXPECT_EQ(rec_.commands, c.commands) << c.server << " " << c.own;
    }
    EXPECT_NE(log_text().find("add route:10.1.2.0,10.1.3.0"), std::string::npos);
}

// Splits a command text into words as the shell would (no command
// substitution is allowed, nothing is run).
std::vector<std::string> shell_words(const std::string &command)
{
    std::vector<std::string> words;
    wordexp_t w;
    if (wordexp(command.c_str(), &w, WRDE_NOCMD | WRDE_UNDEF) != 0)
        return words;
    for (size_t i = 0; i < w.we_wordc; i++)
        words.push_back(w.we_wordv[i]);
    wordfree(&w);
    return words;
}

TEST_F(NetmgrTest, ScriptIsOwnerOnlyWhateverTheUmask)
{
    mode_t old = umask(0);
    set_fields("10.0.0.5", "255.255.255.0", "56:43:01:02:03:04");
    int rc = netmgr_write_script(configmgr_get_config());
    umask(old);
    ASSERT_EQ(rc, 0);
    struct stat st;
    ASSERT_EQ(stat(script_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    // The mode is set on the file itself: no relative chmod through the shell.
    ASSERT_EQ(rec_.commands.size(), 1u);
    EXPECT_EQ(shell_words(rec_.commands[0]), std::vector<std::string>{script_});
}

TEST_F(NetmgrTest, ScriptFolderWithBlanksAndQuotesRunsAsOneWord)
{
    for (const char *name : {"etc dir", "it's here", "a $(b) `c`"}) {
        std::string folder = dir_ + "/" + name;
        ASSERT_TRUE(std::filesystem::create_directory(folder)) << name;
        ASSERT_EQ(netmgr_set_script_dir(folder.c_str()), 0);
        rec_.commands.clear();
        set_fields("10.0.0.5", "255.255.255.0", "56:43:01:02:03:04");
        ASSERT_EQ(netmgr_write_script(configmgr_get_config()), 0) << name;
        EXPECT_EQ(read_file(folder + "/networking"), kScript) << name;
        ASSERT_FALSE(rec_.commands.empty()) << name;
        EXPECT_EQ(shell_words(rec_.commands.back()), std::vector<std::string>{folder + "/networking"}) << name;
        EXPECT_EQ(rec_.commands.size(), 1u) << name;
    }
}

TEST_F(NetmgrTest, ScriptReplacesALinkPlantedInItsPlace)
{
    std::string target = dir_ + "/victim";
    std::ofstream(target) << "keep\n";
    ASSERT_EQ(symlink(target.c_str(), script_.c_str()), 0);
    set_fields("10.0.0.5", "255.255.255.0", "56:43:01:02:03:04");
    ASSERT_EQ(netmgr_write_script(configmgr_get_config()), 0);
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
        std::memset(mac, 'x', sizeof mac);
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
    EXPECT_GE(digits.size(), 10u);
    EXPECT_EQ(netmgr_get_address(), -1);
}

}  // namespace
