// Working folder for console tests: a fresh temporary folder made the
// current directory (the console reads and writes "config.ini" and its
// other files there); leave() or the destructor returns to the previous
// directory and the folder is removed with the object.
//
//   QtWorkDir work;
//   void initTestCase() { QVERIFY2(work.enter(), qPrintable(work.error())); }
//   void cleanupTestCase() { work.leave(); }
#ifndef KORVANE_QT_WORKDIR_H
#define KORVANE_QT_WORKDIR_H

#include <QString>
#include <QTemporaryDir>

class QtWorkDir
{
public:
    QtWorkDir() = default;
    ~QtWorkDir();
    QtWorkDir(const QtWorkDir &) = delete;
    QtWorkDir &operator=(const QtWorkDir &) = delete;

    // False (with error()) when the folder cannot be made or entered.
    bool enter();
    // Harmless when not entered.
    void leave();

    QString path() const { return dir.path(); }
    QString error() const { return lastError; }

private:
    QTemporaryDir dir;
    QString oldDir;
    bool entered = false;
    QString lastError;
};

#endif
