// The single-instance guard on "QZ-korvane-<uid>": no earlier console, a
// live one (another process holding the guard: the Warning and false), a
// socket file left over by a console that died (removed, and this console
// takes the guard), a listener on the old shared name, the private folder
// the socket lives in, consoles of one user started from sessions with
// different environments (one guard for all), and a guard folder held by
// someone else. Each case has a guard folder of its own (KORVANE_GUARD_DIR,
// see support/qt_guardenv.h), so parallel runs do not meet.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QDeadlineTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMessageBox>
#include <QProcess>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QtTest>

#include "qglobal.h"
#include "support/qt_boxrecorder.h"
#include "support/qt_guardenv.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <string>
#include <vector>

namespace {

// A user id that is not ours, for folders and files of another user.
const uid_t kStranger = 65534;

QStringList g_warnings;
void captureWarnings(QtMsgType type, const QMessageLogContext &, const QString &msg)
{
    if (type == QtWarningMsg)
        g_warnings << msg;
}

// Child mode: take the guard, say so, hold it until stdin closes. With
// KORVANE_GUARD_CHILD=race the child first says "ready" and reads a moment
// (milliseconds of the real-time clock) at which it tries the guard, so
// that several children try it at the same moment. With
// KORVANE_GUARD_CHILD=name it only prints the guard's name.
int runChild()
{
    if (qgetenv("KORVANE_GUARD_CHILD") == "name") {
        std::printf("%s\n", QFile::encodeName(QGlobal::instanceServerName()).constData());
        return 0;
    }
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

    // A folder of this test's, made 0700 if missing.
    QString folder(const QString &name) const { return tmp->folder(name); }
    QProcessEnvironment sessionEnvironment(const QString &session) const
    {
        return tmp->sessionEnvironment(session);
    }
    // A console program (this binary in child mode) on this test's guard
    // folder; `mode` is "1", or "race" to wait for a line before the guard.
    void startChild(QProcess &child, const QByteArray &mode = "1", const QString &session = "ssh")
    {
        QProcessEnvironment env = sessionEnvironment(session);
        env.insert("KORVANE_GUARD_CHILD", mode);
        env.insert("QT_QPA_PLATFORM", "offscreen");
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(), QStringList());
    }
    // Starts a child console from `session` and returns its answer.
    QByteArray childAnswer(QProcess &child, const QString &session = "ssh")
    {
        startChild(child, "1", session);
        if (!child.waitForStarted(30000))
            return "not started";
        return childLine(child);
    }
    // Ends a child console that waits on its standard input; its exit code.
    static int endChild(QProcess &child)
    {
        child.closeWriteChannel();
        if (!child.waitForFinished(30000))
            return -1;
        return child.exitCode();
    }
    // Makes `path` something that is no private folder of this user: "link"
    // (to a folder of ours), "file", "stranger" (a 0700 folder of another
    // user) or "open stranger" (a 0777 one). False when it cannot be made.
    bool squat(const QByteArray &path, const QByteArray &how)
    {
        if (how == "link")
            return ::symlink(QFile::encodeName(folder("elsewhere")).constData(), path.constData()) == 0;
        if (how == "file") {
            QFile f(QFile::decodeName(path));
            return f.open(QIODevice::WriteOnly);
        }
        const mode_t mode = how == "open stranger" ? 0777 : 0700;
        return ::mkdir(path.constData(), mode) == 0 && ::chmod(path.constData(), mode) == 0
            && ::chown(path.constData(), kStranger, kStranger) == 0;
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
        delete tmp;   // TMPDIR, XDG_RUNTIME_DIR and KORVANE_GUARD_DIR as they were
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
        QVERIFY(tmp->held());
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
        QVERIFY(tmp->held());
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
        QVERIFY(tmp->held());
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
        QVERIFY(!tmp->held());

        QVERIFY(g_global.checkSingleInstance());
        QCOMPARE(boxes->count(), 0);
        QVERIFY(g_global.localServer->isListening());
        QVERIFY(tmp->held());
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
        QCOMPARE(server, tmp->serverName());
        struct stat st;
        QCOMPARE(::lstat(QFile::encodeName(QFileInfo(server).path()).constData(), &st), 0);
        QVERIFY(S_ISDIR(st.st_mode));
        QCOMPARE(st.st_uid, ::getuid());
        QCOMPARE(st.st_mode & 077, 0u);
        QVERIFY(QFileInfo(server).path() != QDir(tmp->path()).canonicalPath());
    }

    // Consoles of one user started from sessions whose environments differ
    // (a desktop with its runtime folder, ssh without one, su with another
    // temporary folder and home) meet one guard: the first runs, every
    // later one is refused; once the first has ended, a later one runs.
    void sessionsShareOneGuard_data()
    {
        QTest::addColumn<QStringList>("sessions");
        QTest::newRow("desktop, then ssh and su") << QStringList{"desktop", "ssh", "su"};
        QTest::newRow("ssh, then desktop and su") << QStringList{"ssh", "desktop", "su"};
        QTest::newRow("su, then desktop and ssh") << QStringList{"su", "desktop", "ssh"};
    }
    void sessionsShareOneGuard()
    {
        QFETCH(QStringList, sessions);
        QProcess first;
        QCOMPARE(childAnswer(first, sessions.at(0)), QByteArray("guard"));
        for (int i = 1; i < sessions.size(); ++i) {
            QProcess later;
            const QByteArray answer = childAnswer(later, sessions.at(i));
            QVERIFY2(answer == "refused", qPrintable(sessions.at(i) + " answered " + answer));
            QCOMPARE(endChild(later), 3);
        }
        QCOMPARE(first.state(), QProcess::Running);
        QVERIFY(tmp->held());
        QCOMPARE(endChild(first), 0);

        QProcess next;
        QCOMPARE(childAnswer(next, sessions.last()), QByteArray("guard"));
        QCOMPARE(endChild(next), 0);
    }

    // In one process: neither the runtime folder, nor the temporary folder,
    // nor the home move the guard.
    void sessionFoldersDoNotMoveTheGuard()
    {
        const QString expected = tmp->serverName();
        QCOMPARE(QGlobal::instanceServerName(), expected);
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(folder("run")));
        QCOMPARE(QGlobal::instanceServerName(), expected);
        const QByteArray home = qgetenv("HOME");
        qputenv("TMPDIR", QFile::encodeName(folder("othertmp")));
        qputenv("HOME", QFile::encodeName(folder("otherhome")));
        const QString moved = QGlobal::instanceServerName();
        qputenv("HOME", home);
        QCOMPARE(moved, expected);
        QVERIFY(g_global.checkSingleInstance());
        QCOMPARE(g_global.localServer->fullServerName(), expected);
    }

    // The stand-in for "/tmp" is a test seam of the offscreen platform
    // alone: on any other platform (a real display) the guard stays in the
    // user's folder of "/tmp", as it does for a relative KORVANE_GUARD_DIR.
    // (The other rows make this user's "/tmp/korvane-<uid>" when missing, as
    // any console would.)
    void guardRootOnlyForTests_data()
    {
        QTest::addColumn<QByteArray>("platform");
        QTest::addColumn<bool>("relative");
        QTest::addColumn<bool>("honoured");
        QTest::newRow("offscreen") << QByteArray("offscreen") << false << true;
        QTest::newRow("a display platform") << QByteArray("minimal") << false << false;
        QTest::newRow("relative folder") << QByteArray("offscreen") << true << false;
    }
    void guardRootOnlyForTests()
    {
        QFETCH(QByteArray, platform);
        QFETCH(bool, relative);
        QFETCH(bool, honoured);
        QProcess child;
        QProcessEnvironment env = sessionEnvironment("ssh");
        env.insert("KORVANE_GUARD_CHILD", "name");
        env.insert("QT_QPA_PLATFORM", QString::fromLatin1(platform));
        if (relative)
            env.insert("KORVANE_GUARD_DIR", "guard");
        child.setProcessEnvironment(env);
        child.setWorkingDirectory(tmp->path());
        child.start(QCoreApplication::applicationFilePath(), QStringList());
        QVERIFY(child.waitForStarted(30000));
        QVERIFY(child.waitForFinished(30000));
        QCOMPARE(child.exitCode(), 0);
        const QString uid = QString::number(::getuid());
        const QString fixed = "/tmp/korvane-" + uid + "/" + QGLOBAL_INSTANCE_NAME + "-" + uid;
        QCOMPARE(QString::fromUtf8(child.readAllStandardOutput().trimmed()),
                 honoured ? tmp->serverName() : fixed);
    }

    // Another user (or a link) holds the user's guard folder: the console
    // says so, keeps out of it and guards itself in a private folder of the
    // user's home instead, where a second console is refused as usual.
    void squattedFolder_data()
    {
        QTest::addColumn<QByteArray>("how");
        QTest::newRow("link") << QByteArray("link");
        QTest::newRow("plain file") << QByteArray("file");
        QTest::newRow("folder of another user") << QByteArray("stranger");
        QTest::newRow("open folder of another user") << QByteArray("open stranger");
    }
    void squattedFolder()
    {
        QFETCH(QByteArray, how);
        if (how.contains("stranger") && ::geteuid() != 0)
            QSKIP("giving a folder to another user needs root");
        const QByteArray own = QFile::encodeName(QFileInfo(tmp->serverName()).path());
        QVERIFY(squat(own, how));

        g_warnings.clear();
        QtMessageHandler previous = qInstallMessageHandler(captureWarnings);
        const QString name = QGlobal::instanceServerName();
        const bool ok = g_global.checkSingleInstance();
        qInstallMessageHandler(previous);
        QVERIFY(ok);
        QVERIFY2(g_warnings.join("\n").contains(QFile::decodeName(own)), qPrintable(g_warnings.join("\n")));
        QVERIFY2(name.startsWith(tmp->guardRoot() + "/home/.korvane-guard-"), qPrintable(name));
        QCOMPARE(g_global.localServer->fullServerName(), name);
        struct stat st;
        QCOMPARE(::lstat(QFile::encodeName(QFileInfo(name).path()).constData(), &st), 0);
        QVERIFY(S_ISDIR(st.st_mode));
        QCOMPARE(st.st_uid, ::getuid());
        QCOMPARE(st.st_mode & 077, 0u);

        // A console from another session meets the same guard.
        QProcess second;
        QCOMPARE(childAnswer(second, "desktop"), QByteArray("refused"));
        QCOMPARE(endChild(second), 3);
        // Nothing was put into the squatted place.
        const QString place = how == "link" ? folder("elsewhere") : QFile::decodeName(own);
        if (how != "file")
            QVERIFY(QDir(place).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System
                                          | QDir::Hidden).isEmpty());
    }

    // Neither the folder in the temporary folder nor the one in the home is
    // to be had: the guard's files go into the shared folder itself, named
    // after the user. The console still runs and a second one is still
    // refused; a lock file that another user put there does not decide (it
    // is reported), the socket does.
    void sharedFolderAsLastResort_data()
    {
        QTest::addColumn<bool>("strangersLock");
        QTest::newRow("shared folder") << false;
        QTest::newRow("lock file of another user") << true;
    }
    void sharedFolderAsLastResort()
    {
        QFETCH(bool, strangersLock);
        if (strangersLock && ::geteuid() != 0)
            QSKIP("giving a file to another user needs root");
        const QString uid = QString::number(::getuid());
        QVERIFY(squat(QFile::encodeName(QFileInfo(tmp->serverName()).path()), "link"));
        const QString home = tmp->guardRoot() + "/home/.korvane-guard-" + QSysInfo::machineHostName();
        QVERIFY(squat(QFile::encodeName(home), "link"));
        const QString shared = tmp->guardRoot() + "/" + QGLOBAL_INSTANCE_NAME + "-" + uid;
        const QByteArray lock = QFile::encodeName(shared) + ".lock";
        if (strangersLock) {
            QFile f(QFile::decodeName(lock));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.close();
            QCOMPARE(::chown(lock.constData(), kStranger, kStranger), 0);
        }

        g_warnings.clear();
        QtMessageHandler previous = qInstallMessageHandler(captureWarnings);
        const bool ok = g_global.checkSingleInstance();
        qInstallMessageHandler(previous);
        const QString warnings = g_warnings.join("\n");
        QVERIFY2(ok, qPrintable(warnings));
        QCOMPARE(g_global.localServer->fullServerName(), shared);
        QVERIFY2(warnings.contains(home), qPrintable(warnings));
        if (strangersLock)
            QVERIFY2(warnings.contains(QFile::decodeName(lock)), qPrintable(warnings));

        QProcess second;
        QCOMPARE(childAnswer(second, "su"), QByteArray("refused"));
        QCOMPARE(endChild(second), 3);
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
        QVERIFY(tmp->held());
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
