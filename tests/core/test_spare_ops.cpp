// Operations that the program keeps for completeness but does not call in
// normal operation: the configuration store's extras, the handler-shaped
// functions outside the tables, the audio and network driver entry points,
// the text cut, the diagnostics helpers of the log and the thread layer's
// spare operations. Each is checked for what it hands back and logs.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "core/audioctrl.h"
#include "core/cmdpacket.h"
#include "core/log.h"
#include "core/logdiag.h"
#include "core/netmgr.h"
#include "core/playerctrl.h"
#include "core/servercmd_spare.h"
#include "core/sysctrl.h"
#include "core/webhandle.h"
#include "core/webhandle_extra.h"
#include "platform/pthreadmgr.h"
#include "support/core_fixture.h"

namespace {

// The configuration's defaults (no file), debug on, the log in a folder.
class SpareOpsTest : public corefixture::LogTest {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(start_log("spare", "none.ini"));
        playerctrl_reset_for_test();
    }
    void TearDown() override
    {
        playerctrl_reset_for_test();
        corefixture::LogTest::TearDown();
    }
};

TEST_F(SpareOpsTest, ConfigurationStoreExtras)
{
    configmgr_set_playkey("secret42");
    char key[32];
    EXPECT_EQ(configmgr_get_playkey(key, sizeof key), 0);
    EXPECT_STREQ(key, "secret42");
    char small[4];
    EXPECT_EQ(configmgr_get_playkey(small, sizeof small), 0);
    EXPECT_STREQ(small, "sec");
    EXPECT_EQ(configmgr_get_playkey(nullptr, 4), -1);

    char version[16];
    EXPECT_EQ(configmgr_get_version_number(version, sizeof version), 1024);
    EXPECT_STREQ(version, "V2.2.0");

    terminal_config *c = configmgr_get_config();
    ASSERT_STREQ(c->status.version, "V2.2.0:Nov 18 2015-09:45:24\n");
    c->changed = 0;
    EXPECT_EQ(configmgr_refresh_version(), 0);
    EXPECT_STREQ(c->status.version, "V2.2.0:Nov 18 2015[09:45:24]\n");
    EXPECT_EQ(c->changed, 1);
    c->changed = 0;
    EXPECT_EQ(configmgr_refresh_version(), 0);  // already current: not marked again
    EXPECT_EQ(c->changed, 0);

    for (int volume : {0, 4, 5, 99, 100}) {
        ASSERT_EQ(configmgr_set_volume(volume), 0);
        EXPECT_EQ(configmgr_apply_volume(), 0);
        EXPECT_NE(log_text().find("valume:" + std::to_string(volume / 5) + "\n"), std::string::npos) << volume;
    }
    configmgr_release();
    EXPECT_EQ(configmgr_check_ready(), 0);
    // The play key itself never reaches the log.
    EXPECT_EQ(log_text().find("secret42"), std::string::npos);
}

TEST_F(SpareOpsTest, HandlersOutsideTheTables)
{
    cmd_packet pkt;
    std::memset(&pkt, 0, sizeof pkt);
    pkt.cmd = 33;
    pkt.length = 5;
    std::memcpy(pkt.data, "hello", 5);
    EXPECT_EQ(servercmd_handle_none("127.0.0.2", 8888, &pkt), 0);
    EXPECT_EQ(servercmd_handle_data("127.0.0.2", 8888, &pkt), 0);
    EXPECT_NE(log_text().find("datalength :5,hello, 0"), std::string::npos) << log_text();

    int cmdstate = -1;
    EXPECT_EQ(servercmd_handle_state("127.0.0.2", 8888, &pkt), 0);
    playerctrl_get_cmdstate(&cmdstate);
    EXPECT_EQ(cmdstate, 0);
    EXPECT_NE(log_text().find("]33\n"), std::string::npos);
    pkt.state = 6;
    EXPECT_EQ(servercmd_handle_state("127.0.0.2", 8888, &pkt), 0);
    playerctrl_get_cmdstate(&cmdstate);
    EXPECT_EQ(cmdstate, 6);
    EXPECT_EQ(servercmd_handle_data("127.0.0.2", 8888, nullptr), -1);
    EXPECT_EQ(servercmd_handle_state("127.0.0.2", 8888, nullptr), -1);
}

TEST_F(SpareOpsTest, DriverEntryPointsDoNothing)
{
    EXPECT_EQ(audioctrl_set_hwvolume(7), 0);
    EXPECT_NE(log_text().find("valume:7"), std::string::npos);
    EXPECT_EQ(audioctrl_init(), 0);
    EXPECT_EQ(audioctrl_release(), 0);
    EXPECT_EQ(audioctrl_power_on(), 0);
    EXPECT_EQ(audioctrl_mute(1), 0);
    EXPECT_EQ(netmgr_init(), 0);

    pthreadmgr_thread t;
    EXPECT_EQ(pthreadmgr_cancel(&t), -1);
    int v = 5;
    EXPECT_EQ(pthreadmgr_get_priority(&v), 0);
    EXPECT_EQ(v, -1);
    EXPECT_EQ(pthreadmgr_get_policy(&v), 0);
    EXPECT_EQ(v, 0);
    pthreadmgr_lock();
    pthreadmgr_unlock();
}

TEST_F(SpareOpsTest, TextCutDropsThePatternExceptAtTheEnd)
{
    struct Case {
        const char *text, *pattern, *want;
    } cases[] = {
        {"a.mp3.b.mp3", ".mp3", "a.b.mp3"},
        {"abcabc", "abc", "abc"},
        {"xabcy", "abc", "xy"},
        {"no match", "zz", "no match"},
        {"abc", "", "abc"},
        {"", "a", ""},
        {"0123456789abcdefghijklmn", "-", "0123456789abcdefghi"},
        {"-0-1-2-3-4-5-6-7-8-9-a-b-c-d-e-f-g-h-i-j-", "-", "0123456789abcdefghi"},
    };
    for (const Case &c : cases) {
        char out[32];
        EXPECT_STREQ(sysctrl_cut_pattern(c.text, c.pattern, out, sizeof out), c.want) << c.text;
    }
    // Only the first 127 characters are looked at.
    std::string longtext(200, 'a');
    char out[32];
    EXPECT_STREQ(sysctrl_cut_pattern(longtext.c_str(), "a", out, sizeof out), "a");
    char tiny[4];
    EXPECT_STREQ(sysctrl_cut_pattern("abcdef", "x", tiny, sizeof tiny), "abc");
}

TEST_F(SpareOpsTest, HexDumpAndTimePrints)
{
    unsigned char bytes[20];
    for (int i = 0; i < 20; i++)
        bytes[i] = (unsigned char)i;
    testing::internal::CaptureStdout();
    log_hexdump("pkt", bytes, 20);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "\n|-----------------------------------------------------\npkt:20\n"
                   "000102030405060708090a0b0c0d0e0f10\n111213");

    testing::internal::CaptureStdout();
    log_time_mark();
    log_time_print("step");
    log_time_print_day("day");
    out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(std::regex_search(out, std::regex("^step\t\\(second of day: \\d+\\.\\d+s\\) \\(\\d+,\\d+\\)\n")))
        << out;
    EXPECT_TRUE(std::regex_search(out, std::regex("\nday    \\(second of day: \\d+\\.\\d+s\\)\n$"))) << out;

    char stamp[32];
    EXPECT_TRUE(std::regex_match(log_minute_stamp(stamp, sizeof stamp), std::regex("\\d{6,8}-\\d\\d:\\d\\d")))
        << stamp;
}

TEST_F(SpareOpsTest, FilesAreOwnerOnlyNeverThroughALinkAndTheLogIsBounded)
{
    mode_t old = umask(0);
    std::string raw = dir_ + "/raw.bin";
    EXPECT_EQ(log_append_raw(raw.c_str(), "ab", 2), 2);
    EXPECT_EQ(log_append_raw(raw.c_str(), "cd", 2), 2);
    struct stat st;
    ASSERT_EQ(stat(raw.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    char buf[16] = {0};
    EXPECT_EQ(log_read_file(raw.c_str(), buf, sizeof buf), 4);
    EXPECT_STREQ(buf, "abcd");
    EXPECT_EQ(log_read_file((dir_ + "/missing").c_str(), buf, sizeof buf), 0);

    // A link planted in place of the file is not followed.
    std::string victim = dir_ + "/victim";
    std::ofstream(victim) << "keep";
    ASSERT_EQ(symlink(victim.c_str(), (dir_ + "/link.bin").c_str()), 0);
    EXPECT_EQ(log_append_raw((dir_ + "/link.bin").c_str(), "x", 1), -1);
    ASSERT_EQ(symlink(victim.c_str(), (dir_ + "/always.log").c_str()), 0);
    EXPECT_EQ(log_write_always("always", "text", 0), -1);
    EXPECT_EQ(corefixture::read_file(victim), "keep");

    // Written whatever the debug switch says; the stamp only for a nonzero level.
    configmgr_get_config()->debug = 0;
    EXPECT_EQ(log_write_always("diag", "plain", 0), 0);
    EXPECT_EQ(log_write_always("diag", "stamped", 1), 0);
    std::string text = corefixture::read_file(dir_ + "/diag.log");
    EXPECT_TRUE(std::regex_match(text, std::regex("plain\n\\d{6,8}-\\d\\d:\\d\\d:stamped\n"))) << text;
    ASSERT_EQ(stat((dir_ + "/diag.log").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    umask(old);

    // At the size limit the file stops growing.
    ASSERT_EQ(truncate((dir_ + "/diag.log").c_str(), LOGDIAG_MAX_BYTES), 0);
    EXPECT_EQ(log_write_always("diag", "more", 0), -1);
    ASSERT_EQ(stat((dir_ + "/diag.log").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, LOGDIAG_MAX_BYTES);
}

}  // namespace
