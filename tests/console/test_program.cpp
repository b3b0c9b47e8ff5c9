// The real console program on the offscreen platform: a second console
// shows its warning and ends with 0 while the first keeps running, and a
// login that is not accepted ends the program with 0. Unattended runs set
// KORVANE_DISMISS_DIALOGS=1: boxes then write their text to standard error
// and the login is cancelled as soon as it opens. The second console may
// come from a session with another environment (runtime folder, temporary
// folder, home): it is refused all the same. Each case has its own working
// folder and guard folder, so the guards of parallel runs never meet.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTranslator>
#include <QtTest>

#include <unistd.h>

#include "qglobal.h"
#include "support/qt_guardenv.h"

namespace {

const int kStartMs = 60000;   // a sanitized start on a loaded machine

} // namespace

class TestProgram : public QObject
{
    Q_OBJECT

private:
    QtGuardEnv *tmp = nullptr;

    // The program's environment when started from `session`: "ssh" (no
    // runtime folder), "desktop" (a private one), "su" (none, another
    // temporary folder and home). The guard root (KORVANE_GUARD_DIR) is
    // this test's in all of them.
    QProcessEnvironment environment(bool dismiss, const QString &session = "ssh") const
    {
        QProcessEnvironment env = tmp->sessionEnvironment(session);
        env.insert("QT_QPA_PLATFORM", "offscreen");
        if (dismiss)
            env.insert("KORVANE_DISMISS_DIALOGS", "1");
        else
            env.remove("KORVANE_DISMISS_DIALOGS");
        return env;
    }
    void startProgram(QProcess &p, bool dismiss, const QString &session = "ssh")
    {
        p.setProcessEnvironment(environment(dismiss, session));
        p.setWorkingDirectory(tmp->path());
        p.start(QStringLiteral(KORVANE_PROGRAM), QStringList());
    }
private slots:
    void init()
    {
        // A guard folder of this test's (KORVANE_GUARD_DIR), inherited by
        // the programs it starts.
        tmp = new QtGuardEnv();
        QVERIFY(tmp->enter());
    }
    void cleanup()
    {
        delete tmp;
        tmp = nullptr;
    }

    void secondConsoleEndsWithZero_data()
    {
        QTest::addColumn<QString>("firstSession");
        QTest::addColumn<QString>("secondSession");
        QTest::newRow("same session") << "ssh" << "ssh";
        QTest::newRow("desktop, then ssh") << "desktop" << "ssh";
        QTest::newRow("ssh, then desktop") << "ssh" << "desktop";
        QTest::newRow("desktop, then su") << "desktop" << "su";
    }
    void secondConsoleEndsWithZero()
    {
        QFETCH(QString, firstSession);
        QFETCH(QString, secondSession);
        QProcess first;
        startProgram(first, false, firstSession);   // waits at its login
        QVERIFY(first.waitForStarted(kStartMs));
        QTRY_VERIFY_WITH_TIMEOUT(tmp->held(), kStartMs);

        QProcess second;
        startProgram(second, true, secondSession);
        QVERIFY(second.waitForStarted(kStartMs));
        QVERIFY(second.waitForFinished(kStartMs));
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);
        // The warning, as the operator reads it (the program installs its
        // catalogue).
        QTranslator catalogue;
        QVERIFY(catalogue.load(QStringLiteral(":/image/ch.qm"), QStringLiteral(".")));
        const QString warning = catalogue.translate("QGlobal", "Application is already runing!");
        QVERIFY(!warning.isEmpty());
        const QString err = QString::fromUtf8(second.readAllStandardError());
        QVERIFY2(err.contains("korvane: box dismissed: " + warning), qPrintable(err));
        QCOMPARE(err.count("korvane: box dismissed:"), 1);
        // It read no settings and wrote none.
        QVERIFY(!QFile::exists(tmp->path() + "/config.ini"));

        // The first console runs on, undisturbed, and still holds the guard.
        QCOMPARE(first.state(), QProcess::Running);
        QVERIFY(tmp->held());
        first.kill();
        QVERIFY(first.waitForFinished(kStartMs));
    }

    // A console started without standard streams has /dev/null on them: no
    // file or socket of its own takes their numbers (a command the server
    // orders gets the standard streams and nothing else).
    void closedStandardStreamsAreNull()
    {
        QProcess console;
        console.setChildProcessModifier([] {
            ::close(STDIN_FILENO);
            ::close(STDOUT_FILENO);
        });
        startProgram(console, false);   // waits at its login
        QVERIFY(console.waitForStarted(kStartMs));
        QTRY_VERIFY_WITH_TIMEOUT(tmp->held(), kStartMs);
        const QString fds = QStringLiteral("/proc/%1/fd/").arg(console.processId());
        for (int fd : {0, 1})
            QCOMPARE(QFile::symLinkTarget(fds + QString::number(fd)), QStringLiteral("/dev/null"));
        console.kill();
        QVERIFY(console.waitForFinished(kStartMs));
    }

    void cancelledLoginEndsWithZero()
    {
        QProcess console;
        startProgram(console, true);
        QVERIFY(console.waitForStarted(kStartMs));
        QVERIFY(console.waitForFinished(kStartMs));
        const QString err = QString::fromUtf8(console.readAllStandardError());
        QCOMPARE(console.exitStatus(), QProcess::NormalExit);
        QVERIFY2(console.exitCode() == 0, qPrintable(err));
        QVERIFY2(!err.contains("korvane: box dismissed:"), qPrintable(err));
        QVERIFY(!QFile::exists(tmp->path() + "/config.ini"));
        QVERIFY(!tmp->held());
    }
};

QTEST_GUILESS_MAIN(TestProgram)
#include "test_program.moc"
