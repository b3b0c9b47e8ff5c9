// fdprobe: stands in for /bin/sh where a test runs commands through the real
// process start, so no test reaches a shell. Called as a shell would be,
// "fdprobe -c 'REPORT [WAITFILE]'", it writes to REPORT one line per open
// descriptor ("fd N TARGET", TARGET as /proc/self/fd shows it) and the lines
// "sigblk HEX" and "sigign HEX" with its blocked and ignored signals, renaming
// the report into place when complete. With WAITFILE it then runs until that
// file exists (at most 120 s), standing in for a command that outlives its
// caller.
//
// "fdprobe -c 'pipeline REPORT'" plays the pipeline
// "while :; do echo y; done | head -n1" with the dispositions it was started
// with: a writer process writes "y" lines into a pipe for good, the reader
// takes one line and goes. The report gets "pipeline signal N" when the
// writer was ended by signal N (SIGPIPE, as in a shell started as it should
// be), or "pipeline spun E" when the writer met E write errors and gave up
// after 3 s (as one that ignores SIGPIPE would spin until killed).
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The writer of the pipeline: writes until a signal ends it, or gives up 3 s
// after its first write error, exiting with the count of errors (at most 255).
[[noreturn]] void spin_writer(int out)
{
    long errors = 0;
    std::chrono::steady_clock::time_point first{};
    for (;;) {
        if (write(out, "y\n", 2) < 0) {
            if (errors++ == 0)
                first = std::chrono::steady_clock::now();
            else if (std::chrono::steady_clock::now() - first > std::chrono::seconds(3))
                _exit(errors > 255 ? 255 : static_cast<int>(errors));
        }
    }
}

// "head -n1" over the writer; returns the report line.
std::string run_pipeline()
{
    int fds[2];
    if (pipe(fds) != 0)
        return "pipeline no-pipe";
    const pid_t writer = fork();
    if (writer < 0)
        return "pipeline no-fork";
    if (writer == 0) {
        close(fds[0]);
        spin_writer(fds[1]);
    }
    close(fds[1]);
    char c = 0;
    while (read(fds[0], &c, 1) == 1 && c != '\n') {
    }
    close(fds[0]);
    int status = 0;
    while (waitpid(writer, &status, 0) < 0) {
        if (errno != EINTR)
            return "pipeline no-wait";
    }
    if (WIFSIGNALED(status))
        return "pipeline signal " + std::to_string(WTERMSIG(status));
    return "pipeline spun " + std::to_string(WEXITSTATUS(status));
}

// The value of a "Name:" line of /proc/self/status.
std::string status_field(const std::string &name)
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(name + ":", 0) == 0) {
            std::istringstream value(line.substr(name.size() + 1));
            std::string hex;
            value >> hex;
            return hex;
        }
    }
    return "?";
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3 || std::strcmp(argv[1], "-c") != 0)
        return 2;
    std::istringstream words(argv[2]);
    std::string report, waitfile;
    words >> report >> waitfile;
    bool pipeline = false;
    if (report == "pipeline") {
        pipeline = true;
        report = waitfile;
        waitfile.clear();
    }
    if (report.empty())
        return 2;

    // Listed before anything of our own is opened but the listing itself.
    std::string lines;
    DIR *dir = opendir("/proc/self/fd");
    if (!dir)
        return 3;
    const int own = dirfd(dir);
    while (dirent *entry = readdir(dir)) {
        if (entry->d_name[0] == '.' || std::atoi(entry->d_name) == own)
            continue;
        char target[512] = {};
        const std::string link = std::string("/proc/self/fd/") + entry->d_name;
        if (readlink(link.c_str(), target, sizeof target - 1) < 0)
            std::strcpy(target, "?");
        lines += std::string("fd ") + entry->d_name + " " + target + "\n";
    }
    closedir(dir);
    lines += "sigblk " + status_field("SigBlk") + "\n";
    lines += "sigign " + status_field("SigIgn") + "\n";
    if (pipeline)
        lines += run_pipeline() + "\n";

    const std::string partial = report + ".part";
    {
        std::ofstream out(partial);
        out << lines;
        if (!out.flush())
            return 4;
    }
    if (std::rename(partial.c_str(), report.c_str()) != 0)
        return 4;

    if (!waitfile.empty()) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (access(waitfile.c_str(), F_OK) != 0 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return 0;
}
