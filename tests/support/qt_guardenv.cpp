// Private folders for guard tests; see qt_guardenv.h.
#include "qt_guardenv.h"

#include <QFile>
#include <QLocalSocket>

#include "qglobal.h"

#include <sys/stat.h>
#include <unistd.h>

// Gives a guard test its own temporary folder and rewrites the environment around it. enter()
// makes guard/ and guard/home with mode 0700, saves the three variables, then repoints them.
// leave(), which the destructor also runs, writes them back only after an enter() that succeeded.
// sessionEnvironment() builds environments for child processes, and serverName() and answers()
// find and probe the guard's local socket.
QtGuardEnv::~QtGuardEnv()
{
    leave();
}

bool QtGuardEnv::enter()
{
    if (!dir.isValid())
        return false;
    // The parent folder comes first in the list, so that the mkdir of home finds it. mkdir also
    // fails on a folder that already exists, so a second enter() on the same object returns false
    // here, with the environment untouched.
    for (const QString &folder : {guardRoot(), guardRoot() + QStringLiteral("/home")}) {
        if (::mkdir(QFile::encodeName(folder).constData(), 0700) != 0)
            return false;
    }
    // The flags and values are saved before anything changes, because leave() writes them back.
    // The separate flag tells an unset variable apart from one set to an empty value, which
    // qgetenv alone cannot do.
    hadTmp = qEnvironmentVariableIsSet("TMPDIR");
    previousTmp = qgetenv("TMPDIR");
    hadRuntime = qEnvironmentVariableIsSet("XDG_RUNTIME_DIR");
    previousRuntime = qgetenv("XDG_RUNTIME_DIR");
    hadGuard = qEnvironmentVariableIsSet("KORVANE_GUARD_DIR");
    previousGuard = qgetenv("KORVANE_GUARD_DIR");
    qputenv("TMPDIR", QFile::encodeName(dir.path()));
    qunsetenv("XDG_RUNTIME_DIR");
    qputenv("KORVANE_GUARD_DIR", QFile::encodeName(guardRoot()));
    // Set last, so leave() restores nothing after an enter() that failed.
    entered = true;
    return true;
}

QString QtGuardEnv::folder(const QString &name) const
{
    // mkdir's result is ignored: an existing folder is reused, and the path is returned either
    // way.
    const QString path = dir.path() + QLatin1Char('/') + name;
    ::mkdir(QFile::encodeName(path).constData(), 0700);
    return path;
}

QProcessEnvironment QtGuardEnv::sessionEnvironment(const QString &session) const
{
    // Starts from the current process environment, so while entered KORVANE_GUARD_DIR already
    // names the guard root. Every session, including "ssh" and unknown names, gets TMPDIR = path()
    // and no XDG_RUNTIME_DIR.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TMPDIR"), dir.path());
    env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    if (session == QLatin1String("desktop")) {
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), folder(QStringLiteral("run")));
    } else if (session == QLatin1String("su")) {
        // Replaces the TMPDIR set above with a separate folder, and adds a separate HOME.
        env.insert(QStringLiteral("TMPDIR"), folder(QStringLiteral("othertmp")));
        env.insert(QStringLiteral("HOME"), folder(QStringLiteral("otherhome")));
    }
    return env;
}

static void restore(const char *name, bool had, const QByteArray &value)
{
    if (had)
        qputenv(name, value);
    else
        qunsetenv(name);
}

void QtGuardEnv::leave()
{
    if (!entered)
        return;
    restore("TMPDIR", hadTmp, previousTmp);
    restore("XDG_RUNTIME_DIR", hadRuntime, previousRuntime);
    restore("KORVANE_GUARD_DIR", hadGuard, previousGuard);
    entered = false;
}

QString QtGuardEnv::serverName() const
{
    // Example: with uid 1000 the name is guardRoot() + "/korvane-1000/" + QGLOBAL_INSTANCE_NAME +
    // "-1000".
    const QString uid = QString::number(::getuid());
    return guardRoot() + QStringLiteral("/korvane-") + uid + QLatin1Char('/')
        + QString::fromLatin1(QGLOBAL_INSTANCE_NAME) + QLatin1Char('-') + uid;
}

bool QtGuardEnv::answers(const QString &name)
{
    QLocalSocket s;
    s.connectToServer(name);
    // False when nothing accepts the connection within 500 ms.
    return s.waitForConnected(500);
}
