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
//   proxy.setPlan({{DbProxy::CutLate, 3000}}, DbProxy::HangOpen);
//                                        // the server's machine unplugged
//   proxy.setPlan({{DbProxy::Dead, 0}, {DbProxy::Relayed, 0}}, DbProxy::CutOpen);
//                                        // a balancer, one backend dead
//   proxy.setPlan({{DbProxy::Relayed, 8000}});  // greetings 8 s late
//   proxy.setPlan({{DbProxy::CutLate, 3000}}, DbProxy::SeverOpen);
//                                        // the link gone: the server keeps
//                                        // the sessions open then
//   proxy.setPlan({{DbProxy::Relayed, 0}}, DbProxy::KeepOpen, "KILL");
//                                        // the link goes as a client sends
//                                        // a KILL (the KILL is lost with it)
//   proxy.setPlan({{DbProxy::Relayed, 0}}, DbProxy::WatchOpen, "INSERT INTO mediaoftask",
//                 DbProxy::AfterItsRun); // that insert runs on the server, its
//                                        // answer is lost with the link
//   proxy.setMode(DbProxy::Relay);       // back to normal
//   proxy.rewrite("idle_transaction_timeout", "idle_transaction_timeouX");
//                                        // a server that does not know the
//                                        // variable: it refuses the SET
//
// Modes:
//   Relay   bytes flow both ways;
//   Frozen  connections stay open (new ones are accepted) but no byte is
//           relayed, as with a stopped server process; after the given
//           number of seconds the relay resumes by itself, so a client
//           without time-outs is not blocked for ever;
//   Down    every open connection is closed and new ones are closed as
//           soon as they are accepted, as while the server restarts.
// slowDown(ms) plays a server that still answers, but late: the connections
// open at that moment stop relaying (their sessions hang) and connections
// accepted later relay with every chunk from the server held back `ms`
// milliseconds. setMode() ends it: the hung connections relay again.
//
// setPlan() gives each connection accepted from then on a fate of its own,
// in turn from the plan: relayed (its greeting, the server's first bytes,
// held back `ms` after the connect), dead (accepted, then silent both ways
// until the client gives up) or cut late (accepted, closed `ms` later
// without a byte, as a connect to a machine that is gone fails after a few
// seconds); a relayed one with a text to watch for is severed for good
// (below) when the client sends bytes containing that text, which are not
// relayed. It also says what happens to the connections open at that
// moment: they go on (hung ones relay again), hang as with slowDown(), are
// closed, or are severed for good: from then on nothing either end sends
// reaches the other, a close of the client's included, and nothing ever
// relays them again, so the server keeps their sessions as it does those
// of a client whose link went away (until the relay itself ends). setPlan() puts the relay back in the Relay mode and ends a
// slowDown(); setMode() and slowDown() end the plan: plain relaying again,
// with nothing watched on the connections not severed.
//
// rewrite(from, to) replaces `from` by `to` (of the same length, so every
// packet keeps its length) in whatever a client sends from then on, on the
// open connections and the new ones, whatever the mode or plan; each call
// adds a pair. Text split between two reads of the relay is not seen
// (statements on loopback come in one). rewrite() with an empty `from` ends
// all of it.
#ifndef KORVANE_QT_DBPROXY_H
#define KORVANE_QT_DBPROXY_H

#include <QByteArray>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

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

    // How a connection accepted from now on fares.
    enum Fate {
        Relayed,   // relayed; the server's first bytes (its greeting) held back `ms`
        Dead,      // accepted, then nothing: no byte either way, kept open (a dead backend)
        CutLate    // accepted, closed after `ms` without a byte (a connect that fails late,
                   // as "no route to host" does after some 3 s)
    };
    struct Plan {
        Fate fate = Relayed;
        int ms = 0;
    };
    // What happens to the connections open at that moment.
    // WatchOpen: they go on, watched for `severOn` as the new ones are.
    enum OpenOnes { KeepOpen, HangOpen, CutOpen, SeverOpen, WatchOpen };
    // From now on the n-th accepted connection (counting from this call)
    // gets plan[n % plan.size()] (an empty plan: plain relaying). `open`:
    // the connections open now go on, hang (no byte relayed any more, as
    // with slowDown), are closed, or are severed (hung for good, their
    // server ends kept open). A relayed connection of the plan is severed
    // for good when its client sends bytes containing `severOn` ("":
    // never); `at` says which bytes still reach the server: none of them
    // (BeforeIt), those bytes (AfterIt: a text statement runs, its answer
    // is lost), or those and the next bytes the client sends (AfterItsRun:
    // a statement prepared with that text is prepared as usual, its
    // execution runs on the server and its answer is lost).
    enum SeverAt { BeforeIt, AfterIt, AfterItsRun };
    void setPlan(std::vector<Plan> plan, OpenOnes open = KeepOpen, const QByteArray &severOn = QByteArray(),
                 SeverAt at = BeforeIt);
    // See above; false (nothing changed) when the two differ in length.
    bool rewrite(const QByteArray &from = QByteArray(), const QByteArray &to = QByteArray());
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
    std::mutex lock;   // guards everything below
    Mode mode = Relay;
    long long frozenUntilMs = 0;
    int lateMs = 0;               // delay of the server's bytes on new connections
    std::vector<Plan> plan;       // fates of new connections, in turn
    QByteArray planSeverOn;       // relayed ones severed when the client sends it
    SeverAt planSeverAt = BeforeIt;
    size_t planNext = 0;          // the next one's place in `plan`
    std::vector<std::pair<std::string, std::string>> rewrites;   // in what clients send
    // What the relay thread still has to do to the connections open when it
    // was asked: nothing, relay the hung ones again, hang them, close them.
    enum class Pending { None, Resume, Hang, Cut, Sever, Watch };
    Pending pendingOpen = Pending::None;
    void askOpen(Pending what);   // under `lock`
};

#endif
