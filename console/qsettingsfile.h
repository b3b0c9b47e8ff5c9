// QSettingsFile: the console's settings files ("config.ini"), read at start
// and written from a thread of their own, so that the window's thread makes
// no call on a settings file once the console has started.
//
// - Every value is read as QSettings (IniFormat) reads it: QSettings itself
//   reads a private copy of the file's bytes (byte-order mark, CRLF,
//   comments, quoting and escapes, %-escaped names, [General], a key given
//   twice).
// - Every value handed to write() is held for the rest of the run, the
//   latest per key. The settings thread then reads the file as it is now
//   (through a symbolic link to its target; whatever replaced, removed or
//   edited it meanwhile) and, when the file lacks any held value or holds
//   another, writes the file again with every held value: the value of the
//   line QSettings takes for the key is replaced (a comment after it
//   stays), a missing key gets a line with the file's own line end, and
//   every other byte stays. A new text that QSettings would not read back
//   with every held value and every other key as before is not written.
//   Nothing is trusted about the file between two looks, so no change made
//   to it from outside is missed.
// - A plain file is written whole by a new file renamed over it (through a
//   symbolic link: over the link's target; the link stays a link). A file
//   with other hard links is written in place, its room reserved first, so
//   that every name of it sees the new content.
// - A file that exists and cannot be read is never overwritten. A write
//   that fails is tried again, with every held value, at the next write.
//   writeFailed is emitted on the window's thread once per run of
//   failures of a file (a success ends the run).
// - A hung file (a network mount that does not answer) holds the settings
//   thread only; values handed in meanwhile are written once it answers,
//   later ones winning.
// - At the console's end (finish(), else the destructor) the values handed
//   in are waited for at most finishWaitMs; each one its file did not take
//   is named on the standard error and in the log. The settings thread is
//   then let go, but while it waits on a hung mount the process cannot end:
//   it ends when the mount answers or is taken away (the kernel ends no
//   thread waiting there).
//
// read() is for the start-up and tests: it waits (bounded) for the writes
// handed in and reads the file on the caller's thread. Compiled-in files
// (":/...") are read through QSettings and never written.
#ifndef KORVANE_QSETTINGSFILE_H
#define KORVANE_QSETTINGSFILE_H

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <memory>
#include <thread>

class QSettingsFile : public QObject
{
    Q_OBJECT
public:
    explicit QSettingsFile(QObject *parent = nullptr);
    // finish(finishWaitMs) unless called before, then leaves the settings
    // thread (a hung one is let go).
    ~QSettingsFile() override;

    // group/key of `file` into `value` (`defaultValue` when missing); false
    // when the file exists and cannot be read (a missing file reads as
    // empty). Waits first, at most readWaitMs, for writes handed in.
    bool read(const QString &group, const QString &key, QVariant &value, const QString &file,
              const QVariant &defaultValue);
    // Holds `value` under group/key of `file` and has the settings thread
    // make the file hold it (and every value held before). Makes no call on
    // the file.
    void write(const QString &group, const QString &key, const QVariant &value,
               const QString &file);
    // True when the last look of the settings thread found (or made) `file`
    // holding every value held for it and nothing is waiting to be written;
    // after read() alone: the file could be read.
    bool current(const QString &file) const;
    // True when group/key was held for `file` or found in it at the last look.
    bool holds(const QString &group, const QString &key, const QString &file) const;
    // Waits at most `timeoutMs` until every write handed in has been tried,
    // then tells the failures (writeFailed). True when none is left.
    bool flush(int timeoutMs);
    // The console's end: waits at most `timeoutMs` for the writes handed
    // in, then names each held value that its file does not hold as the
    // settings thread last found it (a hung or failing file) on the
    // standard error and in the log, and returns those lines. Once: later
    // calls (and the destructor) name nothing again.
    QStringList finish(int timeoutMs);
    // Forgets every file, held value and failure not yet told (the start-up
    // reads anew), after waiting at most `timeoutMs` for writes handed in.
    void forget(int timeoutMs);

    // The absolute path a file name stands for, from the working folder's
    // name alone (no call on the file).
    static QString pathOf(const QString &file);
    // group/key as `file` holds it now, read afresh (tests, benchmarks):
    // null when missing or unreadable.
    static QVariant valueIn(const QString &file, const QString &group, const QString &key);

    static constexpr int readWaitMs = 5000;
    static constexpr int finishWaitMs = 3000;

signals:
    // `path` (absolute) could not take the values held for it.
    void writeFailed(const QString &path);

private:
    struct Shared;
    void startThread();
    void drain();   // window's thread: the settings thread's results

    std::shared_ptr<Shared> d;
    std::thread worker;
    QHash<QString, bool> failureSaid;   // by path: the run of failures was told
    bool finished = false;              // finish() has named what was lost
};

#endif
