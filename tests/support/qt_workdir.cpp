// Working folder for console tests; see qt_workdir.h.
#include "qt_workdir.h"

#include <QDir>

// Makes a fresh temporary folder the current directory. enter() records the previous directory and
// sets entered only on success, so leave() and the destructor restore that directory at most once.
QtWorkDir::~QtWorkDir()
{
    leave();
}

bool QtWorkDir::enter()
{
    if (!dir.isValid()) {
        lastError = QStringLiteral("no temporary folder: %1").arg(dir.errorString());
        return false;
    }
    oldDir = QDir::currentPath();
    if (!QDir::setCurrent(dir.path())) {
        lastError = QStringLiteral("cannot enter %1").arg(dir.path());
        return false;
    }
    entered = true;
    return true;
}

void QtWorkDir::leave()
{
    if (entered) {
        QDir::setCurrent(oldDir);
        entered = false;
    }
}
