// Private folders for tests of the console's single-instance guard.
//
// The guard of a console lives in a fixed folder of its user's; on the
// offscreen platform alone (test runs), KORVANE_GUARD_DIR names a folder
// that stands in for the temporary folder "/tmp" that holds it (see
// QGlobal::instanceServerName). enter() makes a fresh temporary folder,
// points KORVANE_GUARD_DIR at its "guard" folder and TMPDIR at the folder
// itself, and unsets XDG_RUNTIME_DIR, so the guard of this test (and of the
// programs it starts with the same environment) meets no other run; leave()
// or the destructor puts the three variables back as they were and the
// folder is removed with the object.
//
//   QtGuardEnv *env = nullptr;
//   void init() { env = new QtGuardEnv(); QVERIFY(env->enter()); }
//   void cleanup() { delete env; }
#ifndef KORVANE_QT_GUARDENV_H
#define KORVANE_QT_GUARDENV_H

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

class QtGuardEnv
{
public:
    QtGuardEnv() = default;
    ~QtGuardEnv();
    QtGuardEnv(const QtGuardEnv &) = delete;
    QtGuardEnv &operator=(const QtGuardEnv &) = delete;

    // False when the folders cannot be made.
    bool enter();
    // Harmless when not entered.
    void leave();

    // The fresh temporary folder (TMPDIR while entered).
    QString path() const { return dir.path(); }
    // KORVANE_GUARD_DIR while entered: path() + "/guard" (mode 0700), with a
    // folder "home" (0700) that stands in for the user's home.
    QString guardRoot() const { return dir.path() + QStringLiteral("/guard"); }
    // Where a console of this user keeps its guard's local server under
    // this environment: guardRoot() + "/korvane-<uid>/QZ-korvane-<uid>".
    QString serverName() const;

    // A folder `name` (mode 0700) in path(), made when missing.
    QString folder(const QString &name) const;
    // The environment of a console of this user started from a session:
    // "desktop" (a private runtime folder), "ssh" (none), "su" (none, and
    // another temporary folder and home). The guard root (KORVANE_GUARD_DIR,
    // inherited) is this environment's in all of them.
    QProcessEnvironment sessionEnvironment(const QString &session) const;

    // True when a console listens on serverName() (waits up to 500 ms).
    bool held() const { return answers(serverName()); }
    // True when something listens on the local socket `name`.
    static bool answers(const QString &name);

private:
    QTemporaryDir dir;
    bool entered = false;
    bool hadTmp = false;
    bool hadRuntime = false;
    bool hadGuard = false;
    QByteArray previousTmp;
    QByteArray previousRuntime;
    QByteArray previousGuard;
};

#endif
