// Configuration store: start-up defaults, "config.ini" cases, volume limits,
// output names, sequence counters and the settings outside the record.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <unistd.h>

#include "core/log.h"
#include "core/webhandle.h"
#include "support/core_fixture.h"

namespace {

// Each test starts from reset configuration and log state, with its own temporary directory
// holding config.ini, so nothing carries over between tests or from the calling environment.
class WebhandleTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        configmgr_reset_for_test();
        log_reset_for_test();
        // Both environment overrides are cleared first, because configmgr_init reads them and a
        // value left in the shell would change the expected defaults.
        unsetenv(CONFIGMGR_ADMINPASSWORD_ENV);
        unsetenv(CONFIGMGR_BINDADDR_ENV);
        // mkdtemp replaces the six X characters in place, so the array must be writable; a null
        // result stops the test before dir_ is used.
        char tmpl[] = "/tmp/korvane_cfg_XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(tmpl));
        dir_ = tmpl;
        // Only the path is set here; the file is written by write_ini, so tests that never call it
        // run against the no-file defaults.
        configmgr_set_config_file((dir_ + "/config.ini").c_str());
    }
    void TearDown() override
    {
        // Only the two files the tests create are removed; rmdir succeeds only once the directory
        // is empty.
        unlink((dir_ + "/config.ini").c_str());
        unlink((dir_ + "/serverlog.log").c_str());
        rmdir(dir_.c_str());
        unsetenv(CONFIGMGR_ADMINPASSWORD_ENV);
        configmgr_reset_for_test();
        log_reset_for_test();
    }
    // The body goes under a "[config]" section header and replaces any earlier file, so each call
    // defines the whole configuration.
    void write_ini(const std::string &body)
    {
        std::ofstream out(dir_ + "/config.ini");
        out << "[config]\n" << body;
    }
    // Reads the log file that init opens in dir_ when logdir points there.
    std::string log_text() const { return corefixture::read_file(dir_ + "/serverlog.log"); }
    std::string dir_;
};

// With no config.ini present, init still returns 0 and fills every field from built-in values; the
// pointer comparison shows the status block lives inside the config record.
TEST_F(WebhandleTest, DefaultsWithoutConfigFile)
{
    ASSERT_EQ(0, configmgr_init());
    const terminal_config *c = configmgr_get_config();
    const terminal_status *st = configmgr_get_status();
    EXPECT_EQ(&c->status, st);
    EXPECT_STREQ("Korvane0", st->name);
    EXPECT_STREQ("ff:ff:ff:ff:00:00", st->mac);
    EXPECT_EQ(8888, configmgr_get_ctrlport());
    EXPECT_STREQ(CONFIGMGR_DEFAULT_SERVERIP, c->serverip);
    EXPECT_STREQ(CONFIGMGR_DEFAULT_SERVERIP, configmgr_get_serverip());
    EXPECT_EQ(-1, configmgr_get_terminalid());
    EXPECT_EQ(0, configmgr_get_volume());
    EXPECT_EQ(99, configmgr_get_volume2());
    EXPECT_EQ(0, c->debug);
    EXPECT_EQ(0, c->sourceid);
    EXPECT_EQ(34835, configmgr_get_dataport());
    EXPECT_EQ(8090, c->httpport);
    EXPECT_EQ(8090, st->port);
    EXPECT_EQ(9, configmgr_get_priority());
    EXPECT_EQ(12, st->terminaltype);
    EXPECT_EQ(1, st->devicestate);
    EXPECT_EQ(1, st->flag);
    EXPECT_EQ(1, st->codec);
    EXPECT_EQ(2, st->byte108);
    EXPECT_EQ(0, st->workstate);
    EXPECT_STREQ("V2.2.0:Nov 18 2015-09:45:24\n", st->version);
    // The version text keeps its trailing newline, which counts toward the 28 characters.
    EXPECT_EQ(28u, strlen(st->version));
    EXPECT_STREQ("user", c->user);
    EXPECT_STREQ("", c->playkey);
    EXPECT_STREQ("useradmin", c->adminuser);
    EXPECT_STREQ(CONFIGMGR_DEFAULT_ADMINPASSWORD, c->adminpassword);
    // Only the length of the default password is checked, not its value.
    EXPECT_EQ(6u, strlen(CONFIGMGR_DEFAULT_ADMINPASSWORD));
    EXPECT_STREQ("2", c->dhcparg);
    EXPECT_EQ(5, c->param1);
    EXPECT_EQ(5, c->param2);
    EXPECT_STREQ(CONFIGMGR_DEFAULT_BINDADDR, configmgr_get_bindaddr());
    EXPECT_EQ(2, configmgr_get_heartstate());
}

// One row per config.ini body, with the values expected after init; what labels the row in failure
// output.
struct IniCase {
    const char *what;
    const char *body;
    const char *name;
    const char *mac;
    const char *serverip;
    int ctrlport;
    int volume;
    int debug;
};

// The name appends sourceid in decimal and the mac's last two bytes hold its low 16 bits. 300 is
// 0x012c, giving 01:2c. -5 gives ff:fb. 65537 keeps only 0x0001, so both name and mac show 1.
// Volume keeps its low byte: 300 & 0xff = 44. A non-numeric port reads as 0, while an empty port
// falls back to 8888 and an empty ipaddr stays empty.
const IniCase kIniCases[] = {
    {"all keys", "ipaddr=127.0.0.2\nsourceid=3\nport=9000\nvolume=40\ndebug=0\n", "Korvane3", "ff:ff:ff:ff:00:03",
     "127.0.0.2", 9000, 40, 0},
    {"sourceid 300", "sourceid=300\n", "Korvane300", "ff:ff:ff:ff:01:2c", CONFIGMGR_DEFAULT_SERVERIP, 8888, 0, 0},
    {"negative sourceid", "sourceid=-5\n", "Korvane-5", "ff:ff:ff:ff:ff:fb", CONFIGMGR_DEFAULT_SERVERIP, 8888, 0, 0},
    {"sourceid kept in 16 bits", "sourceid=65537\n", "Korvane1", "ff:ff:ff:ff:00:01", CONFIGMGR_DEFAULT_SERVERIP,
     8888, 0, 0},
    {"long ipaddr cut to 31", "ipaddr=1234567890123456789012345678901234567890\n", "Korvane0", "ff:ff:ff:ff:00:00",
     "1234567890123456789012345678901", 8888, 0, 0},
    {"volume keeps its low byte", "volume=300\n", "Korvane0", "ff:ff:ff:ff:00:00", CONFIGMGR_DEFAULT_SERVERIP, 8888,
     44, 0},
    {"non-numeric values read as 0", "port=abc\nvolume=x\nsourceid=y\n", "Korvane0", "ff:ff:ff:ff:00:00",
     CONFIGMGR_DEFAULT_SERVERIP, 0, 0, 0},
    {"empty values give defaults", "port=\nvolume=\nipaddr=\n", "Korvane0", "ff:ff:ff:ff:00:00", "", 8888, 0, 0},
    {"debug switch", "debug=2\n", "Korvane0", "ff:ff:ff:ff:00:00", CONFIGMGR_DEFAULT_SERVERIP, 8888, 0, 2},
};

TEST_F(WebhandleTest, ConfigIniCases)
{
    for (const IniCase &c : kIniCases) {
        SCOPED_TRACE(c.what);
        // Reset clears the previous row's state; the config path is then set again, in the same
        // order SetUp uses, before the new file is written.
        configmgr_reset_for_test();
        configmgr_set_config_file((dir_ + "/config.ini").c_str());
        write_ini(c.body);
        ASSERT_EQ(0, configmgr_init());
        EXPECT_STREQ(c.name, configmgr_get_status()->name);
        EXPECT_STREQ(c.mac, configmgr_get_status()->mac);
        EXPECT_STREQ(c.serverip, configmgr_get_config()->serverip);
        EXPECT_STREQ(c.serverip, configmgr_get_serverip());
        EXPECT_EQ(c.ctrlport, configmgr_get_ctrlport());
        EXPECT_EQ(c.volume, configmgr_get_volume());
        EXPECT_EQ(c.debug, configmgr_get_config()->debug);
    }
}

TEST_F(WebhandleTest, DebugStartupLogsOnlyTheFinalLine)
{
    // With debug=1 and logdir set, the log folder moves to dir_ and startup writes one summary
    // line of address, port, mac and version, but not the field lines checked below.
    write_ini("debug=1\nlogdir=" + dir_ + "\nipaddr=127.0.0.2\n");
    ASSERT_EQ(0, configmgr_init());
    EXPECT_STREQ(dir_.c_str(), log_get_folder());
    std::string text = log_text();
    EXPECT_NE(std::string::npos, text.find("]ip:127.0.0.2:,port:8888,mac:ff:ff:ff:ff:00:00 version:V2.2.0:"))
        << text;
    EXPECT_EQ(std::string::npos, text.find("c_serverip:")) << text;
    EXPECT_EQ(std::string::npos, text.find("name :")) << text;
}

TEST_F(WebhandleTest, LogSizeSetting)
{
    // logsize counts units of 1024 bytes: 64 gives 65536, while 0 and negative values keep
    // LOG_DEFAULT_LIMIT.
    struct {
        const char *line;
        long want;
    } cases[] = {
        {"", LOG_DEFAULT_LIMIT},
        {"logsize=64\n", 64L * 1024},
        {"logsize=0\n", LOG_DEFAULT_LIMIT},
        {"logsize=-5\n", LOG_DEFAULT_LIMIT},
    };
    for (const auto &c : cases) {
        // Log state is reset too, because the limit set by one row would otherwise remain for the
        // next.
        log_reset_for_test();
        configmgr_reset_for_test();
        configmgr_set_config_file((dir_ + "/config.ini").c_str());
        write_ini(c.line);
        ASSERT_EQ(0, configmgr_init());
        EXPECT_EQ(c.want, log_get_limit()) << c.line;
    }
}

TEST_F(WebhandleTest, BindAddressSetting)
{
    write_ini("bindaddr=127.0.0.1\n");
    configmgr_init();
    EXPECT_STREQ("127.0.0.1", configmgr_get_bindaddr());

    // Rejected forms are an octet above 255, a host name, three parts, an empty string and octets
    // with leading zeros; each returns -1 and leaves the stored address unchanged.
    const char *bad[] = {"255.255.255.256", "localhost", "1.2.3", "", "010.000.000.001"};
    for (const char *b : bad) {
        SCOPED_TRACE(b);
        EXPECT_EQ(-1, configmgr_set_bindaddr(b));
        EXPECT_STREQ("127.0.0.1", configmgr_get_bindaddr()) << "an invalid address changes nothing";
    }
    configmgr_reset_for_test();
    configmgr_set_config_file((dir_ + "/config.ini").c_str());
    write_ini("bindaddr=not-an-address\n");
    configmgr_init();
    EXPECT_STREQ("0.0.0.0", configmgr_get_bindaddr());

    // The environment overrides the file; an invalid value is ignored.
    struct {
        const char *env;
        const char *want;
    } cases[] = {{"127.0.0.2", "127.0.0.2"}, {"nonsense", "127.0.0.1"}, {"", "127.0.0.1"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.env);
        configmgr_reset_for_test();
        configmgr_set_config_file((dir_ + "/config.ini").c_str());
        write_ini("bindaddr=127.0.0.1\n");
        setenv(CONFIGMGR_BINDADDR_ENV, c.env, 1);
        configmgr_init();
        // The variable is cleared right after init so it cannot reach the next row or later tests.
        unsetenv(CONFIGMGR_BINDADDR_ENV);
        EXPECT_STREQ(c.want, configmgr_get_bindaddr());
    }
}

TEST_F(WebhandleTest, AdministratorPasswordFromEnvironment)
{
    // A non-empty variable replaces the password; set but empty, the default is kept.
    setenv(CONFIGMGR_ADMINPASSWORD_ENV, "482913", 1);
    configmgr_init();
    EXPECT_STREQ("482913", configmgr_get_config()->adminpassword);
    configmgr_reset_for_test();
    setenv(CONFIGMGR_ADMINPASSWORD_ENV, "", 1);
    configmgr_init();
    EXPECT_STREQ(CONFIGMGR_DEFAULT_ADMINPASSWORD, configmgr_get_config()->adminpassword);
}

TEST_F(WebhandleTest, VolumeLimit)
{
    // Debug and logdir are set so the refusal message below is written to a readable log.
    write_ini("debug=1\nlogdir=" + dir_ + "\n");
    configmgr_init();
    // Volume accepts 0 to 100; 101 returns -1 and keeps the previous value. volume2 also refuses
    // 150 and stays at its default 99.
    EXPECT_EQ(0, configmgr_set_volume(100));
    EXPECT_EQ(100, configmgr_get_volume());
    EXPECT_EQ(-1, configmgr_set_volume(101));
    EXPECT_EQ(100, configmgr_get_volume());
    EXPECT_NE(std::string::npos, log_text().find("volume :101 is biger than max\n")) << log_text();
    EXPECT_EQ(-1, configmgr_set_volume2(150));
    EXPECT_EQ(99, configmgr_get_volume2());
    EXPECT_EQ(0, configmgr_set_volume(0));
    EXPECT_EQ(0, configmgr_get_volume());
}

TEST_F(WebhandleTest, PlayKeyNeverReachesTheLog)
{
    write_ini("debug=1\nlogdir=" + dir_ + "\n");
    configmgr_init();
    // check_playkey returns 0 only for the stored key. Neither the key nor the default admin
    // password may appear anywhere in the debug log.
    EXPECT_EQ(0, configmgr_set_playkey("s3cr3t-key"));
    EXPECT_STREQ("s3cr3t-key", configmgr_get_config()->playkey);
    EXPECT_EQ(0, configmgr_check_playkey("s3cr3t-key"));
    EXPECT_EQ(-1, configmgr_check_playkey("other"));
    std::string text = log_text();
    EXPECT_EQ(std::string::npos, text.find("s3cr3t")) << text;
    EXPECT_EQ(std::string::npos, text.find(CONFIGMGR_DEFAULT_ADMINPASSWORD)) << text;
    // At most 31 characters are stored.
    std::string longkey(40, 'k');
    // A 40-character key is cut, not refused.
    configmgr_set_playkey(longkey.c_str());
    EXPECT_EQ(31u, strlen(configmgr_get_config()->playkey));
}

TEST_F(WebhandleTest, HeartReplyAdoptsIdAndPorts)
{
    configmgr_init();
    terminal_status reply;
    // The reply is zeroed so only port and port2 carry values; update_heart takes the terminal id
    // from its first argument and both ports from the reply.
    memset(&reply, 0, sizeof(reply));
    reply.port = 9090;
    reply.port2 = 4242;
    EXPECT_EQ(0, configmgr_update_heart(7, &reply));
    EXPECT_EQ(7, configmgr_get_terminalid());
    EXPECT_EQ(9090, configmgr_get_config()->httpport);
    EXPECT_EQ(4242, configmgr_get_port2());
}

TEST_F(WebhandleTest, SequenceCheckCountsGaps)
{
    // Each row is checked after the ones before it, so their order carries the state. A seq one
    // above lastseq returns 0; anything else, a jump from 2 to 5 or a repeat of 6, returns -1 and
    // adds one gap, yet lastseq still takes the new value.
    configmgr_init();
    struct {
        int32_t seq;
        int want;
        int32_t lastseq;
        int gaps;
    } steps[] = {
        {1, 0, 1, 0}, {2, 0, 2, 0}, {5, -1, 5, 1}, {6, 0, 6, 1}, {6, -1, 6, 2}, {INT_MAX, -1, INT_MAX, 3},
        // unsigned 32-bit arithmetic: INT_MAX + 1 is expected without overflow
        {INT_MIN, 0, INT_MIN, 3}, {INT_MIN + 1, 0, INT_MIN + 1, 3},
    };
    for (const auto &s : steps) {
        SCOPED_TRACE(s.seq);
        EXPECT_EQ(s.want, configmgr_check_sequence(s.seq));
        EXPECT_EQ(s.lastseq, configmgr_get_config()->lastseq);
        EXPECT_EQ(s.gaps, configmgr_get_config()->seqgaps);
    }
}

TEST_F(WebhandleTest, SendSequenceStartsAtZeroAndWraps)
{
    configmgr_init();
    // next_sequence returns the current sendseq and then adds one, so the first call gives 0.
    // Writing sendseq through the config pointer sets the next returned value; INT_MAX is followed
    // by INT_MIN, and -1 by 0.
    EXPECT_EQ(0, configmgr_next_sequence());
    EXPECT_EQ(1, configmgr_next_sequence());
    configmgr_get_config()->sendseq = INT_MAX;
    EXPECT_EQ(INT_MAX, configmgr_next_sequence());
    EXPECT_EQ(INT_MIN, configmgr_next_sequence());
    configmgr_get_config()->sendseq = -1;
    EXPECT_EQ(-1, configmgr_next_sequence());
    EXPECT_EQ(0, configmgr_next_sequence());
}

TEST_F(WebhandleTest, OutputNames)
{
    write_ini("ipaddr=127.0.0.2\n");
    configmgr_init();
    // The terminal id 7 and HTTP port 8091 are set after init, so the names below use them instead
    // of the defaults.
    configmgr_set_terminalid(7);
    configmgr_get_config()->httpport = 8091;

    // Task types 0, 2, 23 and 25 give an HTTP feed name from server address, HTTP port and
    // terminal id. 21 and 22 give a UDP name with data port 34835 as both target and local port.
    // 24 gives a local mp3 path with a fourteen-digit part.
    struct {
        int tasktype;
        const char *pattern;
    } cases[] = {
        {23, "^http://127\\.0\\.0\\.2:8091/feed7\\.ffm$"},
        {2, "^http://127\\.0\\.0\\.2:8091/feed7\\.ffm$"},
        {0, "^http://127\\.0\\.0\\.2:8091/feed7\\.ffm$"},
        {25, "^http://127\\.0\\.0\\.2:8091/feed7\\.ffm$"},
        {21, "^udp://127\\.0\\.0\\.2:34835/rtp\\.ymh\\?localport=34835$"},
        {22, "^udp://127\\.0\\.0\\.2:34835/rtp\\.ymh\\?localport=34835$"},
        {24, "^/home/media/r[0-9]{14}\\.mp3$"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.tasktype);
        startplay sp;
        memset(&sp, 0, sizeof(sp));
        sp.tasktype = (uint8_t)c.tasktype;
        sp.samplerate = 8000;
        sp.channels = 1;
        ASSERT_EQ(0, configmgr_build_output(&sp));
        EXPECT_TRUE(std::regex_match(std::string(sp.filename), std::regex(c.pattern))) << sp.filename;
        EXPECT_STREQ("1", sp.name);
        EXPECT_EQ(1, sp.channels);
        EXPECT_EQ(8000, sp.samplerate);
        // The bitrate is channels times sample rate times 4: 1 * 8000 * 4 = 32000. The codec comes
        // from the status record, 1 by default.
        EXPECT_EQ(1 * 8000 * 4, sp.bitrate);
        EXPECT_EQ(1, sp.codec);
    }
}

// Zero channels and zero sample rate become 2 and 16000, so the bitrate is 2 * 16000 * 4 = 128000.
// The codec follows the status codec, set to 3 here. With no terminal id set, the feed name
// carries -1, as in feed-1.ffm.
TEST_F(WebhandleTest, OutputDefaultsChannelsAndRate)
{
    configmgr_init();
    startplay sp;
    memset(&sp, 0, sizeof(sp));
    sp.tasktype = 2;
    configmgr_get_status()->codec = 3;
    ASSERT_EQ(0, configmgr_build_output(&sp));
    EXPECT_EQ(2, sp.channels);
    EXPECT_EQ(16000, sp.samplerate);
    EXPECT_EQ(2 * 16000 * 4, sp.bitrate);
    EXPECT_EQ(3, sp.codec);
    EXPECT_STREQ("http://" CONFIGMGR_DEFAULT_SERVERIP ":8090/feed-1.ffm", sp.filename);
}

TEST_F(WebhandleTest, HeartMissCheck)
{
    configmgr_init();
    configmgr_set_terminalid(7);
    // Each check_config call without a heart reply counts a miss and returns -1. Four misses keep
    // the id and set heartstate to 1; the fifth clears the id to -1, and reset_heartmiss brings
    // heartstate back to 2.
    for (int i = 1; i <= 4; i++) {
        EXPECT_EQ(-1, configmgr_check_config());
        EXPECT_EQ(7, configmgr_get_terminalid()) << "still registered after " << i << " misses";
    }
    EXPECT_EQ(1, configmgr_get_heartstate());
    EXPECT_EQ(-1, configmgr_check_config());
    EXPECT_EQ(-1, configmgr_get_terminalid());
    configmgr_reset_heartmiss();
    EXPECT_EQ(2, configmgr_get_heartstate());
}

TEST_F(WebhandleTest, ServerAddressSetter)
{
    configmgr_init();
    EXPECT_EQ(0, configmgr_set_serverip("127.0.0.9"));
    EXPECT_STREQ("127.0.0.9", configmgr_get_serverip());
}

}  // namespace
