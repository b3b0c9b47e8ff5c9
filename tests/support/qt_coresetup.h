// Terminal core for console tests: runs the core's UDP client inside the
// test process against a broadcast-server peer, the way the console does
// at start-up. Each test passes its own peer address (127.0.x.y, one per
// test binary) so that test binaries can run in parallel.
//
// configure() makes a fresh temporary folder the current directory, starts
// the peer, writes "config.ini" there (ipaddr and port of the peer,
// bindaddr=127.0.0.1, then `extraIni`), runs g_global.init() and sets the
// core up from that file. start() hands display lists to the console's
// store and starts the UDP thread. stop() (also run by the destructor)
// stops the thread, drops the peer, empties the display-list store and
// returns to the previous directory.
//
//   QtCoreSetup core;
//   void initTestCase()
//   {
//       QVERIFY2(core.startWithPeer("127.0.8.3"), qPrintable(core.error()));
//       // or, with own peer options, settings or periods:
//       QVERIFY2(core.configure(options, "volume=80\n"), qPrintable(core.error()));
//       QVERIFY2(core.start(200, 5000), qPrintable(core.error()));
//   }
//   void cleanupTestCase() { core.stop(); }
#ifndef KORVANE_QT_CORESETUP_H
#define KORVANE_QT_CORESETUP_H

#include <QString>
#include <QTemporaryDir>

#include <memory>

#include "support/serverpeer.h"

class QtCoreSetup
{
public:
    QtCoreSetup() = default;
    ~QtCoreSetup();
    QtCoreSetup(const QtCoreSetup &) = delete;
    QtCoreSetup &operator=(const QtCoreSetup &) = delete;

    // Folder, peer (started with `options`), "config.ini", g_global and the
    // core's settings; false (with error()) when a step fails.
    bool configure(const serverpeer::Options &options, const QString &extraIni = QString());
    // Display-list handler, heartbeat periods (udpclient_set_periods) and
    // the UDP thread; false (with error()) when the thread does not start.
    bool start(int unregisteredMs = 200, int registeredMs = 200);
    // configure() with a default peer at peerIp, start(), then waits up to
    // 10 s for the core's first heartbeat.
    bool startWithPeer(const char *peerIp);
    // Harmless when nothing was set up or when called twice.
    void stop();

    serverpeer::Peer *peer() const { return peer_.get(); }
    QString error() const { return lastError; }

private:
    bool fail(const QString &message);

    QTemporaryDir dir;
    QString oldDir;
    bool entered = false;
    bool handlerSet = false;
    bool running = false;
    std::unique_ptr<serverpeer::Peer> peer_;
    QString lastError;
};

#endif
