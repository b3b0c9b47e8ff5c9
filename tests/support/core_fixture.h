// Shared fixture of the core suites: a temporary folder, a broadcast-server
// peer on 127.0.0.2 that does not answer heartbeats, a config.ini naming
// both, and stand-ins for the command runner, the encoder and the
// display-list store. The core's modules are file-level singletons, so one
// fixture per process at a time; everything runs on the test thread except
// the peer's own thread and the runner, which may be called from the core.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/cmdpacket.h"
#include "core/playerctrl.h"
#include "core/playtypes.h"
#include "core/webhandle.h"
#include "support/serverpeer.h"

namespace corefixture {

// The whole file as text ("" when it cannot be read).
std::string read_file(const std::string &path);

// Writes a config.ini naming the server 127.0.0.2 at port, binding to
// 127.0.0.1, with volume=volume; a nonempty logdir turns on debug=1 with the
// log there, an empty one writes debug=0.
void write_config(const std::string &path, int port, const std::string &logdir, int volume);

// Splits a command text into words as the shell would, without running
// anything (command substitution is refused); empty when it does not parse.
std::vector<std::string> shell_words(const std::string &command);

// Stand-in command runner: keeps every command instead of running it and
// answers with status.
struct CommandRecorder {
    std::mutex lock;
    std::vector<std::string> commands;
    int status = 0;
    static int run(const char *command, void *ctx);
};

// Stand-in encoder: counts calls, keeps the last descriptor and answers
// with result (0 after reset).
struct FakeEncoder {
    static int starts, stops, result;
    static startplay last;
    static int start(startplay *desc);
    static int stop(void);
    static void reset();
};

// Stand-in display-list store: keeps every chunk handed over.
struct ListSink {
    static std::vector<displaylist_data> chunks;
    static int store(const displaylist_data *chunk);
};

// How CoreTest::start_core sets things up.
struct Options {
    const char *name = "core";  // temporary folder /tmp/korvane_<name>_XXXXXX
    bool servelists = false;    // the peer serves display lists
    bool logs = true;           // debug=1 with the log in the folder; else debug=0 and no log folder
    int volume = 60;            // volume= of the configuration
    bool scripts = true;        // network script folder <dir>/etc and the command recorder installed
};

// How long a bounded command run waits in these suites (ms). Their stand-in
// runners answer at once, but on a loaded machine the command's thread may
// start well after the program's own 300 ms: the tests look at what ran, not
// at the bound, so the run waits for it.
const int kRunnerLimitMs = 60000;

// Suites that need a temporary folder for the core's log and no peer;
// also the base of CoreTest.
class LogTest : public ::testing::Test {
protected:
    // Makes the folder /tmp/korvane_<name>_XXXXXX (dir_) and sets the bounded
    // runs' limit to kRunnerLimitMs; call inside ASSERT_NO_FATAL_FAILURE.
    void make_folder(const char *name);
    // make_folder, then the configuration back to the start (read from
    // <dir_>/<ini> when ini is given; a missing file gives the defaults),
    // debug on and the log in the folder.
    void start_log(const char *name, const char *ini = nullptr);
    // Debug off, runner limit, log and configuration back to the start,
    // folder removed.
    void TearDown() override;

    std::string log_text();
    void clear_log();

    std::string dir_;
};

class CoreTest : public LogTest {
protected:
    // Makes the folder, starts the peer and writes config.ini (ini_); call
    // inside ASSERT_NO_FATAL_FAILURE.
    void start_core(const Options &o);
    // start_core for the work-state suites, then the configuration read,
    // terminal id 7, the UDP channel open and the fake encoder installed
    // (reset); call inside ASSERT_NO_FATAL_FAILURE.
    void start_player(const Options &o);
    // Configuration, UDP channel, work state and mp3 state back to the start
    // with the configuration read from ini_.
    void reset_config();
    // Undoes every hook, then LogTest::TearDown.
    void TearDown() override;

    // Hands one datagram from the server (by default the peer's address and
    // port) to the receive path with the next sequence number.
    int deliver(uint16_t magic, uint16_t cmd, const void *data, int length, uint16_t state = 0,
                int32_t terminalid = 0, const char *ip = "127.0.0.2", int port = 0);
    // Everything the peer got up to a marker we send now (UDP on loopback
    // keeps the order of one sender); clears the peer's records.
    std::vector<serverpeer::Received> sent_so_far();
    int cmdstate();
    // The work-state machine as it stands.
    static playerctrl_state state();

    std::string ini_;
    std::unique_ptr<serverpeer::Peer> peer_;
    CommandRecorder rec_;
    int32_t seq_ = 1;
};

// The command-table suites: scripts and runner in the folder, the fake
// encoder and the list sink, terminal id 7, the channel open.
class CommandTest : public CoreTest {
protected:
    explicit CommandTest(const char *name) : name_(name) {}
    void SetUp() override;
    // Configuration, work state, mp3 state, recordings back to the start.
    void reset_core();

private:
    const char *name_;
};

}  // namespace corefixture
