// The single-instance guard on "QZ-korvane-<uid>": no earlier console, a
// live one (another process holding the guard: the Warning and false), a
// socket file left over by a console that died (removed, and this console
// takes the guard), a listener on the old shared name, and the private
// folder the socket lives in. Each case runs with its own TMPDIR (and no
// XDG_RUNTIME_DIR unless it sets one), so parallel runs do not meet.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QDeadlineTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMessageBox>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include "qglobal.h"
#include "support/qt_boxrecorder.h"
#include "support/qt_guardenv.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <string>

namespace {

// Child mode: take the guard, say so, hold it until stdin closes. With
// KORVANE_GUARD_CHILD=race the child first says "ready" and reads a moment
// (milliseconds of the real-time clock) at which it tries the guard, so
// that several children try it at the same moment.
int runChild()
{
    BoxRecorder boxes;
    if (qgetenv("KORVANE_GUARD_CHILD") == "race") {
        std::printf("ready\n");
        std::fflush(stdout);
        std::string line;
        std::getline(std::cin, line);
        const long long at = std::atoll(line.c_str());
        struct timespec when = {static_cast<time_t>(at / 1000), static_cast<long>(at % 1000) * 1000000};
        while (::clock_nanosleep(CLOCK_REALTIME, TIMER_ABSTIME, &when, nullptr) == EINTR) {
        }
    }
    const bool ok = g_global.checkSingleInstance();
    std::printf("%s\n", ok ? "guard" : "refused");
    std::fflush(stdout);
    std::string line;
    std::getline(std::cin, line);
    return ok ? 0 : 3;
}

} // namespace

class TestGuard : public QObject
{
    Q_OBJECT

private:
    QtGuardEnv *tmp = nullptr;
    BoxRecorder *boxes = nullptr;

    QString socketPath() const { return QGlobal::instanceServerName(); }

    // A console program (this binary in child mode) on this test's guard
    // folder; `mode` is "1", or "race" to wait for a line before the guard.
    void startChild(QProcess &child, const QByteArray &mode = "1")
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("KORVANE_GUARD_CHILD", mode);
        env.insert("TMPDIR", tmp->path());
        env.remove("XDG_RUNTIME_DIR");
        env.insert("QT_QPA_PLATFORM", "offscreen");
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(), QStringList());
    }
    // The child's first line (generous bound: loaded machines).
    static QByteArray childLine(QProcess &child)
    {
        QDeadlineTimer deadline(30000);
        while (!child.canReadLine() && !deadline.hasExpired())
            child.waitForReadyRead(100);
        return child.readLine().trimmed();
    }

private slots:
    void init()
    {
        tmp = new QtGuardEnv();
        QVERIFY(tmp->enter());
        QCOMPARE(QDir::tempPath(), QDir(tmp->path()).canonicalPath());
        boxes = new BoxRecorder();
    }
    void cleanup()
    {
        delete boxes;
        boxes = nullptr;
        delete g_global.localServer;
        g_global.localServer = nullptr;
        delete tmp;   // TMPDIR and XDG_RUNTIME_DIR as they were
        tmp = nullptr;
    }

    void noOtherConsole()
    {
        QVERIFY(!QFile::exists(socketPath()));
        QVERIFY(g_global.checkSingleInstance());
        QCOMPARE(boxes->count(), 0);
        QVERIFY(g_global.localServer);
        QVERIFY(g_global.localServer->isListening());
        QVERIFY(QFile::exists(socketPath()));
        // A later console's probe now succeeds.
        QVERIFY(QtGuardEnv::held());
    }

    void liveConsoleInAnotherProcess()
    {
        QProcess first;
        startChild(first);
        QVERIFY(first.waitForStarted());
        QCOMPARE(childLine(first), QByteArray("guard"));

        QVERIFY(!g_global.checkSingleInstance());
        QCOMPARE(boxes->texts(), QStringList{"Application is already runing!"});
        QCOMPARE(boxes->at(0).icon, int(QMessageBox::Warning));
        QCOMPARE(boxes->at(0).title, QString("promptinfo"));
        QVERIFY(g_global.localServer == nullptr);

        // The first console is undisturbed and still holds the guard.
        QCOMPARE(first.state(), QProcess::Running);
        QVERIFY(QtGuardEnv::held());
        first.closeWriteChannel();
        QVERIFY(first.waitForFinished(10000));
        QCOMPARE(first.exitCode(), 0);

        // Once it has ended, this console gets the guard.
        QVERIFY(g_global.checkSingleInstance());
        QCOMPARE(boxes->count(), 1);
    }

    // The guard takes and closes each probe's connection.
    void probeConnectionClosed()
    {
        QVERIFY(g_global.checkSingleInstance());
        // The console closes the probe's connection while its event loop
        // runs (as the main window's does).
        QLocalSocket probe;
        probe.connectToServer(socketPath());
        QVERIFY(probe.waitForConnected(5000));
        QDeadlineTimer closed(10000);
        while (probe.state() != QLocalSocket::UnconnectedState && !closed.hasExpired()) {
            QCoreApplication::processEvents();
            probe.waitForDisconnected(20);
        }
        QCOMPARE(probe.state(), QLocalSocket::UnconnectedState);
    }

    // So any number of later starts meet a guard that answers: every one of
    // them is refused, and the live console's socket stays where it is.
    void manyProbesKeepTheGuard()
    {
        QVERIFY(g_global.checkSingleInstance());
        const QString held = g_global.localServer->fullServerName();

        // Far more probes than the listen queue and the server's own queue
        // together hold.
        for (int i = 0; i < 200; ++i) {
            QLocalSocket next;
            next.connectToServer(socketPath());
            QVERIFY2(next.waitForConnected(2000), qPrintable(QString("probe %1 not answered").arg(i)));
            next.abort();
            QCoreApplication::processEvents();
        }

        // A later console is refused and leaves this one's socket alone.
        QProcess second;
        startChild(second);
        QVERIFY(second.waitForStarted());
        QCOMPARE(childLine(second), QByteArray("refused"));
        second.closeWriteChannel();
        QVERIFY(second.waitForFinished(30000));
        QCOMPARE(second.exitCode(), 3);
        QVERIFY(g_global.localServer->isListening());
        QCOMPARE(g_global.localServer->fullServerName(), held);
        QVERIFY(QFile::exists(held));
        QVERIFY(QtGuardEnv::held());
    }

    // Consoles started at the same moment: exactly one takes the guard,
    // every other is refused. Several rounds, each released at once.
    void simultaneousStarts()
    {
        const int children = 6;
        for (int round = 0; round < 4; ++round) {
            QProcess procs[children];
            for (QProcess &p : procs)
                startChild(p, "race");
            for (QProcess &p : procs) {
                QVERIFY(p.waitForStarted());
                QCOMPARE(childLine(p), QByteArray("ready"));
            }
            // Every child tries the guard at the same moment, shortly after.
            timespec now;
            ::clock_gettime(CLOCK_REALTIME, &now);
            const long long at = now.tv_sec * 1000LL + now.tv_nsec / 1000000 + 500;
            for (QProcess &p : procs) {
                p.write(QByteArray::number(at) + "\n");
                QVERIFY(p.waitForBytesWritten(10000));
            }
            QStringList results;
            for (QProcess &p : procs)
                results << QString::fromLatin1(childLine(p));
            for (QProcess &p : procs)
                p.closeWriteChannel();
            for (QProcess &p : procs)
                QVERIFY(p.waitForFinished(30000));
            QCOMPARE(results.count("guard"), 1);
            QCOMPARE(results.count("refused"), children - 1);
        }
    }

    // A console that died left its socket file: nobody answers on it, so
    // the file is removed and the guard taken.
    void staleSocketFile()
    {
        const QByteArray path = QFile::encodeName(socketPath());
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        QVERIFY(fd >= 0);
        sockaddr_un addr = {};
        addr.sun_family = AF_UNIX;
        QVERIFY(size_t(path.size()) < sizeof addr.sun_path);
        std::memcpy(addr.sun_path, path.constData(), size_t(path.size()));
        QCOMPARE(::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
        QCOMPARE(::listen(fd, 1), 0);
        ::close(fd);   // dead, file left behind
        QVERIFY(QFile::exists(socketPath()));
        QVERIFY(!QtGuardEnv::held());

        QVERIFY(g_global.checkSingleInstance());
        QCOMPARE(boxes->count(), 0);
        QVERIFY(g_global.localServer->isListening());
        QVERIFY(QtGuardEnv::held());
    }

    // Another user's program listening on the shared name in the temporary
    // folder (here: a listener of our own at that name) cannot keep this
    // console from starting.
    void sharedNameDoesNotBlock()
    {
        const QByteArray shared = QFile::encodeName(tmp->path() + "/" + QGLOBAL_INSTANCE_NAME);
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        QVERIFY(fd >= 0);
        sockaddr_un addr = {};
        addr.sun_family = AF_UNIX;
        std::memcpy(addr.sun_path, shared.constData(), size_t(shared.size()));
        QCOMPARE(::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
        QCOMPARE(::listen(fd, 4), 0);

        const bool ok = g_global.checkSingleInstance();
        ::close(fd);
        QVERIFY(ok);
        QCOMPARE(boxes->count(), 0);
        QVERIFY(g_global.localServer && g_global.localServer->isListening());
    }

    // The guard's socket lives in a folder that only this user may enter,
    // and its name carries the user id.
    void perUserFolder()
    {
        QVERIFY(g_global.checkSingleInstance());
        const QString server = g_global.localServer->fullServerName();
        const QString uid = QString::number(::getuid());
        QVERIFY2(server.endsWith("/" + QString(QGLOBAL_INSTANCE_NAME) + "-" + uid), qPrintable(server));
        struct stat st;
        QCOMPARE(::lstat(QFile::encodeName(QFileInfo(server).path()).constData(), &st), 0);
        QVERIFY(S_ISDIR(st.st_mode));
        QCOMPARE(st.st_uid, ::getuid());
        QCOMPARE(st.st_mode & 077, 0u);
        QVERIFY(QFileInfo(server).path() != QDir(tmp->path()).canonicalPath());
    }

    // A private runtime folder of the user is preferred; one that others
    // may enter is passed over.
    void runtimeFolder()
    {
        QTemporaryDir runtime;
        QVERIFY(runtime.isValid());
        QVERIFY(QFile::setPermissions(runtime.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                          | QFileDevice::ExeOwner));
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
        QVERIFY(g_global.checkSingleInstance());
        QCOMPARE(QFileInfo(g_global.localServer->fullServerName()).path(), runtime.path());
        delete g_global.localServer;
        g_global.localServer = nullptr;

        QVERIFY(QFile::setPermissions(runtime.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                          | QFileDevice::ExeOwner | QFileDevice::ReadOther
                                                          | QFileDevice::WriteOther | QFileDevice::ExeOther));
        QVERIFY(g_global.checkSingleInstance());
        QVERIFY(QFileInfo(g_global.localServer->fullServerName()).path() != runtime.path());
        qunsetenv("XDG_RUNTIME_DIR");
    }

    // A plain file in the way is replaced the same way.
    void leftoverPlainFile()
    {
        QFile f(socketPath());
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();
        QVERIFY(g_global.checkSingleInstance());
        QCOMPARE(boxes->count(), 0);
        QVERIFY(g_global.localServer->isListening());
        QVERIFY(QtGuardEnv::held());
    }
};

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsSet("KORVANE_GUARD_CHILD")) {
        QApplication app(argc, argv);
        return runChild();
    }
    QApplication app(argc, argv);
    TestGuard test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "test_guard.moc"
