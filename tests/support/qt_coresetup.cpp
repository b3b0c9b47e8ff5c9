// Terminal core for console tests; see qt_coresetup.h.
#include "qt_coresetup.h"

#include <QDir>
#include <QFile>

#include "displayinfo.h"
#include "qglobal.h"
#include "core/cmdpacket.h"
#include "core/servercmd.h"
#include "core/udpclient.h"
#include "core/webhandle.h"
#include "platform/pthreadmgr.h"

QtCoreSetup::~QtCoreSetup()
{
    // Runs the same teardown as an explicit stop(); each step is guarded by its flag, so running
    // it a second time does nothing.
    stop();
}

bool QtCoreSetup::fail(const QString &message)
{
    lastError = message;
    return false;
}

bool QtCoreSetup::configure(const serverpeer::Options &options, const QString &extraIni)
{
    if (!dir.isValid())
        return fail(QStringLiteral("no temporary folder: %1").arg(dir.errorString()));
    // Saved before the folder changes so that stop() can return to it; entered records that the
    // change happened.
    oldDir = QDir::currentPath();
    if (!QDir::setCurrent(dir.path()))
        return fail(QStringLiteral("cannot enter %1").arg(dir.path()));
    entered = true;

    peer_.reset(new serverpeer::Peer(options));
    // The core binds 127.0.0.1 at the peer's port: one free there too.
    if (!peer_->start_with_free_core_port())
        return fail(QStringLiteral("the peer does not start on %1").arg(QString::fromStdString(options.ip)));

    QFile ini("config.ini");
    if (!ini.open(QIODevice::WriteOnly))
        return fail(QStringLiteral("cannot write config.ini: %1").arg(ini.errorString()));
    ini.write(QStringLiteral("[config]\nipaddr=%1\nport=%2\nbindaddr=127.0.0.1\n%3")
                  .arg(QString::fromStdString(peer_->ip()))
                  .arg(peer_->port())
                  .arg(extraIni)
                  .toUtf8());
    ini.close();

    // Runs only after config.ini exists in the current folder, which configmgr_init() reads; the
    // two resets clear core state left by an earlier setup in the same process.
    g_global.init();
    configmgr_reset_for_test();
    udpclient_reset_for_test();
    configmgr_init();
    return true;
}

bool QtCoreSetup::start(int unregisteredMs, int registeredMs)
{
    // Set before the UDP thread starts, so display lists arriving with the very first replies
    // already go to the console's store.
    servercmd_set_displaylist_handler(displayinfo_store_displaylist);
    handlerSet = true;
    udpclient_set_periods(unregisteredMs, registeredMs);
    if (udpclient_start(&udp_thread) != 0)
        return fail(QStringLiteral("the UDP client does not start"));
    running = true;
    return true;
}

bool QtCoreSetup::startWithPeer(const char *peerIp)
{
    serverpeer::Options options;
    options.ip = peerIp;
    if (!configure(options) || !start())
        return false;
    if (!peer_->wait_cmd(CMD_HEART, 1, std::chrono::seconds(10)))
        return fail(QStringLiteral("no heartbeat reached the peer"));
    return true;
}

void QtCoreSetup::stop()
{
    if (running) {
        // The thread is joined after the stop request so that nothing in it still runs when the
        // handler and the peer are dropped below.
        udpclient_stop(&udp_thread);
        pthreadmgr_join(&udp_thread);
        running = false;
    }
    if (handlerSet) {
        udpclient_reset_for_test();
        servercmd_set_displaylist_handler(nullptr);
        handlerSet = false;
    }
    if (peer_) {
        // The store is emptied together with the peer, so a later configure() starts with no lists
        // from this peer.
        peer_.reset();
        g_global.displayListStore()->reset();
    }
    if (entered) {
        QDir::setCurrent(oldDir);
        entered = false;
    }
}
