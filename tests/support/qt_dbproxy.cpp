// DbProxy: see qt_dbproxy.h. One thread polls the listening socket, a wake
// pipe and both ends of every relayed connection; the test thread only
// changes the mode (under `lock`) and wakes it.
#include "qt_dbproxy.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <vector>

namespace {

long long nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

int connectTo(const QByteArray &host, int port)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (inet_pton(AF_INET, host.constData(), &addr.sin_addr) != 1
        || ::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Copies what is readable on `from` to `to`; false when either end is done.
bool pump(int from, int to)
{
    char buf[65536];
    const ssize_t n = ::read(from, buf, sizeof buf);
    if (n <= 0)
        return false;
    ssize_t off = 0;
    while (off < n) {
        const ssize_t w = ::write(to, buf + off, static_cast<size_t>(n - off));
        if (w <= 0)
            return false;
        off += w;
    }
    return true;
}

} // namespace

DbProxy::DbProxy(const QByteArray &targetHost, int port)
    : host(targetHost), targetPort(port)
{
}

DbProxy::~DbProxy()
{
    stopping = true;
    wake();
    if (worker.joinable())
        worker.join();
    if (listenFd >= 0)
        ::close(listenFd);
    for (int fd : wakePipe) {
        if (fd >= 0)
            ::close(fd);
    }
}

bool DbProxy::start()
{
    if (::pipe2(wakePipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd < 0)
        return false;
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (::bind(listenFd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0
        || ::listen(listenFd, 16) != 0
        || ::getsockname(listenFd, reinterpret_cast<sockaddr *>(&addr), &len) != 0)
        return false;
    listenPort = ntohs(addr.sin_port);
    worker = std::thread(&DbProxy::run, this);
    return true;
}

void DbProxy::setMode(Mode m, int seconds)
{
    {
        std::lock_guard<std::mutex> guard(lock);
        mode = m;
        frozenUntilMs = (m == Frozen && seconds > 0) ? nowMs() + seconds * 1000LL : 0;
    }
    wake();
}

void DbProxy::wake()
{
    if (wakePipe[1] >= 0) {
        const char c = 1;
        (void)!::write(wakePipe[1], &c, 1);
    }
}

void DbProxy::run()
{
    struct Pair {
        int client;
        int server;
    };
    std::vector<Pair> pairs;
    auto closePair = [](const Pair &p) {
        ::close(p.client);
        if (p.server >= 0)
            ::close(p.server);
    };

    while (!stopping) {
        Mode current;
        int timeoutMs = -1;
        {
            std::lock_guard<std::mutex> guard(lock);
            if (mode == Frozen && frozenUntilMs > 0) {
                const long long left = frozenUntilMs - nowMs();
                if (left <= 0) {
                    mode = Relay;
                    frozenUntilMs = 0;
                } else {
                    timeoutMs = static_cast<int>(left);
                }
            }
            current = mode;
        }
        if (current == Down) {
            for (const Pair &p : pairs)
                closePair(p);
            pairs.clear();
        }

        std::vector<pollfd> fds;
        fds.push_back({wakePipe[0], POLLIN, 0});
        fds.push_back({listenFd, POLLIN, 0});
        const size_t polled = current == Relay ? pairs.size() : 0;
        if (current == Relay) {
            for (const Pair &p : pairs) {
                fds.push_back({p.client, POLLIN, 0});
                fds.push_back({p.server, POLLIN, 0});
            }
        }
        if (::poll(fds.data(), fds.size(), timeoutMs) < 0)
            continue;
        if (fds[0].revents) {
            char drain[64];
            while (::read(wakePipe[0], drain, sizeof drain) > 0) {
            }
        }
        if (fds[1].revents & POLLIN) {
            const int client = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (client >= 0) {
                ++acceptedCount;
                if (current == Down) {
                    ::close(client);
                } else {
                    const int server = connectTo(host, targetPort);
                    if (server < 0)
                        ::close(client);
                    else
                        pairs.push_back({client, server});
                }
            }
        }
        if (current != Relay)
            continue;
        // Pairs are polled in order, two entries each, from index 2.
        std::vector<Pair> kept;
        for (size_t i = 0; i < pairs.size(); ++i) {
            if (i >= polled) {   // accepted in this pass
                kept.push_back(pairs[i]);
                continue;
            }
            const pollfd &c = fds[2 + 2 * i];
            const pollfd &s = fds[3 + 2 * i];
            bool alive = true;
            if (c.revents & (POLLIN | POLLHUP | POLLERR))
                alive = pump(pairs[i].client, pairs[i].server);
            if (alive && (s.revents & (POLLIN | POLLHUP | POLLERR)))
                alive = pump(pairs[i].server, pairs[i].client);
            if (alive)
                kept.push_back(pairs[i]);
            else
                closePair(pairs[i]);
        }
        pairs.swap(kept);
    }
    for (const Pair &p : pairs)
        closePair(p);
}
