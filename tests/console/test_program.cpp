// The real console program on the offscreen platform: a second console
// shows its warning and ends with 0 while the first keeps running, and a
// login that is not accepted ends the program with 0. Unattended runs set
// KORVANE_DISMISS_DIALOGS=1: boxes then write their text to standard error
// and the login is cancelled as soon as it opens. Each case has its own
// working and temporary folders, so the guards of parallel runs never meet.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTranslator>
#include <QtTest>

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

    QProcessEnvironment environment(bool dismiss) const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("TMPDIR", tmp->path());
        env.remove("XDG_RUNTIME_DIR");
        env.insert("QT_QPA_PLATFORM", "offscreen");
        if (dismiss)
            env.insert("KORVANE_DISMISS_DIALOGS", "1");
        else
            env.remove("KORVANE_DISMISS_DIALOGS");
        return env;
    }
    void startProgram(QProcess &p, bool dismiss)
    {
        p.setProcessEnvironment(environment(dismiss));
        p.setWorkingDirectory(tmp->path());
        p.start(QStringLiteral(KORVANE_PROGRAM), QStringList());
    }
private slots:
    void init()
    {
        // The guard's name follows TMPDIR and XDG_RUNTIME_DIR: the same here
        // as in the programs this test starts.
        tmp = new QtGuardEnv();
        QVERIFY(tmp->enter());
    }
    void cleanup()
    {
        delete tmp;
        tmp = nullptr;
    }

    void secondConsoleEndsWithZero()
    {
        QProcess first;
        startProgram(first, false);   // waits at its login
        QVERIFY(first.waitForStarted(kStartMs));
        QTRY_VERIFY_WITH_TIMEOUT(QtGuardEnv::held(), kStartMs);

        QProcess second;
        startProgram(second, true);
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
        QVERIFY(QtGuardEnv::held());
        first.kill();
        QVERIFY(first.waitForFinished(kStartMs));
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
        QVERIFY(!QtGuardEnv::held());
    }
};

QTEST_GUILESS_MAIN(TestProgram)
#include "test_program.moc"
