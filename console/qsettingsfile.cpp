// The console's settings files and their settings thread: see qsettingsfile.h.
//
// The file's text is handled here, not through QSettings: QSettings writes
// by renaming a new file over the old one (which parts a hard link from its
// other names) and keeps a process-wide cache that it trusts while the
// file's size and modification time (in milliseconds) stay the same. Here
// the settings thread reads the bytes each time, changes only the lines of
// the values it writes, and keeps the rest of the text as it stands.
#include "qsettingsfile.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QMetaObject>
#include <QPair>
#include <QSettings>
#include <QStringList>

#include <condition_variable>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <functional>

namespace {

// One settings file as the two threads share it.
struct FileState {
    QHash<QString, QVariant> held;      // "group/key" -> the latest value handed in
    QHash<QString, QString> found;      // "group/key" -> text, as the file held it at the last look
    quint64 handedIn = 0;               // writes handed in
    quint64 tried = 0;                  // of those, the ones the settings thread has tried
    bool known = false;                 // looked at (read or tried) at least once
    bool lastOk = true;                 // the last look read (and, if needed, wrote) the file
};

// ---- INI text ----

// "group/key" split; a name without a group is of the file's top (no
// section, or "[General]").
void splitName(const QString &name, QString *group, QString *key)
{
    const int slash = name.lastIndexOf(QLatin1Char('/'));
    *group = slash < 0 ? QString() : name.left(slash);
    *key = slash < 0 ? name : name.mid(slash + 1);
    if (*group == QLatin1String("General"))
        group->clear();
}

QString sectionOf(const QByteArray &trimmed)
{
    QString name = QString::fromUtf8(trimmed.mid(1, trimmed.size() - 2)).trimmed();
    return name == QLatin1String("General") ? QString() : name;
}

// The value of a "key=value" line as QSettings reads plain and quoted text.
QString decodeValue(const QByteArray &raw)
{
    const QByteArray text = raw.trimmed();
    if (!text.startsWith('"'))
        return QString::fromUtf8(text);
    QByteArray out;
    for (qsizetype i = 1; i < text.size(); i++) {
        const char c = text.at(i);
        if (c == '"')
            break;
        if (c == '\\' && i + 1 < text.size()) {
            const char e = text.at(++i);
            out.append(e == 'n' ? '\n' : e == 't' ? '\t' : e == 'r' ? '\r' : e);
            continue;
        }
        out.append(c);
    }
    return QString::fromUtf8(out);
}

// The text a value is written as: plain when QSettings reads it back as the
// same text, else quoted.
QByteArray encodeValue(const QString &value)
{
    const QByteArray utf8 = value.toUtf8();
    bool plain = !utf8.isEmpty() && utf8.trimmed() == utf8 && !utf8.startsWith('@');
    for (const char c : utf8) {
        if (static_cast<unsigned char>(c) < 0x20 || c == '"' || c == '\\' || c == ';' || c == ','
            || c == '=' || c == '#')
            plain = false;
    }
    if (plain)
        return utf8;
    QByteArray out("\"");
    for (const char c : utf8) {
        if (c == '"' || c == '\\')
            out.append('\\').append(c);
        else if (c == '\n')
            out.append("\\n");
        else if (c == '\r')
            out.append("\\r");
        else if (c == '\t')
            out.append("\\t");
        else
            out.append(c);
    }
    return out.append('"');
}

QString textOf(const QVariant &value)
{
    return value.toString();
}

// Each line of `text` without its end ("\n" or "\r\n").
QList<QByteArray> linesOf(const QByteArray &text)
{
    QList<QByteArray> lines = text.split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();   // the text's last line end
    for (QByteArray &line : lines) {
        if (line.endsWith('\r'))
            line.chop(1);
    }
    return lines;
}

// Key of a "key=value" line (trimmed), empty for other lines.
QByteArray keyOf(const QByteArray &trimmed)
{
    if (trimmed.isEmpty() || trimmed.startsWith(';') || trimmed.startsWith('#')
        || trimmed.startsWith('['))
        return QByteArray();
    const qsizetype eq = trimmed.indexOf('=');
    return eq <= 0 ? QByteArray() : trimmed.left(eq).trimmed();
}

// Calls `visit(line, name, key, trimmed)` for each "key=value" line of
// `lines`, `name` being its "group/key" (the key alone before the first
// section); section headers, comments and other lines are passed over.
template <typename Lines, typename Visit>
void forEachKeyLine(Lines &lines, Visit visit)
{
    QString section;
    for (auto &line : lines) {
        const QByteArray trimmed = line.trimmed();
        if (trimmed.startsWith('[') && trimmed.endsWith(']')) {
            section = sectionOf(trimmed);
            continue;
        }
        const QByteArray key = keyOf(trimmed);
        if (key.isEmpty())
            continue;
        const QString name = section.isEmpty() ? QString::fromUtf8(key)
                                               : section + QLatin1Char('/') + QString::fromUtf8(key);
        visit(line, name, key, trimmed);
    }
}

// Every "group/key" of `text` with its value (a repeated key: the last).
QHash<QString, QString> parseIni(const QByteArray &text)
{
    QHash<QString, QString> values;
    const QList<QByteArray> lines = linesOf(text);
    forEachKeyLine(lines, [&values](const QByteArray &, const QString &name, const QByteArray &,
                                    const QByteArray &trimmed) {
        values.insert(name, decodeValue(trimmed.mid(trimmed.indexOf('=') + 1)));
    });
    return values;
}

// `text` with every value of `set` ("group/key" -> text) in it: each line
// of that key in that group gets the value (a key written twice keeps both
// lines, alike); a missing key goes after the last key line of the group's
// first section, a missing group at the end. Every other line stays.
QByteArray mergeIni(const QByteArray &text, const QHash<QString, QString> &set)
{
    QList<QByteArray> lines = linesOf(text);
    QHash<QString, bool> placed;
    forEachKeyLine(lines, [&set, &placed](QByteArray &line, const QString &name, const QByteArray &key,
                                          const QByteArray &) {
        const auto it = set.constFind(name);
        if (it == set.cend())
            return;
        line = key + '=' + encodeValue(*it);
        placed.insert(name, true);
    });
    // Missing keys, group by group, in a stable order.
    QStringList names = set.keys();
    names.sort();
    for (const QString &name : names) {
        if (placed.contains(name))
            continue;
        QString group, key;
        splitName(name, &group, &key);
        const QByteArray newLine = key.toUtf8() + '=' + encodeValue(set.value(name));
        // After the last key line of the group's first section (or its
        // header); a key of the file's top before the first section.
        qsizetype insertAt = -1;
        qsizetype i = 0;
        if (!group.isEmpty()) {
            for (; i < lines.size(); i++) {
                const QByteArray trimmed = lines.at(i).trimmed();
                if (trimmed.startsWith('[') && trimmed.endsWith(']') && sectionOf(trimmed) == group) {
                    insertAt = ++i;
                    break;
                }
            }
        } else {
            insertAt = 0;
        }
        for (; insertAt >= 0 && i < lines.size(); i++) {
            const QByteArray trimmed = lines.at(i).trimmed();
            if (trimmed.startsWith('[') && trimmed.endsWith(']'))
                break;
            if (!keyOf(trimmed).isEmpty())
                insertAt = i + 1;
        }
        if (insertAt < 0) {
            if (!lines.isEmpty() && !lines.last().trimmed().isEmpty())
                lines.append(QByteArray());
            lines.append('[' + group.toUtf8() + ']');
            lines.append(newLine);
        } else {
            lines.insert(insertAt, newLine);
        }
    }
    QByteArray out;
    for (const QByteArray &line : lines)
        out.append(line).append('\n');
    return out;
}

// ---- the file ----

enum class ReadResult { Read, Missing, Unreadable };

// The file a path names, through its symbolic links (at most 40): the
// target of the last link, existing or not.
QByteArray resolveLinks(const QByteArray &path)
{
    QByteArray current = path;
    for (int depth = 0; depth < 40; depth++) {
        char target[PATH_MAX];
        const ssize_t n = ::readlink(current.constData(), target, sizeof target - 1);
        if (n < 0)
            return current;
        const QByteArray to(target, n);
        if (to.startsWith('/')) {
            current = to;
        } else {
            const qsizetype slash = current.lastIndexOf('/');
            current = (slash < 0 ? QByteArray() : current.left(slash + 1)) + to;
        }
    }
    return current;
}

ReadResult readFile(const QByteArray &path, QByteArray *text, struct stat *st)
{
    text->clear();
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT ? ReadResult::Missing : ReadResult::Unreadable;
    if (::fstat(fd, st) != 0 || !S_ISREG(st->st_mode)) {
        ::close(fd);
        return ReadResult::Unreadable;
    }
    char buf[8192];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            ::close(fd);
            return ReadResult::Unreadable;
        }
        if (n == 0)
            break;
        text->append(buf, n);
    }
    ::close(fd);
    return ReadResult::Read;
}

bool writeAll(int fd, const QByteArray &data, off_t offset)
{
    qsizetype done = 0;
    while (done < data.size()) {
        const ssize_t n = ::pwrite(fd, data.constData() + done, static_cast<size_t>(data.size() - done),
                                   offset + done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

// In place, for a file with other hard links: room for the new text first
// (a full disk then changes nothing), the text, the old tail cut off.
bool writeInPlace(const QByteArray &path, const QByteArray &data)
{
    const int fd = ::open(path.constData(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const int room = data.isEmpty() ? 0 : ::posix_fallocate(fd, 0, data.size());
    bool ok = room == 0 || room == EOPNOTSUPP || room == EINVAL;
    ok = ok && writeAll(fd, data, 0) && ::ftruncate(fd, data.size()) == 0 && ::fdatasync(fd) == 0;
    return ::close(fd) == 0 && ok;
}

// A new file beside the old one, renamed over it: the old file stays whole
// until the new one is complete. `old` (null for a missing file) gives the
// new file its mode.
bool writeByRename(const QByteArray &path, const QByteArray &data, const struct stat *old)
{
    static std::atomic<unsigned> counter{0};
    const QByteArray temp = path + ".new-" + QByteArray::number(static_cast<qint64>(::getpid())) + '-'
        + QByteArray::number(counter.fetch_add(1));
    const int fd = ::open(temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0)
        return false;
    bool ok = writeAll(fd, data, 0);
    if (ok && old) {
        ok = ::fchmod(fd, old->st_mode & 07777) == 0;
        if (::fchown(fd, old->st_uid, old->st_gid) != 0) {
            // Another owner cannot be given by this account; the file is
            // then this account's, as a new one would be.
        }
    }
    ok = ok && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    ok = ok && ::rename(temp.constData(), path.constData()) == 0;
    if (!ok)
        ::unlink(temp.constData());
    return ok;
}

// Makes `path` hold every value of `held`; `found` receives what the file
// holds afterwards (or before, when it could not be written). False when the
// file cannot be read, or cannot be written while it lacks a value.
bool syncFile(const QString &path, const QHash<QString, QVariant> &held, QHash<QString, QString> *found)
{
    const QByteArray target = resolveLinks(QFile::encodeName(path));
    QByteArray text;
    struct stat st = {};
    const ReadResult read = readFile(target, &text, &st);
    if (read == ReadResult::Unreadable)
        return false;   // writing it would lose what it holds
    *found = parseIni(text);
    QHash<QString, QString> missing;
    for (auto it = held.cbegin(); it != held.cend(); ++it) {
        const QString value = textOf(it.value());
        const auto f = found->constFind(it.key());
        if (f == found->cend() || *f != value)
            missing.insert(it.key(), value);
    }
    if (missing.isEmpty())
        return true;
    const bool exists = read == ReadResult::Read;
    // A file this account may not write is not replaced behind its back.
    if (exists && ::access(target.constData(), W_OK) != 0)
        return false;
    const QByteArray merged = mergeIni(text, missing);
    const bool written = exists && st.st_nlink > 1 ? writeInPlace(target, merged)
                                                  : writeByRename(target, merged, exists ? &st : nullptr);
    if (written)
        *found = parseIni(merged);
    return written;
}

} // namespace

struct QSettingsFile::Shared {
    std::mutex mutex;
    std::condition_variable changed;    // a write handed in, a try done, stop
    QHash<QString, FileState> files;    // by absolute path
    QStringList queue;                  // paths waiting for the settings thread
    QList<QPair<QString, bool>> results;   // tries not yet drained: path, ok
    bool busy = false;                  // the settings thread is at a file
    bool stop = false;
    quint64 generation = 0;             // forget() starts a new one
    std::function<void()> notify;       // posts drain() to the window's thread
    bool drainPosted = false;

    bool idle() const { return queue.isEmpty() && !busy; }

    void run()
    {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            changed.wait(lock, [this] { return stop || !queue.isEmpty(); });
            if (stop)
                return;
            const QString path = queue.takeFirst();
            const quint64 at = generation;
            const FileState state = files.value(path);
            busy = true;
            lock.unlock();
            QHash<QString, QString> found;
            const bool ok = syncFile(path, state.held, &found);
            lock.lock();
            busy = false;
            if (at == generation && files.contains(path)) {
                FileState &file = files[path];
                file.tried = state.handedIn;
                file.known = true;
                file.lastOk = ok;
                if (ok || !found.isEmpty())
                    file.found = found;
                // A failed try with values handed in meanwhile is followed
                // at once by another (the path is queued again): only that
                // one's outcome is told, so a hung file that answers again
                // takes what was set meanwhile without a box.
                if (ok || file.handedIn == state.handedIn) {
                    results.append(qMakePair(path, ok));
                    if (notify && !drainPosted) {
                        drainPosted = true;
                        notify();
                    }
                }
            }
            changed.notify_all();
        }
    }
};

QSettingsFile::QSettingsFile(QObject *parent) : QObject(parent), d(std::make_shared<Shared>())
{
    d->notify = [this] {
        QMetaObject::invokeMethod(this, [this] { drain(); }, Qt::QueuedConnection);
    };
}

QSettingsFile::~QSettingsFile()
{
    std::unique_lock<std::mutex> lock(d->mutex);
    d->notify = nullptr;
    if (!worker.joinable())
        return;
    // The values handed in last reach the file unless it hangs.
    const bool idle = d->changed.wait_for(lock, std::chrono::seconds(3), [this] { return d->idle(); });
    d->stop = true;
    d->changed.notify_all();
    lock.unlock();
    // A thread held by a hung file is let go; it shares `d` and ends when
    // the file answers (or with the process).
    if (idle)
        worker.join();
    else
        worker.detach();
}

void QSettingsFile::startThread()
{
    if (worker.joinable())
        return;
    std::shared_ptr<Shared> shared = d;
    worker = std::thread([shared] { shared->run(); });
}

QString QSettingsFile::pathOf(const QString &file)
{
    return QDir::cleanPath(QDir::current().absoluteFilePath(file));
}

bool QSettingsFile::read(const QString &group, const QString &key, QVariant &value,
                         const QString &file, const QVariant &defaultValue)
{
    const QString name = group + QLatin1Char('/') + key;
    if (file.startsWith(QLatin1Char(':'))) {
        // Compiled in: neither changes nor is written.
        QSettings settings(file, QSettings::IniFormat);
        value = settings.value(name, defaultValue);
        return settings.status() == QSettings::NoError;
    }
    flush(readWaitMs);
    const QString path = pathOf(file);
    QByteArray text;
    struct stat st = {};
    const ReadResult result = readFile(resolveLinks(QFile::encodeName(path)), &text, &st);
    if (result == ReadResult::Unreadable) {
        value = defaultValue;
        return false;
    }
    const QHash<QString, QString> found = parseIni(text);
    QString group0, key0;
    splitName(name, &group0, &key0);
    const QString lookup = group0.isEmpty() ? key0 : group0 + QLatin1Char('/') + key0;
    const auto it = found.constFind(lookup);
    value = it == found.cend() ? defaultValue : QVariant(*it);
    std::lock_guard<std::mutex> lock(d->mutex);
    FileState &state = d->files[path];
    state.found = found;
    state.known = true;
    if (state.tried == state.handedIn)
        state.lastOk = true;
    return true;
}

void QSettingsFile::write(const QString &group, const QString &key, const QVariant &value,
                          const QString &file)
{
    if (file.startsWith(QLatin1Char(':')))
        return;
    const QString path = pathOf(file);
    QString group0, key0;
    splitName(group + QLatin1Char('/') + key, &group0, &key0);
    const QString name = group0.isEmpty() ? key0 : group0 + QLatin1Char('/') + key0;
    {
        std::lock_guard<std::mutex> lock(d->mutex);
        FileState &state = d->files[path];
        state.held.insert(name, value);
        state.handedIn++;
        if (!d->queue.contains(path))
            d->queue.append(path);
        startThread();
    }
    d->changed.notify_all();
}

bool QSettingsFile::current(const QString &file) const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    const auto it = d->files.constFind(pathOf(file));
    if (it == d->files.cend() || !it->known || !it->lastOk || it->tried != it->handedIn)
        return false;
    for (auto h = it->held.cbegin(); h != it->held.cend(); ++h) {
        if (it->found.value(h.key()) != textOf(h.value()))
            return false;
    }
    return true;
}

bool QSettingsFile::holds(const QString &group, const QString &key, const QString &file) const
{
    QString group0, key0;
    splitName(group + QLatin1Char('/') + key, &group0, &key0);
    const QString name = group0.isEmpty() ? key0 : group0 + QLatin1Char('/') + key0;
    std::lock_guard<std::mutex> lock(d->mutex);
    const auto it = d->files.constFind(pathOf(file));
    return it != d->files.cend() && (it->held.contains(name) || it->found.contains(name));
}

bool QSettingsFile::flush(int timeoutMs)
{
    bool idle;
    {
        std::unique_lock<std::mutex> lock(d->mutex);
        idle = d->changed.wait_for(lock, std::chrono::milliseconds(timeoutMs > 0 ? timeoutMs : 0),
                                   [this] { return d->idle(); });
    }
    drain();
    return idle;
}

void QSettingsFile::forget(int timeoutMs)
{
    // Tries still going are waited for, then forgotten with their outcome:
    // what follows starts afresh (in tests, the files of an earlier case
    // may be gone with its folder).
    std::unique_lock<std::mutex> lock(d->mutex);
    d->changed.wait_for(lock, std::chrono::milliseconds(timeoutMs > 0 ? timeoutMs : 0),
                        [this] { return d->idle(); });
    d->files.clear();
    d->queue.clear();
    d->results.clear();
    d->generation++;
    failureSaid.clear();
}

void QSettingsFile::drain()
{
    QList<QPair<QString, bool>> results;
    {
        std::lock_guard<std::mutex> lock(d->mutex);
        results.swap(d->results);
        d->drainPosted = false;
    }
    for (const auto &result : results) {
        if (result.second) {
            failureSaid.remove(result.first);
        } else if (!failureSaid.value(result.first)) {
            failureSaid.insert(result.first, true);
            emit writeFailed(result.first);
        }
    }
}

QVariant QSettingsFile::valueIn(const QString &file, const QString &group, const QString &key)
{
    QByteArray text;
    struct stat st = {};
    if (readFile(resolveLinks(QFile::encodeName(pathOf(file))), &text, &st) != ReadResult::Read)
        return QVariant();
    QString group0, key0;
    splitName(group + QLatin1Char('/') + key, &group0, &key0);
    const QString name = group0.isEmpty() ? key0 : group0 + QLatin1Char('/') + key0;
    const QHash<QString, QString> found = parseIni(text);
    const auto it = found.constFind(name);
    return it == found.cend() ? QVariant() : QVariant(*it);
}
