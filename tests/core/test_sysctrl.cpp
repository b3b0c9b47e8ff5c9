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
#include "core/playerctrl.h"
#include "core/sysctrl.h"
#include "core/webhandle.h"
#include "platform/cmdrunner.h"
#include "support/core_fixture.h"

namespace {

using Recorder = corefixture::CommandRecorder;
using corefixture::shell_words;

// Fixture for the sysctrl tests. It opens a "sysctrl" log through LogTest and starts every test
// with no command runner installed. rec_ is a recorder that a test installs with
// cmdrunner_install(Recorder::run, &rec_); after that, each command text is appended to
// rec_.commands and each run reports rec_.status.
class SysctrlTest : public corefixture::LogTest {
protected:
    void SetUp() override
    {
        // ASSERT_NO_FATAL_FAILURE stops SetUp when the log cannot be started, so no test runs
        // without a log to search.
        ASSERT_NO_FATAL_FAILURE(start_log("sysctrl"));
        // Clearing the runner first means a command reaches the recorder only in tests that
        // install it themselves, and never falls through to a shell.
        cmdrunner_install(nullptr, nullptr);
    }
    void TearDown() override
    {
        // TearDown undoes every global setting these tests touch, before the base class closes the
        // log: the runner, the sysctrl settings and the config file path. Without this, a media
        // folder set by one test would show up in the next test's expected command.
        cmdrunner_install(nullptr, nullptr);
        sysctrl_reset_for_test();
        configmgr_set_config_file(nullptr);
        corefixture::LogTest::TearDown();
    }
    Recorder rec_;
};

// With no runner, both the direct runner call and sysctrl_system return -1 and log a "refused"
// line carrying the command text. sysctrl_reboot still returns 0.
TEST_F(SysctrlTest, WithoutRunnerEveryCommandIsRefusedAndLogged)
{
    EXPECT_FALSE(cmdrunner_is_installed());
    EXPECT_EQ(cmdrunner_run("reboot"), -1);
    EXPECT_EQ(sysctrl_system("echo hello"), -1);
    EXPECT_EQ(sysctrl_reboot("servercmd_handle_setterminal"), 0);
    std::string log = log_text();
    EXPECT_NE(log.find("no command runner, refused:reboot"), std::string::npos) << log;
    EXPECT_NE(log.find("no command runner, refused:echo hello"), std::string::npos) << log;
    // sysctrl_system logs its command followed by " return :" and the status, even when the
    // command was refused.
    EXPECT_NE(log.find("echo hello return :-1"), std::string::npos) << log;
}

TEST_F(SysctrlTest, CommandTextReachesTheRunnerUnchangedWithItsStatus)
{
    // From here on, each command lands in rec_.commands and returns rec_.status.
    cmdrunner_install(Recorder::run, &rec_);
    rec_.status = 7;
    // This text contains quotes, a separator, substitutions and a redirect. It must reach the
    // runner byte for byte, with nothing quoted or filtered by sysctrl_system.
    const char *text = "echo 'a b' ; $(x) `y` > /dev/null";
    EXPECT_EQ(sysctrl_system(text), 7);
    ASSERT_EQ(rec_.commands.size(), 1u);
    EXPECT_EQ(rec_.commands[0], text);
    // Only the file tag of the log entry is checked here, not the line number that follows it.
    EXPECT_NE(log_text().find(std::string("====[sysctrl.cpp:") ), std::string::npos);
    EXPECT_NE(log_text().find(std::string(text) + " return :7"), std::string::npos);

    // Removing the runner brings refusal back at once, and the recorder still holds only the one
    // earlier command.
    cmdrunner_install(nullptr, nullptr);
    EXPECT_EQ(cmdrunner_run("reboot"), -1);
    EXPECT_EQ(rec_.commands.size(), 1u);
}

TEST_F(SysctrlTest, RestartsLogTheReasonAndRunReboot)
{
    cmdrunner_install(Recorder::run, &rec_);
    // Each case pairs a restart function with the reason it must log after "system reboot:". Every
    // restart returns 0 and runs exactly "reboot".
    struct Case {
        int (*fn)(const char *);
        const char *reason;
    } cases[] = {
        {sysctrl_system_reboot, "servercmd_handle_config"},
        {sysctrl_reboot, "servercmd_handle_setterminal"},
        {sysctrl_reboot, "targetcmd_handle_setterminal"},
    };
    for (const Case &c : cases) {
        // Clearing the recorder per case lets the size check prove that each call runs exactly one
        // command.
        rec_.commands.clear();
        EXPECT_EQ(c.fn(c.reason), 0);
        ASSERT_EQ(rec_.commands.size(), 1u) << c.reason;
        EXPECT_EQ(rec_.commands[0], "reboot");
        EXPECT_NE(log_text().find(std::string("system reboot:") + c.reason), std::string::npos) << c.reason;
    }
    // Restarts are logged under a different entry marker than the "====" tag of the command line
    // checked earlier.
    EXPECT_NE(log_text().find("XXXX[sysctrl.cpp:"), std::string::npos);
}

// sysctrl_read_file returns the number of bytes it copied, capped at the buffer size. For a file
// that does not exist it returns -1 and logs the path.
TEST_F(SysctrlTest, ReadFileCountsBytesAndReportsAMissingFile)
{
    std::string path = dir_ + "/small";
    {
        std::ofstream f(path);
        f << "0123456789";
    }
    // buf is zero-filled, so the 10 copied bytes read as a C string even if the call adds no
    // terminator.
    char buf[32] = {0};
    EXPECT_EQ(sysctrl_read_file(path.c_str(), buf, sizeof buf), 10);
    EXPECT_STREQ(buf, "0123456789");
    // Reading the 10-byte file into a 4-byte buffer stops at 4 and returns 4. The result is
    // compared as 4 raw bytes because no terminator fits.
    char four[4];
    EXPECT_EQ(sysctrl_read_file(path.c_str(), four, sizeof four), 4);
    EXPECT_EQ(std::string(four, 4), "0123");

    std::string missing = dir_ + "/missing";
    EXPECT_EQ(sysctrl_read_file(missing.c_str(), buf, sizeof buf), -1);
    EXPECT_NE(log_text().find("open " + missing + " is error"), std::string::npos);
}

// make_date zero-fills the struct, then casts each int to its field's width, so table rows can be
// written as plain ints.
sysctrl_date make_date(int year, int month, int day, int hour, int minute, int second)
{
    sysctrl_date d = {};
    d.year = (unsigned short)year;
    d.month = (unsigned char)month;
    d.day = (unsigned char)day;
    d.hour = (unsigned char)hour;
    d.minute = (unsigned char)minute;
    d.second = (unsigned char)second;
    return d;
}

// sysctrl_set_date checks a date and formats it as "date MMDDhhmmYYYY.ss;hwclock --systohc". For
// example, 2024-01-02 03:04:05 becomes "date 010203042024.05". It returns the runner's status (3
// here). The table shows 1970 accepted and 1969 and 2100 refused, and Feb 29 allowed in 2024 and
// 2000 but not in 2023. Any refusal returns -1 and runs nothing.
TEST_F(SysctrlTest, SetDateRunsOnlyDatesInRange)
{
    cmdrunner_install(Recorder::run, &rec_);
    rec_.status = 3;
    struct Case {
        sysctrl_date date;
        const char *command;  // null: refused
    } cases[] = {
        {make_date(2024, 1, 2, 3, 4, 5), "date 010203042024.05;hwclock --systohc"},
        {make_date(2024, 2, 29, 23, 59, 59), "date 022923592024.59;hwclock --systohc"},
        {make_date(2000, 2, 29, 0, 0, 0), "date 022900002000.00;hwclock --systohc"},
        {make_date(1970, 12, 31, 12, 30, 0), "date 123112301970.00;hwclock --systohc"},
        {make_date(2023, 2, 29, 0, 0, 0), nullptr},
        {make_date(1900, 2, 28, 0, 0, 0), nullptr},
        {make_date(2024, 4, 31, 0, 0, 0), nullptr},
        {make_date(2024, 0, 1, 0, 0, 0), nullptr},
        {make_date(2024, 13, 1, 0, 0, 0), nullptr},
        {make_date(2024, 1, 0, 0, 0, 0), nullptr},
        {make_date(2024, 1, 1, 24, 0, 0), nullptr},
        {make_date(2024, 1, 1, 0, 60, 0), nullptr},
        {make_date(2024, 1, 1, 0, 0, 60), nullptr},
        {make_date(1969, 12, 31, 0, 0, 0), nullptr},
        {make_date(2100, 1, 1, 0, 0, 0), nullptr},
        {make_date(65535, 255, 255, 255, 255, 255), nullptr},
    };
    for (const Case &c : cases) {
        rec_.commands.clear();
        int rc = sysctrl_set_date(&c.date);
        // Accepted rows must run exactly the expected command and pass the recorder's status
        // through. Refused rows must return -1 with an empty recorder.
        if (c.command) {
            EXPECT_EQ(rc, 3) << c.command;
            EXPECT_EQ(rec_.commands, std::vector<std::string>{c.command});
        } else {
            EXPECT_EQ(rc, -1) << c.date.year << "-" << (int)c.date.month << "-" << (int)c.date.day;
            EXPECT_TRUE(rec_.commands.empty()) << rec_.commands[0];
        }
    }
    // The refusal log shows the date in zero-padded year-month-day form followed by "is error".
    EXPECT_NE(log_text().find("date:2023-02-29 00:00:00 is error"), std::string::npos) << log_text();
    // A null date is refused with -1 as well.
    EXPECT_EQ(sysctrl_set_date(nullptr), -1);
}

// sysctrl_update_time appends a single word to "/usr/sbin/updatetime", accepting an address, a
// host name or a text with dashes and colons. It refuses, with -1 and no command, an empty or null
// text, a text starting with a dash, and anything with a blank, a separator, a substitution or a
// newline.
TEST_F(SysctrlTest, TimeUpdateTakesOnlyAnAddressOrName)
{
    cmdrunner_install(Recorder::run, &rec_);
    struct Case {
        const char *text;
        const char *command;  // null: refused
    } cases[] = {
        {"192.168.1.100", "/usr/sbin/updatetime 192.168.1.100"},
        {"ntp.example-site.org", "/usr/sbin/updatetime ntp.example-site.org"},
        {"2024-01-02:03", "/usr/sbin/updatetime 2024-01-02:03"},
        {"", nullptr},
        {nullptr, nullptr},
        {"-f", nullptr},
        {"a;reboot", nullptr},
        {"a b", nullptr},
        {"$(reboot)", nullptr},
        {"a\nreboot", nullptr},
    };
    for (const Case &c : cases) {
        rec_.commands.clear();
        int rc = sysctrl_update_time(c.text);
        if (c.command) {
            // An accepted update returns 0 here, not the recorder's status.
            EXPECT_EQ(rc, 0) << c.text;
            EXPECT_EQ(rec_.commands, std::vector<std::string>{c.command});
        } else {
            EXPECT_EQ(rc, -1) << (c.text ? c.text : "(null)");
            EXPECT_TRUE(rec_.commands.empty()) << rec_.commands[0];
        }
    }
    // The refusal log repeats the text followed by "is error".
    EXPECT_NE(log_text().find("update time:a;reboot is error"), std::string::npos);
}

// For each text, the output of sysctrl_quote_word must split back into exactly that one word under
// shell_words. The texts cover blanks, quotes, substitutions, separators, globs, a tilde, an
// assignment form, a tab, a newline, an empty quote pair and a backslash.
TEST_F(SysctrlTest, QuotedWordsStayOneWord)
{
    for (const char *text : {"/home/etc/networking", "a b", "it's", "$(reboot)", "`x`", "a;b|c&d", "*", "~root",
                             "x=y", "tab\there", "line\nbreak", "''", "\\"}) {
        char buf[128];
        ASSERT_EQ(sysctrl_quote_word(text, buf, sizeof buf), 0) << text;
        EXPECT_EQ(shell_words(buf), std::vector<std::string>{text}) << text << " -> " << buf;
    }
    char buf[128];
    // A word made only of path characters comes back unchanged, which keeps the default rsync
    // command free of quotes.
    EXPECT_EQ(sysctrl_quote_word("/home/media/data/", buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "/home/media/data/");
    // Empty and null input are refused with -1.
    EXPECT_EQ(sysctrl_quote_word("", buf, sizeof buf), -1);
    EXPECT_EQ(sysctrl_quote_word(nullptr, buf, sizeof buf), -1);
    char small[4];
    // "a b" does not fit in 4 bytes once quoted. The call fails and leaves the output as an empty
    // string rather than a partial word.
    EXPECT_EQ(sysctrl_quote_word("a b", small, sizeof small), -1);
    EXPECT_STREQ(small, "");
}

TEST_F(SysctrlTest, MediaSyncMirrorsTheTerminalsModuleWithThePasswordFile)
{
    cmdrunner_install(Recorder::run, &rec_);
    rec_.status = 5;
    struct Case {
        int terminal;
        const char *server;
        const char *command;  // null: refused
    } cases[] = {
        {7, "10.0.0.1",
         "rsync -rt --delete --password-file=/home/etc/rsync.pas 10.0.0.1::terminal7 /home/media/data/"},
        {0, "192.168.1.100",
         "rsync -rt --delete --password-file=/home/etc/rsync.pas 192.168.1.100::terminal0 /home/media/data/"},
        {-1, "10.0.0.1", nullptr},
        {7, "", nullptr},
        {7, nullptr, nullptr},
        {7, "10.0.0.1;reboot", nullptr},
        {7, "server.example", nullptr},
        {7, "10.0.0.256", nullptr},
    };
    for (const Case &c : cases) {
        rec_.commands.clear();
        int rc = sysctrl_sync_media(c.terminal, c.server);
        if (c.command) {
            EXPECT_EQ(rc, 5);
            EXPECT_EQ(rec_.commands, std::vector<std::string>{c.command});
            EXPECT_NE(log_text().find(std::string(c.command) + " return :5"), std::string::npos);
        } else {
            EXPECT_EQ(rc, -1) << c.terminal << " " << (c.server ? c.server : "(null)");
            EXPECT_TRUE(rec_.commands.empty()) << rec_.commands[0];
        }
    }
    // The refusal log lists the terminal and the server separated by a comma.
    EXPECT_NE(log_text().find("sync media:7,10.0.0.1;reboot is error"), std::string::npos);

    // Both paths are settings: "config.ini" names them, a setter wins, and a
    // folder with blanks or quotes stays one word.
    std::string ini = dir_ + "/config.ini";
    // The ini file puts a blank in the media folder and an apostrophe in the password file path.
    // shell_words then proves that the command keeps each as one argument, with the folder given a
    // trailing slash.
    std::ofstream(ini) << "[config]\nmediadir=" << dir_ << "/my media\nrsyncpassfile=" << dir_ << "/pass's\n";
    configmgr_set_config_file(ini.c_str());
    rec_.commands.clear();
    EXPECT_EQ(sysctrl_sync_media(3, "10.0.0.1"), 5);
    ASSERT_EQ(rec_.commands.size(), 1u);
    EXPECT_EQ(shell_words(rec_.commands[0]),
              (std::vector<std::string>{"rsync", "-rt", "--delete", "--password-file=" + dir_ + "/pass's",
                                        "10.0.0.1::terminal3", dir_ + "/my media/"}));
    // Setters take precedence over the ini values, which are still in place. A folder given with
    // its own trailing slash appears with one slash in the command.
    ASSERT_EQ(sysctrl_set_media_dir("/srv/media/"), 0);
    ASSERT_EQ(sysctrl_set_rsync_password_file("/etc/rsync.secret"), 0);
    rec_.commands.clear();
    sysctrl_sync_media(3, "10.0.0.1");
    EXPECT_EQ(rec_.commands,
              std::vector<std::string>{"rsync -rt --delete --password-file=/etc/rsync.secret 10.0.0.1::terminal3 /srv/media/"});
    // The setters refuse an empty path, a null path and a 600-character path.
    EXPECT_EQ(sysctrl_set_media_dir(""), -1);
    EXPECT_EQ(sysctrl_set_rsync_password_file(nullptr), -1);
    EXPECT_EQ(sysctrl_set_media_dir(std::string(600, 'a').c_str()), -1);
    // After the reset and with no config file, the getters return the built-in defaults, which
    // have no trailing slash.
    sysctrl_reset_for_test();
    configmgr_set_config_file(nullptr);
    char path[600];
    EXPECT_STREQ(sysctrl_get_media_dir(path, sizeof path), "/home/media/data");
    EXPECT_STREQ(sysctrl_get_rsync_password_file(path, sizeof path), "/home/etc/rsync.pas");
}

// g_now is the time fake_now returns. Once sysctrl_set_clock_for_test installs fake_now,
// sysctrl_check_date sees whatever day the test puts here.
time_t g_now;
time_t fake_now(void) { return g_now; }

// local_time returns noon local time on the given day. tm_isdst -1 lets mktime decide daylight
// saving itself, and starting at noon means a one-hour shift cannot change the day.
time_t local_time(int year, int month, int day)
{
    struct tm t = {};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = 12;
    t.tm_isdst = -1;
    return mktime(&t);
}

// sysctrl_check_date returns 0 in every case. It issues "reboot" only from day 2 on and only while
// the workstate is 0. Day 1, state 2 and state 7 produce no command.
TEST_F(SysctrlTest, MonthlyRestartCheckRestartsOnlyAnIdleTerminalFromTheSecondDay)
{
    cmdrunner_install(Recorder::run, &rec_);
    sysctrl_set_clock_for_test(fake_now);
    struct Case {
        int day, workstate;
        bool reboot;
    } cases[] = {
        {1, 0, false}, {2, 0, true}, {15, 0, true}, {31, 0, true}, {2, 2, false}, {20, 7, false},
    };
    for (const Case &c : cases) {
        // Each case starts from a reset player. Only non-zero states are set, so the state-0 rows
        // rely on the reset leaving 0.
        playerctrl_reset_for_test();
        if (c.workstate)
            playerctrl_set_workstate("test", c.workstate);
        g_now = local_time(2024, 1, c.day);
        rec_.commands.clear();
        EXPECT_EQ(sysctrl_check_date(), 0);
        EXPECT_EQ(rec_.commands, c.reboot ? std::vector<std::string>{"reboot"} : std::vector<std::string>{})
            << "day " << c.day << " state " << c.workstate;
    }
    playerctrl_reset_for_test();
    // The restart logs the function name as its reason.
    EXPECT_NE(log_text().find("system reboot:sysctrl_check_date"), std::string::npos);
}

// sysctrl_link_webconfig runs the removal and then the symlink, logs each with its status (the
// recorder's 0 here), and returns 0.
TEST_F(SysctrlTest, WebConfigurationLinkRunsBothCommandsAndLogsThem)
{
    cmdrunner_install(Recorder::run, &rec_);
    EXPECT_EQ(sysctrl_link_webconfig(), 0);
    EXPECT_EQ(rec_.commands, (std::vector<std::string>{"rm -f /home/etc/boa",
                                                      "ln -s /home/etc/tonedeck-V1.3.0.cfg /var/www/config.cgi"}));
    std::string log = log_text();
    EXPECT_NE(log.find("rm -f /home/etc/boa return :0"), std::string::npos);
    EXPECT_NE(log.find("ln -s /home/etc/tonedeck-V1.3.0.cfg /var/www/config.cgi return :0"), std::string::npos);
}

}  // namespace
