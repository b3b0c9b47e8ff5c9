// The console's entry point: brings the system up in a fixed order and down
// again. Everything here runs on the GUI thread.
//
//   1  compiled-in resources          10 login (QConfigDialog)
//   2  QApplication                   11 skin images
//   3  application font               12 shared terminal selector
//   4  translation (":/image/ch.qm")  13 media library registration
//   5  (UTF-8 throughout: no codecs)  14 terminal core configuration
//   6  application style and palette  15 core volume := console volume
//   7  window icon                    16 core UDP thread
//   8  single-instance guard          17 main window's modal loop
//   9  global state from "config.ini"
//
// A second console (step 8) or an unaccepted login (step 10) ends the
// program with 0 before the core or the media library are touched.
// Unattended test runs cancel the login (QGlobal::dismissDialogs). After
// the main window's loop the core's threads are stopped (a running feed
// ends, the server is told) and the UDP and encoder threads are awaited
// before main returns, so nothing reaches the display-list store, the log or
// the media library while static state is destroyed at exit; then each value
// config.ini did not take (a hung or failing file) is named.
#include <QApplication>
#include <QDialog>
#include <QFont>
#include <QIcon>
#include <QPixmap>
#include <QTimer>
#include <QTranslator>

#include "core/servercmd.h"
#include "core/udpclient.h"
#include "core/webhandle.h"
#include "encoder/avcommon.h"
#include "platform/cmdrunner.h"
#include "corethreads.h"
#include "displayinfo.h"
#include "qconfigdialog.h"
#include "qcustomstyle.h"
#include "qfoldercheck.h"
#include "qglobal.h"
#include "qmaindialog.h"

#include <cstdio>
#include <unistd.h>

// Longest wait for the core's threads at shutdown, in all (milliseconds).
#define CONSOLE_SHUTDOWN_MS 2000

static void initResources()
{
    Q_INIT_RESOURCE(korvane);
}

// Title, minimize and close; no maximize (both windows have a fixed size).
static const Qt::WindowFlags kWindowFlags = Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint
    | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint;

int main(int argc, char **argv)
{
    // Before anything opens a file: a standard stream the console was started
    // without gets /dev/null, so that no socket or file of ours takes its
    // number and reaches a command as its input or output.
    cmdrunner_claim_std_streams();

    // 1. Resources.
    initResources();

    // 2. Application.
    QApplication app(argc, argv);

    // 3. Font.
    QApplication::setFont(QFont(QStringLiteral("unifont"), 12));

    // 4. Translation, installed whether or not it loaded: without it the
    //    texts show in their English source form.
    QTranslator *translator = new QTranslator(&app);
    if (!translator->load(QStringLiteral(":/image/ch.qm"), QStringLiteral(".")))
        qWarning("korvane: the translation catalogue could not be loaded");
    QCoreApplication::installTranslator(translator);

    // 5. Text codecs: Qt 6 converts 8-bit text as UTF-8 throughout.

    // 6. Style, owned by the application once installed.
    QCustomStyle *style = new QCustomStyle();
    QApplication::setStyle(style);
    QApplication::setPalette(style->standardPalette());

    // 7. Window icon.
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/image/myappico.ico")));

    // 8. Only one console per user on this machine.
    if (!g_global.checkSingleInstance())
        return 0;

    // 9. Global state.
    g_global.init();

    // 10. Login.
    QConfigDialog *login = new QConfigDialog();
    login->setWindowFlags(kWindowFlags);
    login->setFixedSize(login->sizeHint());
    // Unattended on the offscreen platform: the login is cancelled at once.
    if (QGlobal::dismissDialogs())
        QTimer::singleShot(0, login, &QDialog::reject);
    const int accepted = login->exec();
    const int sourceId = login->sourceId();
    delete login;
    if (accepted != QDialog::Accepted)
        return 0;

    // 11. Skin images.
    g_global.loadSkinImages();

    // 12. Shared terminal selector (reads the database the login opened).
    g_global.createTabTerminalInfo();

    // 13. Media library: codecs, devices and formats.
    avcommon_init();

    // 14, 15. Terminal core configuration: its own reading of config.ini,
    //     then the login's address and console number and the console's
    //     volume in place of what it read there. The settings thread has
    //     first tried the login's writes, so the core reads the file as the
    //     console left it (a hung file is waited for a few seconds at most;
    //     the login's values reach the core either way).
    g_global.flushSettings(QSettingsFile::readWaitMs);
    configureCore(g_global.serverIp, sourceId, g_global.volume);
    // Folders and files of those settings that this account cannot use
    // (their defaults lie under "/home", made by an installation): the
    // operator reads why, on the standard error and in the log.
    qfoldercheck_report();

    // 16. Core UDP thread. Before it starts: display-list chunks go to the
    //     console's store, and the commands the server may make us run go to
    //     the shell (only the program installs that runner).
    servercmd_set_displaylist_handler(displayinfo_store_displaylist);
    cmdrunner_install_shell();
    udpclient_start(&udp_thread);

    // 17. Main window; its modal loop is the console's event loop.
    QMainDialog *window = new QMainDialog();
    window->setWindowFlags(kWindowFlags);
    const SkinItem *background = g_global.skinItem(0);
    if (background && background->pixmap && !background->pixmap->isNull())
        window->setFixedSize(background->pixmap->size());
    window->showNormal();
    const int result = window->exec();

    // Shutdown (udpclient_shutdown): clear the run flags of the core's
    // threads (the UDP thread's current wait ends at once). On its way out
    // the UDP thread ends a running feed as any end the server did not order
    // (stop-play, a last heartbeat saying idle) and closes its socket; then
    // the encoder's thread ends and closes the feed. Both are awaited before
    // g_global and its display-list store can go away. Commands the server
    // ordered run in the background and a blocked feed write gives up soon
    // after a stop, so this takes moments; a thread still held after
    // CONSOLE_SHUTDOWN_MS in all (stuck in I/O) is not waited for: the
    // process ends at once, without destroying the state it may still reach.
    const int left = udpclient_shutdown(CONSOLE_SHUTDOWN_MS);
    // Values handed in that config.ini did not take (a hung or failing
    // file, waited for a few seconds at most) are named on the standard
    // error and in the log. A settings thread still held by a hung mount
    // holds the process's end back until the mount answers: the kernel
    // ends no thread while it waits there.
    g_global.finishSettings(QSettingsFile::finishWaitMs);
    if (left != UDPCLIENT_SHUTDOWN_DONE) {
        fprintf(stderr, "the %s thread did not end within %d ms; leaving without it\n",
                left == UDPCLIENT_SHUTDOWN_UDP_LEFT ? "UDP" : "encoder", CONSOLE_SHUTDOWN_MS);
        fflush(nullptr);
        _exit(result);
    }
    delete window;
    // The session ends while the event loop's timers can still be stopped.
    g_global.db.closeDB();

    return result;
}
