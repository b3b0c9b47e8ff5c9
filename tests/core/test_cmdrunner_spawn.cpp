// The process start behind the real command runner: a command gets the
// standard streams and nothing else the console holds, and starts with every
// signal at its default action and none blocked. The commands run fdprobe
// (in place of /bin/sh, so no test reaches a shell) through the shell
// runner's own start, by cmdrunner_run and cmdrunner_run_bounded, the two
// ways every command of the core is run.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/file.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "platform/cmdrunner.h"

using namespace std::chrono_literals;

namespace {

// Runs every command on fdprobe, started as the shell runner starts /bin/sh.
int probe_runner(const char *command, void *)
{
    return cmdrunner_spawn_shell(KORVANE_FDPROBE, command);
}

std::string fd_target(int fd)
{
    char target[512] = {};
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    if (readlink(link.c_str(), target, sizeof target - 1) < 0)
        return "(closed)";
    return target;
}

// What fdprobe wrote: its descriptors and their targets, its blocked and
// ignored signals, and how its pipeline ended.
struct Report {
    std::map<int, std::string> fds;
    std::string sigblk, sigign, pipeline;
};

bool wait_report(const std::string &path, Report *report, std::chrono::seconds bound = 60s)
{
    const auto until = std::chrono::steady_clock::now() + bound;
    while (!std::filesystem::exists(path)) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(10ms);
    }
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string kind, a, b;
        words >> kind >> a;
        std::getline(words, b);
        if (kind == "fd")
            report->fds[std::stoi(a)] = b.empty() ? b : b.substr(1);
        else if (kind == "sigblk")
            report->sigblk = a;
        else if (kind == "sigign")
            report->sigign = a;
        else if (kind == "pipeline")
            report->pipeline = a + b;
    }
    return true;
}

std::string describe(const Report &r)
{
    std::string s;
    for (const auto &[fd, target] : r.fds)
        s += std::to_string(fd) + "=" + target + " ";
    return s + "sigblk=" + r.sigblk + " sigign=" + r.sigign;
}

// A TCP connection on loopback with both ends here: the client end stands
// for the database client's socket (opened without close-on-exec).
struct Connection {
    int listener = -1, client = -1, server = -1;
    bool open()
    {
        listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (listener < 0 || bind(listener, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0
            || listen(listener, 1) != 0
            || getsockname(listener, reinterpret_cast<sockaddr *>(&a), &len) != 0)
            return false;
        client = socket(AF_INET, SOCK_STREAM, 0);   // no close-on-exec, as the client library
        if (client < 0 || connect(client, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0)
            return false;
        server = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        return server >= 0;
    }
    // True when the server end sees the client end closed within the bound.
    bool server_sees_close(int bound_ms)
    {
        pollfd p{server, POLLIN, 0};
        if (poll(&p, 1, bound_ms) != 1)
            return false;
        char c;
        return read(server, &c, 1) == 0;
    }
    ~Connection()
    {
        for (int fd : {listener, client, server})
            if (fd >= 0)
                close(fd);
    }
};

class CmdrunnerSpawnTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/korvane-spawn-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        cmdrunner_install(probe_runner, nullptr);
    }
    void TearDown() override
    {
        std::ofstream(dir_ + "/end").put('\n');   // lets a waiting probe end
        EXPECT_EQ(0, cmdrunner_wait_idle(120000));
        cmdrunner_set_limit(-1);
        cmdrunner_install(nullptr, nullptr);
        std::filesystem::remove_all(dir_);
    }
    // A lock file, locked, opened without close-on-exec as a script hands it down.
    int locked_file(const std::string &name)
    {
        const int fd = open((dir_ + "/" + name).c_str(), O_RDWR | O_CREAT, 0600);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(0, flock(fd, LOCK_EX | LOCK_NB));
        return fd;
    }
    std::string dir_;
};

// Whatever the console holds without close-on-exec, and whatever signals
// the calling thread blocks, the command starts with descriptors 0, 1 and 2
// (the console's own standard streams) and an empty signal mask; on the
// caller's thread and on a thread of its own alike.
TEST_F(CmdrunnerSpawnTest, CommandsGetTheStandardStreamsOnly)
{
    Connection db;
    ASSERT_TRUE(db.open());
    const int lock = locked_file("run.lock");
    int pipefd[2];
    ASSERT_EQ(0, pipe(pipefd));
    const int high = fcntl(STDOUT_FILENO, F_DUPFD, 200);   // no close-on-exec
    ASSERT_GE(high, 200);
    sigset_t blocked, previous;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR1);
    sigaddset(&blocked, SIGTERM);
    ASSERT_EQ(0, pthread_sigmask(SIG_BLOCK, &blocked, &previous));

    const std::map<int, std::string> standard = {
        {0, fd_target(0)}, {1, fd_target(1)}, {2, fd_target(2)}};
    struct Case {
        const char *name;
        int (*run)(const char *);
    };
    for (const Case &c : {Case{"caller's thread", cmdrunner_run},
                          Case{"bounded", cmdrunner_run_bounded}}) {
        SCOPED_TRACE(c.name);
        const std::string report_path = dir_ + "/" + (c.run == cmdrunner_run ? "a" : "b");
        const int status = c.run(report_path.c_str());
        if (c.run == cmdrunner_run) {
            EXPECT_EQ(0, status);
        }
        Report report;
        ASSERT_TRUE(wait_report(report_path, &report));
        EXPECT_EQ(report.fds, standard) << describe(report);
        EXPECT_EQ(report.sigblk, "0000000000000000") << describe(report);
    }
    ASSERT_EQ(0, pthread_sigmask(SIG_SETMASK, &previous, nullptr));

    // A program that cannot be started is a failure, as before.
    char arg0[] = "x";
    char *argv[] = {arg0, nullptr};
    EXPECT_EQ(-1, cmdrunner_spawn("/nonexistent/program", argv));

    for (int fd : {lock, pipefd[0], pipefd[1], high})
        close(fd);
}

// A command that outlives its caller (left running by the bounded runner)
// keeps neither the lock a start script handed down nor the database
// connection: once the console lets go of them, the next start can take the
// lock and the server sees the connection close.
TEST_F(CmdrunnerSpawnTest, ACommandLeftRunningHoldsNothingOfTheConsole)
{
    Connection db;
    ASSERT_TRUE(db.open());
    const int lock = locked_file("run.lock");
    cmdrunner_set_limit(0);
    const std::string report_path = dir_ + "/report";
    const std::string command = report_path + " " + dir_ + "/end";
    const int status = cmdrunner_run_bounded(command.c_str());
    ASSERT_TRUE(status == CMDRUNNER_RUNNING || status == 0) << status;
    Report report;
    ASSERT_TRUE(wait_report(report_path, &report));
    ASSERT_EQ(1, cmdrunner_running()) << "the probe is to run until told to end";

    // The console exits: its descriptors close; the command goes on.
    close(lock);
    close(db.client);
    db.client = -1;

    const int again = open((dir_ + "/run.lock").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(again, 0);
    EXPECT_EQ(0, flock(again, LOCK_EX | LOCK_NB)) << "the command still holds the lock: "
                                                   << describe(report);
    close(again);
    EXPECT_TRUE(db.server_sees_close(10000)) << "the command still holds the connection: "
                                              << describe(report);
}

// The console's process ignores SIGPIPE (the database client library sets it
// at the first connection) and may ignore or block others; a command still
// starts as from a login shell: every signal at its default action, none
// blocked. So a pipeline whose reader stops early ends its writer with
// SIGPIPE instead of spinning, and a command left in the background ends
// and gives back its slot.
TEST_F(CmdrunnerSpawnTest, CommandsStartWithDefaultSignalActions)
{
    struct sigaction ignore {}, handled {}, saved[3];
    ignore.sa_handler = SIG_IGN;
    handled.sa_handler = [](int) {};
    ASSERT_EQ(0, sigaction(SIGPIPE, &ignore, &saved[0]));
    ASSERT_EQ(0, sigaction(SIGHUP, &ignore, &saved[1]));
    ASSERT_EQ(0, sigaction(SIGUSR2, &handled, &saved[2]));
    sigset_t blocked, previous;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGPIPE);
    sigaddset(&blocked, SIGCHLD);
    ASSERT_EQ(0, pthread_sigmask(SIG_BLOCK, &blocked, &previous));

    struct Case {
        const char *name;
        int (*run)(const char *);
    };
    cmdrunner_set_limit(0);   // the bounded command goes on in the background
    for (const Case &c : {Case{"caller's thread", cmdrunner_run},
                          Case{"bounded", cmdrunner_run_bounded}}) {
        SCOPED_TRACE(c.name);
        const std::string report_path = dir_ + "/" + (c.run == cmdrunner_run ? "a" : "b");
        const int status = c.run(("pipeline " + report_path).c_str());
        if (c.run == cmdrunner_run) {
            EXPECT_EQ(0, status);
        }
        Report report;
        ASSERT_TRUE(wait_report(report_path, &report));
        EXPECT_EQ(report.sigign, "0000000000000000") << describe(report);
        EXPECT_EQ(report.sigblk, "0000000000000000") << describe(report);
        EXPECT_EQ(report.pipeline, "signal " + std::to_string(SIGPIPE)) << describe(report);
        // The command has ended: no slot is held.
        EXPECT_EQ(0, cmdrunner_wait_idle(60000));
    }

    ASSERT_EQ(0, pthread_sigmask(SIG_SETMASK, &previous, nullptr));
    sigaction(SIGPIPE, &saved[0], nullptr);
    sigaction(SIGHUP, &saved[1], nullptr);
    sigaction(SIGUSR2, &saved[2], nullptr);
}

// Standard streams closed when the program starts are taken by /dev/null, so
// no descriptor opened later is handed to a command as its input or output.
TEST(CmdrunnerStdStreams, ClosedStandardStreamsAreClaimed)
{
    for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        SCOPED_TRACE(fd);
        const std::string before = fd_target(fd);
        const int saved = fcntl(fd, F_DUPFD_CLOEXEC, 10);
        ASSERT_GE(saved, 10);
        // Open ones are left as they are.
        EXPECT_EQ(0, cmdrunner_claim_std_streams());
        EXPECT_EQ(fd_target(fd), before);
        close(fd);
        const int rc = cmdrunner_claim_std_streams();
        const std::string claimed = fd_target(fd);
        const int opened = open("/dev/null", O_RDONLY | O_CLOEXEC);   // takes the next free number
        ASSERT_EQ(fd, dup2(saved, fd));
        close(saved);
        EXPECT_EQ(0, rc);
        EXPECT_EQ(claimed, "/dev/null");
        EXPECT_GT(opened, STDERR_FILENO);
        if (opened >= 0)
            close(opened);
    }
}

} // namespace
