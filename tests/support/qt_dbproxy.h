// A TCP relay between the console and the test database server, for tests
// that need the server to hang or to go away without touching the server
// that other tests share. It listens on 127.0.0.1 (an ephemeral port) and
// relays every connection to the target on a thread of its own.
//
//   DbProxy proxy(fixture.host(), fixture.port());
//   QVERIFY(proxy.start());
//   ... point the console at proxy.port() ...
//   proxy.setMode(DbProxy::Frozen, 30);  // the server stops answering
//   proxy.setMode(DbProxy::Down);        // connections cut, new ones refused
//   proxy.slowDown(900);                 // sessions hang, new ones answer late
//   proxy.setMode(DbProxy::Relay);       // back to normal
//
// Modes:
//   Relay   bytes flow both ways;
//   Frozen  connections stay open (new ones are accepted) but no byte is
//           relayed, as with a stopped server process; after the given
//           number of seconds the relay resumes by itself, so a client
//           without time-outs is not blocked for ever;
//   Down    every relayed connection is closed and new ones are closed as
//           soon as they are accepted, as while the server restarts.
// slowDown(ms) plays a server that still answers, but late: the connections
// open at that moment stop relaying (their sessions hang) and connections
// accepted later relay with every chunk from the server held back `ms`
// milliseconds. setMode() ends it: the hung connections relay again.
#ifndef KORVANE_QT_DBPROXY_H
#define KORVANE_QT_DBPROXY_H

#include <QByteArray>

#include <atomic>
#include <mutex>
#include <thread>

class DbProxy
{
public:
    enum Mode { Relay, Frozen, Down };

    DbProxy(const QByteArray &targetHost, int targetPort);
    ~DbProxy();
    DbProxy(const DbProxy &) = delete;
    DbProxy &operator=(const DbProxy &) = delete;

    // Listens and starts the relay thread; false when it cannot.
    bool start();
    int port() const { return listenPort; }
    // `seconds` bounds Frozen (0: until the next setMode).
    void setMode(Mode mode, int seconds = 0);
    void slowDown(int delayMs);
    // Connections accepted so far.
    int accepted() const { return acceptedCount.load(); }

private:
    void run();
    void wake();

    QByteArray host;
    int targetPort;
    int listenFd = -1;
    int listenPort = 0;
    int wakePipe[2] = {-1, -1};
    std::thread worker;
    std::atomic<bool> stopping{false};
    std::atomic<int> acceptedCount{0};
    std::mutex lock;   // guards mode and frozenUntilMs
    Mode mode = Relay;
    long long frozenUntilMs = 0;
    int lateMs = 0;               // delay of the server's bytes on new connections
    bool hangOpen = false;        // slowDown asked: the open connections stop
    bool resumeHung = false;      // setMode asked: the hung ones relay again
};

#endif
