// Private folders for guard tests; see qt_guardenv.h.
#include "qt_guardenv.h"

#include <QFile>
#include <QLocalSocket>

#include "qglobal.h"

QtGuardEnv::~QtGuardEnv()
{
    leave();
}

bool QtGuardEnv::enter()
{
    if (!dir.isValid())
        return false;
    hadTmp = qEnvironmentVariableIsSet("TMPDIR");
    previousTmp = qgetenv("TMPDIR");
    hadRuntime = qEnvironmentVariableIsSet("XDG_RUNTIME_DIR");
    previousRuntime = qgetenv("XDG_RUNTIME_DIR");
    qputenv("TMPDIR", QFile::encodeName(dir.path()));
    qunsetenv("XDG_RUNTIME_DIR");
    entered = true;
    return true;
}

void QtGuardEnv::leave()
{
    if (!entered)
        return;
    if (hadTmp)
        qputenv("TMPDIR", previousTmp);
    else
        qunsetenv("TMPDIR");
    if (hadRuntime)
        qputenv("XDG_RUNTIME_DIR", previousRuntime);
    else
        qunsetenv("XDG_RUNTIME_DIR");
    entered = false;
}

bool QtGuardEnv::held()
{
    QLocalSocket s;
    s.connectToServer(QGlobal::instanceServerName());
    return s.waitForConnected(500);
}
