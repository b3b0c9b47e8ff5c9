// DbProxy: see qt_dbproxy.h. One thread polls the listening socket, a wake
// pipe and both ends of every relayed connection; the test thread only
// changes the mode or the plan (under `lock`) and wakes it. The poll waits
// no longer than the nearest due time: the end of a bounded Frozen, held
// back bytes, a connection to cut.
#include "qt_dbproxy.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <deque>
#include <string>
#include <utility>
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

bool writeAll(int to, const char *buf, size_t n)
{
    size_t off = 0;
    while (off < n) {
        const ssize_t w = ::write(to, buf + off, n - off);
        if (w <= 0)
            return false;
        off += static_cast<size_t>(w);
    }
    return true;
}

using Rewrites = std::vector<std::pair<std::string, std::string>>;

// Replaces in buf[0, n) each pair's first text by its second, of the same
// length.
void replaceIn(char *buf, size_t n, const Rewrites &rewrites)
{
    for (const auto &[from, to] : rewrites) {
        for (char *at = buf; (at = static_cast<char *>(memmem(at, n - size_t(at - buf), from.data(), from.size())));
             at += from.size())
            std::memcpy(at, to.data(), to.size());
    }
}

// Copies what is readable on `from` to `to`, rewritten; false when either
// end is done.
bool pump(int from, int to, const Rewrites &rewrites = {})
{
    char buf[65536];
    const ssize_t n = ::read(from, buf, sizeof buf);
    if (n > 0)
        replaceIn(buf, size_t(n), rewrites);
    return n > 0 && writeAll(to, buf, static_cast<size_t>(n));
}

// Bytes of the server held back until `due`.
struct Late {
    long long due;
    std::string bytes;
};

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
        lateMs = 0;
        plan.clear();
        planSeverOn.clear();
        askOpen(Pending::Resume);
    }
    wake();
}

void DbProxy::slowDown(int delayMs)
{
    {
        std::lock_guard<std::mutex> guard(lock);
        mode = Relay;
        frozenUntilMs = 0;
        lateMs = delayMs;
        plan.clear();
        planSeverOn.clear();
        askOpen(Pending::Hang);
    }
    wake();
}

void DbProxy::setPlan(std::vector<Plan> fates, OpenOnes open, const QByteArray &severOn, SeverAt at)
{
    {
        std::lock_guard<std::mutex> guard(lock);
        mode = Relay;
        frozenUntilMs = 0;
        lateMs = 0;
        plan = std::move(fates);
        planSeverOn = plan.empty() ? QByteArray() : severOn;
        planSeverAt = at;
        planNext = 0;
        askOpen(open == CutOpen    ? Pending::Cut
                : open == SeverOpen ? Pending::Sever
                : open == HangOpen  ? Pending::Hang
                : open == WatchOpen ? Pending::Watch
                                    : Pending::Resume);
    }
    wake();
}

bool DbProxy::rewrite(const QByteArray &from, const QByteArray &to)
{
    if (!from.isEmpty() && from.size() != to.size())
        return false;
    std::lock_guard<std::mutex> guard(lock);
    if (from.isEmpty())
        rewrites.clear();
    else
        rewrites.emplace_back(from.toStdString(), to.toStdString());
    return true;
}

void DbProxy::askOpen(Pending what)
{
    // Connections to close or sever stay doomed until the relay thread has
    // seen to them, whatever is asked next (a close before a severing).
    if (pendingOpen == Pending::Cut || (pendingOpen == Pending::Sever && what != Pending::Cut))
        return;
    pendingOpen = what;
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
        int server;               // -1: a dead or cut-late one, never relayed
        bool hung;
        bool severed;             // hung for good, both ends kept open
        bool cut;                 // to be closed at once
        int lateMs;
        long long greetingDue;    // the server's bytes read before this go out at it
        long long cutAt;          // closed then (0: never)
        std::deque<Late> late;
        std::string severOn;      // severed when the client sends this ("" never)
        SeverAt severAt = BeforeIt;
        bool severNext = false;   // severed once the client's next bytes are relayed
    };
    std::vector<Pair> pairs;
    auto closePair = [](const Pair &p) {
        ::close(p.client);
        if (p.server >= 0)
            ::close(p.server);
    };
    // What setMode(), slowDown() or setPlan() asked for the connections open
    // then; under `lock`, before a connection accepted after the ask joins.
    auto markOpen = [&] {
        for (Pair &p : pairs) {
            if (pendingOpen == Pending::Cut) {
                p.cut = true;
            } else if (pendingOpen == Pending::Sever && p.server >= 0) {
                p.hung = p.severed = true;
                p.late.clear();
            } else if (pendingOpen == Pending::Hang && p.server >= 0) {
                p.hung = true;
            } else if (pendingOpen == Pending::Resume) {
                p.hung = p.severed;
                if (!p.severed) {   // plain relaying again: nothing watched
                    p.severOn.clear();
                    p.severNext = false;
                }
            } else if (pendingOpen == Pending::Watch && p.server >= 0) {
                p.hung = p.severed;
                p.severOn = planSeverOn.toStdString();
                p.severAt = planSeverAt;
                p.severNext = false;
            }
        }
        pendingOpen = Pending::None;
    };
    auto waitAtMost = [](int &timeoutMs, long long due, long long now) {
        const int left = static_cast<int>(std::max(0LL, due - now));
        timeoutMs = timeoutMs < 0 ? left : std::min(timeoutMs, left);
    };

    while (!stopping) {
        Mode current;
        int timeoutMs = -1;
        Rewrites rewriting;   // of this pass
        {
            std::lock_guard<std::mutex> guard(lock);
            markOpen();
            rewriting = rewrites;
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
        // Connections to close go, whatever the mode: all of them when
        // Down, those cut or whose time has come otherwise.
        const long long now = nowMs();
        {
            std::vector<Pair> kept;
            for (Pair &p : pairs) {
                if (current == Down || p.cut || (p.cutAt > 0 && p.cutAt <= now))
                    closePair(p);
                else
                    kept.push_back(std::move(p));
            }
            pairs.swap(kept);
        }
        // Late bytes whose time has come go out; the next due one, and the
        // next connection to cut, bound the wait.
        for (Pair &p : pairs) {
            while (!p.late.empty() && p.late.front().due <= now) {
                const std::string &b = p.late.front().bytes;
                if (!writeAll(p.client, b.data(), b.size()))
                    p.hung = true;   // the client went away: nothing more to relay
                p.late.pop_front();
            }
            if (!p.late.empty())
                waitAtMost(timeoutMs, p.late.front().due, now);
            if (p.cutAt > 0)
                waitAtMost(timeoutMs, p.cutAt, now);
        }

        std::vector<pollfd> fds;
        fds.push_back({wakePipe[0], POLLIN, 0});
        fds.push_back({listenFd, POLLIN, 0});
        const size_t polled = current == Relay ? pairs.size() : 0;
        if (current == Relay) {
            for (const Pair &p : pairs) {
                // A hung pair is left out (a negative descriptor), so a
                // closed end of it does not wake the loop again and again.
                // A dead or cut-late one has no server end; its client is
                // read only to find out when it leaves.
                fds.push_back({p.hung ? -1 : p.client, POLLIN, 0});
                fds.push_back({p.hung ? -1 : p.server, POLLIN, 0});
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
            // The mode and plan as they are now: a client that connected
            // right after a setMode() or setPlan() must meet the new ones,
            // not those this pass began with; and what was asked for the
            // connections open before is done to them, not to this one.
            Mode now;
            int late;
            Plan fate;
            std::string severOn;
            SeverAt severAt = BeforeIt;
            {
                std::lock_guard<std::mutex> guard(lock);
                markOpen();
                now = mode;
                late = lateMs;
                if (client >= 0 && now != Down && !plan.empty()) {
                    fate = plan[planNext++ % plan.size()];
                    severOn = planSeverOn.toStdString();
                    severAt = planSeverAt;
                }
            }
            if (client >= 0) {
                ++acceptedCount;
                const long long at = nowMs();
                if (now == Down) {
                    ::close(client);
                } else if (fate.fate == Dead) {
                    pairs.push_back({client, -1, false, false, false, 0, 0, 0, {}, {}});
                } else if (fate.fate == CutLate) {
                    pairs.push_back({client, -1, false, false, false, 0, 0, at + std::max(0, fate.ms), {}, {}});
                } else {
                    const int server = connectTo(host, targetPort);
                    const long long greetingDue = fate.ms > 0 ? at + fate.ms : 0;
                    if (server < 0)
                        ::close(client);
                    else
                        pairs.push_back({client, server, false, false, false, late, greetingDue, 0, {}, severOn,
                                         severAt, false});
                }
            }
        }
        if (current != Relay)
            continue;
        // Pairs are polled in order, two entries each, from index 2.
        std::vector<Pair> kept;
        for (size_t i = 0; i < pairs.size(); ++i) {
            if (i >= polled) {   // accepted in this pass
                kept.push_back(std::move(pairs[i]));
                continue;
            }
            const pollfd &c = fds[2 + 2 * i];
            const pollfd &s = fds[3 + 2 * i];
            Pair &p = pairs[i];
            bool alive = !p.cut;   // a cut asked at the accept above
            if (alive && p.server < 0) {
                // Nothing reaches a dead or cut-late connection's client;
                // what it sends is dropped, and its leaving ends it.
                if (c.revents & (POLLIN | POLLHUP | POLLERR)) {
                    char buf[4096];
                    alive = ::read(p.client, buf, sizeof buf) > 0;
                }
            } else if (alive) {
                if (!p.hung && (c.revents & (POLLIN | POLLHUP | POLLERR))) {
                    if (p.severOn.empty()) {
                        alive = pump(p.client, p.server, rewriting);
                    } else {
                        // Watched: the bytes with the text go nowhere, and
                        // neither does anything after them.
                        char buf[65536];
                        const ssize_t n = ::read(p.client, buf, sizeof buf);
                        alive = n > 0;
                        const bool seen = alive && std::string(buf, size_t(n)).find(p.severOn) != std::string::npos;
                        const bool relayIt = alive && (!seen || p.severAt != BeforeIt);
                        const bool severNow = alive && (p.severNext || (seen && p.severAt != AfterItsRun));
                        if (seen && p.severAt == AfterItsRun)
                            p.severNext = true;
                        if (relayIt) {
                            replaceIn(buf, size_t(n), rewriting);
                            alive = writeAll(p.server, buf, size_t(n));
                        }
                        if (alive && severNow) {
                            p.hung = p.severed = true;
                            p.late.clear();
                        }
                    }
                }
                if (alive && !p.hung && (s.revents & (POLLIN | POLLHUP | POLLERR))) {
                    const long long at = nowMs();
                    // Held back while slowed down, before the greeting is
                    // due, or behind bytes still held back.
                    if (p.lateMs > 0 || at < p.greetingDue || !p.late.empty()) {
                        char buf[65536];
                        const ssize_t n = ::read(p.server, buf, sizeof buf);
                        alive = n > 0;
                        if (alive)
                            p.late.push_back({std::max(p.greetingDue, at + p.lateMs),
                                              std::string(buf, static_cast<size_t>(n))});
                    } else {
                        alive = pump(p.server, p.client);
                    }
                }
            }
            if (alive)
                kept.push_back(std::move(p));
            else
                closePair(p);
        }
        pairs.swap(kept);
    }
    for (const Pair &p : pairs)
        closePair(p);
}
