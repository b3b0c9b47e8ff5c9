// System control and the command runner seam: nothing reaches a shell unless
// a runner is installed; restarts and command texts go through the runner
// exactly as given; file reads report failures.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "core/log.h"
#include "core/sysctrl.h"
#include "core/webhandle.h"
#include "platform/cmdrunner.h"
#include "support/core_fixture.h"

namespace {

using Recorder = corefixture::CommandRecorder;

class SysctrlTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/korvane_sysctrl_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        configmgr_reset_for_test();
        configmgr_get_config()->debug = 1;
        log_set_folder(dir_.c_str());
        cmdrunner_install(nullptr, nullptr);
    }
    void TearDown() override
    {
        cmdrunner_install(nullptr, nullptr);
        configmgr_get_config()->debug = 0;
        log_reset_for_test();
        std::filesystem::remove_all(dir_);
    }
    std::string log_text() { return corefixture::read_file(dir_ + "/serverlog.log"); }
    std::string dir_;
    Recorder rec_;
};

TEST_F(SysctrlTest, WithoutRunnerEveryCommandIsRefusedAndLogged)
{
    EXPECT_FALSE(cmdrunner_is_installed());
    EXPECT_EQ(cmdrunner_run("reboot"), -1);
    EXPECT_EQ(sysctrl_system("echo hello"), -1);
    EXPECT_EQ(sysctrl_reboot("servercmd_handle_setterminal"), 0);
    std::string log = log_text();
    EXPECT_NE(log.find("no command runner, refused:reboot"), std::string::npos) << log;
    EXPECT_NE(log.find("no command runner, refused:echo hello"), std::string::npos) << log;
    EXPECT_NE(log.find("echo hello return :-1"), std::string::npos) << log;
}

TEST_F(SysctrlTest, CommandTextReachesTheRunnerUnchangedWithItsStatus)
{
    cmdrunner_install(Recorder::run, &rec_);
    rec_.status = 7;
    const char *text = "echo 'a b' ; $(x) `y` > /dev/null";
    EXPECT_EQ(sysctrl_system(text), 7);
    ASSERT_EQ(rec_.commands.size(), 1u);
    EXPECT_EQ(rec_.commands[0], text);
    EXPECT_NE(log_text().find(std::string("====[sysctrl.cpp:") ), std::string::npos);
    EXPECT_NE(log_text().find(std::string(text) + " return :7"), std::string::npos);

    cmdrunner_install(nullptr, nullptr);
    EXPECT_EQ(cmdrunner_run("reboot"), -1);
    EXPECT_EQ(rec_.commands.size(), 1u);
}

TEST_F(SysctrlTest, RestartsLogTheReasonAndRunReboot)
{
    cmdrunner_install(Recorder::run, &rec_);
    struct Case {
        int (*fn)(const char *);
        const char *reason;
    } cases[] = {
        {sysctrl_system_reboot, "servercmd_handle_config"},
        {sysctrl_reboot, "servercmd_handle_setterminal"},
        {sysctrl_reboot, "targetcmd_handle_setterminal"},
    };
    for (const Case &c : cases) {
        rec_.commands.clear();
        EXPECT_EQ(c.fn(c.reason), 0);
        ASSERT_EQ(rec_.commands.size(), 1u) << c.reason;
        EXPECT_EQ(rec_.commands[0], "reboot");
        EXPECT_NE(log_text().find(std::string("system reboot:") + c.reason), std::string::npos) << c.reason;
    }
    EXPECT_NE(log_text().find("XXXX[sysctrl.cpp:"), std::string::npos);
}

TEST_F(SysctrlTest, ReadFileCountsBytesAndReportsAMissingFile)
{
    std::string path = dir_ + "/small";
    {
        std::ofstream f(path);
        f << "0123456789";
    }
    char buf[32] = {0};
    EXPECT_EQ(sysctrl_read_file(path.c_str(), buf, sizeof buf), 10);
    EXPECT_STREQ(buf, "0123456789");
    char four[4];
    EXPECT_EQ(sysctrl_read_file(path.c_str(), four, sizeof four), 4);
    EXPECT_EQ(std::string(four, 4), "0123");

    std::string missing = dir_ + "/missing";
    EXPECT_EQ(sysctrl_read_file(missing.c_str(), buf, sizeof buf), -1);
    EXPECT_NE(log_text().find("open " + missing + " is error"), std::string::npos);
}

TEST_F(SysctrlTest, SetDateFormatsTheRecord)
{
    cmdrunner_install(Recorder::run, &rec_);
    sysctrl_date d = {};
    d.second = 5;
    d.minute = 4;
    d.hour = 3;
    d.day = 2;
    d.month = 1;
    d.year = 2024;
    sysctrl_set_date(&d);
    ASSERT_EQ(rec_.commands.size(), 1u);
    EXPECT_EQ(rec_.commands[0], "date 010203042024.05;hwclock --systohc");
}

}  // namespace
