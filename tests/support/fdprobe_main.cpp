// fdprobe: stands in for /bin/sh where a test runs commands through the real
// process start, so no test reaches a shell. Called as a shell would be,
// "fdprobe -c 'REPORT [WAITFILE]'", it writes to REPORT one line per open
// descriptor ("fd N TARGET", TARGET as /proc/self/fd shows it) and a line
// "sigblk HEX" with its blocked signals, renaming the report into place when
// complete. With WAITFILE it then runs until that file exists (at most 120 s),
// standing in for a command that outlives its caller.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>

int main(int argc, char **argv)
{
    if (argc != 3 || std::strcmp(argv[1], "-c") != 0)
        return 2;
    std::istringstream words(argv[2]);
    std::string report, waitfile;
    words >> report >> waitfile;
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
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("SigBlk:", 0) == 0) {
            std::istringstream value(line.substr(7));
            std::string hex;
            value >> hex;
            lines += "sigblk " + hex + "\n";
        }
    }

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
