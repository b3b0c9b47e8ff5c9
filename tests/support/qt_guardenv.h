// Private folders for tests of the console's single-instance guard, whose
// name follows TMPDIR and XDG_RUNTIME_DIR: enter() makes a fresh temporary
// folder TMPDIR and unsets XDG_RUNTIME_DIR, so the guard of this test (and
// of the programs it starts with the same environment) meets no other run;
// leave() or the destructor puts both variables back as they were and the
// folder is removed with the object.
//
//   QtGuardEnv *env = nullptr;
//   void init() { env = new QtGuardEnv(); QVERIFY(env->enter()); }
//   void cleanup() { delete env; }
#ifndef KORVANE_QT_GUARDENV_H
#define KORVANE_QT_GUARDENV_H

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

class QtGuardEnv
{
public:
    QtGuardEnv() = default;
    ~QtGuardEnv();
    QtGuardEnv(const QtGuardEnv &) = delete;
    QtGuardEnv &operator=(const QtGuardEnv &) = delete;

    // False when the folder cannot be made.
    bool enter();
    // Harmless when not entered.
    void leave();

    QString path() const { return dir.path(); }

    // True when a console listens on the guard's name (waits up to 500 ms).
    static bool held();

private:
    QTemporaryDir dir;
    bool entered = false;
    bool hadTmp = false;
    bool hadRuntime = false;
    QByteArray previousTmp;
    QByteArray previousRuntime;
};

#endif
