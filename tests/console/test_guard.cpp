// The single-instance guard on "QZ-korvane": no earlier console, a live
// one (another process holding the guard: the Warning and false), and a
// socket file left over by a console that died (removed, and this console
// takes the guard). Each case runs with its own TMPDIR, where the local
// server's socket lives, so parallel runs do not meet.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMessageBox>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include "qglobal.h"
#include "support/qt_boxrecorder.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string>

namespace {

// Child mode: take the guard, say so, hold it until stdin closes.
int runChild()
{
    BoxRecorder boxes;
    const bool ok = g_global.checkSingleInstance();
    std::printf("%s\n", ok ? "guard" : "refused");
    std::fflush(stdout);
    std::string line;
    std::getline(std::cin, line);
    return ok ? 0 : 3;
}

bool probe()
{
    QLocalSocket s;
    s.connectToServer(QString::fromLatin1(QGLOBAL_INSTANCE_NAME));
    return s.waitForConnected(500);
}

} // namespace

class TestGuard : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir *tmp = nullptr;
    QByteArray previousTmp;
    BoxRecorder *boxes = nullptr;

    QString socketPath() const { return tmp->path() + "/" + QGLOBAL_INSTANCE_NAME; }

private slots:
    void init()
    {
        tmp = new QTemporaryDir();
        QVERIFY(tmp->isValid());
        previousTmp = qgetenv("TMPDIR");
        qputenv("TMPDIR", tmp->path().toLocal8Bit());
        QCOMPARE(QDir::tempPath(), QDir(tmp->path()).canonicalPath());
        boxes = new BoxRecorder();
    }
    void cleanup()
    {
        delete boxes;
        boxes = nullptr;
        delete g_global.localServer;
        g_global.localServer = nullptr;
        qputenv("TMPDIR", previousTmp);
        delete tmp;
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
        QVERIFY(probe());
    }

    void liveConsoleInAnotherProcess()
    {
        QProcess first;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("KORVANE_GUARD_CHILD", "1");
        env.insert("TMPDIR", tmp->path());
        env.insert("QT_QPA_PLATFORM", "offscreen");
        first.setProcessEnvironment(env);
        first.start(QCoreApplication::applicationFilePath(), QStringList());
        QVERIFY(first.waitForStarted());
        QVERIFY(first.waitForReadyRead(10000));
        QCOMPARE(first.readLine().trimmed(), QByteArray("guard"));

        QVERIFY(!g_global.checkSingleInstance());
        QCOMPARE(boxes->texts(), QStringList{"Application is already runing!"});
        QCOMPARE(boxes->at(0).icon, int(QMessageBox::Warning));
        QCOMPARE(boxes->at(0).title, QString("promptinfo"));
        QVERIFY(g_global.localServer == nullptr);

        // The first console is undisturbed and still holds the guard.
        QCOMPARE(first.state(), QProcess::Running);
        QVERIFY(probe());
        first.closeWriteChannel();
        QVERIFY(first.waitForFinished(10000));
        QCOMPARE(first.exitCode(), 0);

        // Once it has ended, this console gets the guard.
        QVERIFY(g_global.checkSingleInstance());
        QCOMPARE(boxes->count(), 1);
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
        QVERIFY(!probe());

        QVERIFY(g_global.checkSingleInstance());
        QCOMPARE(boxes->count(), 0);
        QVERIFY(g_global.localServer->isListening());
        QVERIFY(probe());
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
        QVERIFY(probe());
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
