// Shared fixture of the core suites (see core_fixture.h).
#include "support/core_fixture.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>
#include <wordexp.h>

#include "core/log.h"
#include "core/netmgr.h"
#include "core/playerctrl.h"
#include "core/servercmd.h"
#include "core/targetcmd.h"
#include "core/udpclient.h"
#include "platform/cmdrunner.h"

namespace corefixture {

using namespace std::chrono_literals;

// An unreadable path yields an unopened stream, so nothing is copied and the result is the empty
// string.
std::string read_file(const std::string &path)
{
    std::ifstream f(path);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

void write_config(const std::string &path, int port, const std::string &logdir, int volume)
{
    std::ofstream ini(path);
    ini << "[config]\nipaddr=127.0.0.2\nport=" << port << "\nbindaddr=127.0.0.1\n";
    if (!logdir.empty())
        ini << "debug=1\nlogdir=" << logdir << "\n";
    else
        ini << "debug=0\n";
    ini << "volume=" << volume << "\n";
}

std::vector<std::string> shell_words(const std::string &command)
{
    std::vector<std::string> words;
    wordexp_t w;
    // WRDE_NOCMD refuses command substitution and WRDE_UNDEF makes an undefined variable an error;
    // either failure returns the still-empty vector.
    if (wordexp(command.c_str(), &w, WRDE_NOCMD | WRDE_UNDEF) != 0)
        return words;
    for (size_t i = 0; i < w.we_wordc; i++)
        words.push_back(w.we_wordv[i]);
    wordfree(&w);
    return words;
}

int CommandRecorder::run(const char *command, void *ctx)
{
    // ctx is the recorder given to cmdrunner_install in start_core; the lock is needed because the
    // core may call the runner off the test thread.
    CommandRecorder *r = static_cast<CommandRecorder *>(ctx);
    std::lock_guard<std::mutex> guard(r->lock);
    r->commands.push_back(command);
    return r->status;
}

// Counters are static, shared by every test, and cleared only through reset().
int FakeEncoder::starts, FakeEncoder::stops, FakeEncoder::result;
startplay FakeEncoder::last;

int FakeEncoder::start(startplay *desc)
{
    starts++;
    last = *desc;
    return result;
}

int FakeEncoder::stop(void)
{
    stops++;
    return 0;
}

void FakeEncoder::reset()
{
    // Only the counters and result are cleared; last keeps the previous descriptor until the next
    // start.
    starts = stops = result = 0;
}

std::vector<displaylist_data> ListSink::chunks;

int ListSink::store(const displaylist_data *chunk)
{
    chunks.push_back(*chunk);
    return 1;
}

void LogTest::make_folder(const char *name)
{
    // mkdtemp replaces the trailing XXXXXX in place, e.g. name "core" gives /tmp/korvane_core_
    // followed by six random characters.
    std::string tmpl = std::string("/tmp/korvane_") + name + "_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    cmdrunner_set_limit(kRunnerLimitMs);
}

void LogTest::start_log(const char *name, const char *ini)
{
    ASSERT_NO_FATAL_FAILURE(make_folder(name));
    configmgr_reset_for_test();
    if (ini) {
        configmgr_set_config_file((dir_ + "/" + ini).c_str());
        configmgr_init();
    }
    // Debug is forced on after configmgr_init, so a debug= line in the given ini has no effect
    // here.
    configmgr_get_config()->debug = 1;
    ASSERT_EQ(log_set_folder(dir_.c_str()), 0);
}

void LogTest::TearDown()
{
    cmdrunner_set_limit(-1);
    configmgr_get_config()->debug = 0;
    log_reset_for_test();
    configmgr_reset_for_test();
    // dir_ stays empty when make_folder never ran or failed, so no folder is removed then.
    if (!dir_.empty())
        std::filesystem::remove_all(dir_);
}

std::string LogTest::log_text()
{
    return read_file(dir_ + "/serverlog.log");
}

void LogTest::clear_log()
{
    // The temporary stream truncates the log to zero length and closes at the end of the
    // statement.
    std::ofstream(dir_ + "/serverlog.log", std::ios::trunc);
}

void CoreTest::start_core(const Options &o)
{
    ASSERT_NO_FATAL_FAILURE(make_folder(o.name));
    serverpeer::Options po;
    po.answerheart = false;
    po.servelists = o.servelists;
    peer_ = std::make_unique<serverpeer::Peer>(po);
    // The core binds 127.0.0.1 at the peer's port: a port free there too, so
    // that another test binary running at the same time cannot hold it.
    ASSERT_TRUE(peer_->start_with_free_core_port());
    ini_ = dir_ + "/config.ini";
    // With logs off, an empty logdir is passed, which writes debug=0 and no log folder.
    write_config(ini_, peer_->port(), o.logs ? dir_ : std::string(), o.volume);
    if (o.scripts) {
        ASSERT_TRUE(std::filesystem::create_directory(dir_ + "/etc"));
        netmgr_set_script_dir((dir_ + "/etc").c_str());
        cmdrunner_install(CommandRecorder::run, &rec_);
    }
}

void CoreTest::start_player(const Options &o)
{
    ASSERT_NO_FATAL_FAILURE(start_core(o));
    // reset_config reads the config.ini that start_core just wrote, so the core talks to this
    // peer's port.
    reset_config();
    configmgr_set_terminalid(7);
    ASSERT_GE(udpclient_open(0), 0);
    FakeEncoder::reset();
    playerctrl_set_encoder_for_test(FakeEncoder::start, FakeEncoder::stop);
}

void CoreTest::reset_config()
{
    configmgr_reset_for_test();
    udpclient_reset_for_test();
    playerctrl_reset_for_test();
    targetcmd_reset_for_test();
    configmgr_set_config_file(ini_.c_str());
    configmgr_init();
}

void CoreTest::TearDown()
{
    // Hooks are removed before the peer stops and before LogTest::TearDown deletes the folder the
    // core may still write to.
    servercmd_set_displaylist_handler(nullptr);
    cmdrunner_install(nullptr, nullptr);
    netmgr_reset_for_test();
    playerctrl_reset_for_test();
    udpclient_reset_for_test();
    if (peer_)
        peer_->stop();
    LogTest::TearDown();
}

int CoreTest::deliver(uint16_t magic, uint16_t cmd, const void *data, int length, uint16_t state, int32_t terminalid,
                      const char *ip, int port)
{
    // Each delivered datagram takes the next sequence number, starting from 1.
    std::vector<uint8_t> d = serverpeer::make_datagram(magic, cmd, data, length, state, seq_++, terminalid);
    return udpclient_handle_datagram(d.data(), (int)d.size(), ip, port ? port : peer_->port());
}

std::vector<serverpeer::Received> CoreTest::sent_so_far()
{
    // This send is the marker: the peer sees it as a CMD_SYNC, and everything recorded before the
    // first CMD_SYNC was sent earlier.
    udpclient_send_taskctrl(99, 99, 99, 99);
    EXPECT_TRUE(peer_->wait_for(
        [](const std::vector<serverpeer::Received> &r) {
            for (const auto &x : r)
                if (x.packet.cmd == CMD_SYNC)
                    return true;
            return false;
        },
        5s));
    std::vector<serverpeer::Received> out;
    for (const auto &x : peer_->received()) {
        if (x.packet.cmd == CMD_SYNC)
            break;
        out.push_back(x);
    }
    // Clearing drops the marker and anything after it, so the next call starts from an empty
    // record.
    peer_->clear();
    return out;
}

int CoreTest::cmdstate()
{
    // c starts at -1, the value returned when the getter leaves it unset.
    int c = -1;
    playerctrl_get_cmdstate(&c);
    return c;
}

playerctrl_state CoreTest::state()
{
    playerctrl_state s;
    playerctrl_get_state(&s);
    return s;
}

void CommandTest::SetUp()
{
    Options o;
    o.name = name_;
    ASSERT_NO_FATAL_FAILURE(start_core(o));
    configmgr_reset_for_test();
    udpclient_reset_for_test();
    configmgr_set_config_file(ini_.c_str());
    // reset_core reads the configuration again and installs the fake encoder before the channel
    // opens.
    reset_core();
    ASSERT_GE(udpclient_open(0), 0);
    servercmd_set_displaylist_handler(ListSink::store);
}

void CommandTest::reset_core()
{
    configmgr_reset_for_test();
    configmgr_set_config_file(ini_.c_str());
    configmgr_init();
    configmgr_set_terminalid(7);
    playerctrl_reset_for_test();
    targetcmd_reset_for_test();
    playerctrl_set_encoder_for_test(FakeEncoder::start, FakeEncoder::stop);
    FakeEncoder::reset();
    ListSink::chunks.clear();
    rec_.commands.clear();
    // The peer's records and the log are emptied, so each test sees only what it caused.
    peer_->clear();
    clear_log();
}

}  // namespace corefixture
