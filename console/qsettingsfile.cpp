// The console's settings files and their settings thread: see qsettingsfile.h.
//
// The file is written here, not through QSettings: QSettings writes by
// renaming a new file over the old one (which parts a hard link from its
// other names), rewrites every line in its own form, and keeps a
// process-wide cache that it trusts while the file's size and modification
// time (in milliseconds) stay the same. Here the settings thread reads the
// bytes each time and has QSettings read a copy of them under a name never
// used before (readValues); it finds the lines of the values it writes with
// the core's reader of QSettings' rules (core/profilerw.h), changes only
// those, and keeps the rest of the text as it stands.
#include "qsettingsfile.h"

#include "core/log.h"
#include "core/profilerw.h"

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

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>

namespace {

// One settings file as the two threads share it.
struct FileState {
    QHash<QString, QVariant> held;      // "group/key" -> the latest value handed in
    QHash<QString, QVariant> found;     // "group/key" -> value, as the file held it at the last look
    quint64 handedIn = 0;               // writes handed in
    quint64 tried = 0;                  // of those, the ones the settings thread has tried
    bool known = false;                 // looked at (read or tried) at least once
    bool lastOk = true;                 // the last look read (and, if needed, wrote) the file
};

// ---- INI text ----

// "group/key" split, as QSettings names keys: a name without a group is of
// the file's top (no section, or "[General]"); the group "General" is a
// section of its own ("[%General]").
void splitName(const QString &name, QString *group, QString *key)
{
    const int slash = name.lastIndexOf(QLatin1Char('/'));
    *group = slash < 0 ? QString() : name.left(slash);
    *key = slash < 0 ? name : name.mid(slash + 1);
}

QString textOf(const QVariant &value)
{
    return value.toString();
}

bool writeAll(int fd, const QByteArray &data, off_t offset);

// A folder of this process's own for the copies QSettings reads, removed
// at exit (when empty).
const char *privateFolder()
{
    static const char *folder = [] {
        QByteArray name = QFile::encodeName(QDir::tempPath()) + "/korvane-settings-XXXXXX";
        if (::mkdtemp(name.data()) == nullptr)
            return static_cast<const char *>(nullptr);
        const char *kept = ::strdup(name.constData());
        std::atexit([] {
            if (const char *f = privateFolder())
                ::rmdir(f);
        });
        return kept;
    }();
    return folder;
}

// Every key of `text` with its value, as QSettings reads them: QSettings
// reads a copy of the bytes under a name never used before in this
// process (its cache of a name could otherwise answer with older content).
// Without such a copy, the core's reader of the same rules answers.
QHash<QString, QVariant> readValues(const QByteArray &text)
{
    static std::atomic<quint64> copies{0};
    QHash<QString, QVariant> values;
    if (const char *folder = privateFolder()) {
        const QByteArray copy = QByteArray(folder) + '/' + QByteArray::number(copies.fetch_add(1)) + ".ini";
        const int fd = ::open(copy.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            const bool written = writeAll(fd, text, 0);
            const bool closed = ::close(fd) == 0;
            if (written && closed) {
                QSettings settings(QFile::decodeName(copy), QSettings::IniFormat);
                const QStringList keys = settings.allKeys();
                const bool read = settings.status() != QSettings::AccessError;
                for (const QString &key : keys) {
                    if (settings.contains(key))
                        values.insert(key, settings.value(key));
                }
                ::unlink(copy.constData());
                if (read)
                    return values;
                values.clear();
            } else {
                ::unlink(copy.constData());
            }
        }
    }
    std::vector<profilerw_entry> entries;
    profilerw_parse(text.constData(), static_cast<size_t>(text.size()), &entries);
    for (const profilerw_entry &entry : entries) {
        const long at = profilerw_find(entries, entry.name);
        if (at < 0)
            continue;
        const profilerw_entry &wins = entries[static_cast<size_t>(at)];
        values.insert(QString::fromStdString(wins.name),
                      wins.kind == PROFILERW_TEXT ? QVariant(QString::fromStdString(wins.value)) : QVariant());
    }
    return values;
}

bool isHexDigit(char16_t c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The text a value is written as, read back by QSettings as the same text:
// plain when it can be, else quoted with its escapes.
QByteArray encodeValue(const QString &value)
{
    QString text = value;
    if (text.startsWith(QLatin1Char('@')))
        text.prepend(QLatin1Char('@'));   // "@@" reads as "@"
    const QByteArray utf8 = text.toUtf8();
    bool plain = !utf8.startsWith(' ') && !utf8.startsWith('\t') && !utf8.endsWith(' ') && !utf8.endsWith('\t')
        && !text.startsWith(QChar(0xFEFF));
    for (const char c : utf8) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f || c == '"' || c == '\\' || c == ';' || c == ',')
            plain = false;
    }
    if (plain)
        return utf8;
    // Quoted: '"' and '\' escaped, line ends and other control characters
    // (and a mark at the start, which a reader drops) as escapes; a hex
    // digit after a "\x" escape is escaped too, so that it stays apart.
    QByteArray out("\"");
    bool afterHex = false;
    for (qsizetype i = 0; i < text.size(); i++) {
        const char16_t c = text.at(i).unicode();
        const bool hexNow = (c < 0x20 && c != '\n' && c != '\r' && c != '\t') || c == 0x7f
            || (c == 0xFEFF && i == 0) || (afterHex && isHexDigit(c));
        afterHex = false;
        if (hexNow) {
            out.append("\\x").append(QByteArray::number(c, 16));
            afterHex = true;
        } else if (c == '"' || c == '\\') {
            out.append('\\').append(static_cast<char>(c));
        } else if (c == '\n') {
            out.append("\\n");
        } else if (c == '\r') {
            out.append("\\r");
        } else {
            const qsizetype n = text.at(i).isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
            out.append(text.mid(i, n).toUtf8());
            i += n - 1;
        }
    }
    return out.append('"');
}

// A key or section name as QSettings writes it: letters, digits, "_", "-"
// and "." as they are, "/" as "\", others as "%XX" or "%UXXXX".
QByteArray encodeKey(const QString &key)
{
    QByteArray out;
    for (const QChar ch : key) {
        const char16_t c = ch.unicode();
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-'
            || c == '.')
            out.append(static_cast<char>(c));
        else if (c == '/')
            out.append('\\');
        else if (c < 0x80)
            out.append('%').append(QByteArray::number(c, 16).toUpper().rightJustified(2, '0'));
        else
            out.append("%U").append(QByteArray::number(c, 16).toUpper().rightJustified(4, '0'));
    }
    return out;
}

// The line end the text uses (its first), "\n" for a text without one.
QByteArray lineEndOf(const QByteArray &text)
{
    const qsizetype at = text.indexOf('\n');
    const qsizetype cr = text.indexOf('\r');
    if (cr >= 0 && (at < 0 || cr < at))
        return cr + 1 < text.size() && text.at(cr + 1) == '\n' ? QByteArray("\r\n") : QByteArray("\r");
    return QByteArray("\n");
}

// Where the physical line holding `pos` ends (its line end, or the text's end).
qsizetype endOfLine(const QByteArray &text, size_t pos)
{
    qsizetype i = static_cast<qsizetype>(pos);
    while (i < text.size() && text.at(i) != '\n' && text.at(i) != '\r')
        i++;
    return i;
}

// `text` with every value of `set` ("group/key" -> text) in it: the value
// of the line QSettings takes for the key is replaced (the blanks around
// it, a comment after it and every other byte of the text stay); a missing
// key gets a line of its own after the last key line of its group's first
// section (or its header), a missing group a section at the end, with the
// text's own line end.
QByteArray mergeIni(const QByteArray &text, const QHash<QString, QString> &set)
{
    std::vector<profilerw_entry> entries;
    std::vector<profilerw_section> sections;
    profilerw_parse(text.constData(), static_cast<size_t>(text.size()), &entries, &sections);
    const QByteArray eol = lineEndOf(text);
    struct Edit {
        qsizetype at, end;   // bytes [at, end) replaced by `with` (at == end: an insertion)
        QByteArray with;
    };
    QList<Edit> edits;
    QMap<QString, QByteArray> newSections;   // group -> its lines
    QStringList names = set.keys();
    names.sort();
    for (const QString &name : names) {
        const QByteArray value = encodeValue(set.value(name));
        const long at = profilerw_find(entries, name.toUtf8().toStdString());
        if (at >= 0) {
            const profilerw_entry &entry = entries[static_cast<size_t>(at)];
            qsizetype s = static_cast<qsizetype>(entry.value_s), e = static_cast<qsizetype>(entry.line_e);
            while (s < e && (text.at(s) == ' ' || text.at(s) == '\t'))
                s++;
            while (e > s && (text.at(e - 1) == ' ' || text.at(e - 1) == '\t'))
                e--;
            edits.append(Edit{s, e, value});
            continue;
        }
        QString group, key;
        splitName(name, &group, &key);
        const QByteArray line = encodeKey(key) + '=' + value;
        const std::string section = group.isEmpty() ? std::string() : (group + QLatin1Char('/')).toUtf8().toStdString();
        // After the last key line of the group's first part: the top's part
        // before the first header, else the first section of that name.
        qsizetype after = -1;
        if (section.empty()) {
            const size_t first = sections.empty() ? static_cast<size_t>(text.size()) : sections.front().header_e;
            for (const profilerw_entry &entry : entries) {
                if (entry.section.empty() && entry.line_e <= first)
                    after = static_cast<qsizetype>(entry.line_e);
            }
        } else {
            const auto part = std::find_if(sections.cbegin(), sections.cend(),
                                           [&section](const profilerw_section &p) { return p.name == section; });
            if (part == sections.cend()) {
                newSections[group].append(line + eol);
                continue;
            }
            after = static_cast<qsizetype>(part->header_e);
            for (const profilerw_entry &entry : entries) {
                if (entry.section == section && entry.line_s >= part->header_e && entry.line_s < part->part_e)
                    after = static_cast<qsizetype>(entry.line_e);
            }
        }
        if (after >= 0) {
            const qsizetype p = endOfLine(text, static_cast<size_t>(after));
            edits.append(Edit{p, p, eol + line});
        } else {
            // The top without keys: a first line (after a byte-order mark).
            const qsizetype p = text.startsWith("\xEF\xBB\xBF") ? 3 : 0;
            edits.append(Edit{p, p, line + eol});
        }
    }
    std::stable_sort(edits.begin(), edits.end(), [](const Edit &a, const Edit &b) {
        return a.at != b.at ? a.at < b.at : (a.at != a.end) > (b.at != b.end);
    });
    QByteArray out;
    qsizetype done = 0;
    for (const Edit &edit : edits) {
        out.append(text.mid(done, edit.at - done)).append(edit.with);
        done = qMax(done, edit.end);
    }
    out.append(text.mid(done));
    for (auto it = newSections.cbegin(); it != newSections.cend(); ++it) {
        if (!out.isEmpty() && !out.endsWith('\n') && !out.endsWith('\r'))
            out.append(eol);
        if (!out.isEmpty())
            out.append(eol);
        const bool general = it.key().compare(QLatin1String("general"), Qt::CaseInsensitive) == 0;
        out.append((general ? "[%" : "[") + encodeKey(it.key()) + ']').append(eol).append(it.value());
    }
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
bool syncFile(const QString &path, const QHash<QString, QVariant> &held, QHash<QString, QVariant> *found)
{
    const QByteArray target = resolveLinks(QFile::encodeName(path));
    QByteArray text;
    struct stat st = {};
    const ReadResult read = readFile(target, &text, &st);
    if (read == ReadResult::Unreadable)
        return false;   // writing it would lose what it holds
    *found = readValues(text);
    QHash<QString, QString> missing;
    for (auto it = held.cbegin(); it != held.cend(); ++it) {
        const QString value = textOf(it.value());
        const auto f = found->constFind(it.key());
        if (f == found->cend() || f->toString() != value)
            missing.insert(it.key(), value);
    }
    if (missing.isEmpty())
        return true;
    const bool exists = read == ReadResult::Read;
    // A file this account may not write is not replaced behind its back.
    if (exists && ::access(target.constData(), W_OK) != 0)
        return false;
    const QByteArray merged = mergeIni(text, missing);
    // What QSettings reads from the new text: every value held, every other
    // key as before; else the text is not written (and the try fails).
    QHash<QString, QVariant> after = readValues(merged);
    QHash<QString, QVariant> want = *found;
    for (auto it = missing.cbegin(); it != missing.cend(); ++it)
        want.insert(it.key(), it.value());
    bool same = after.size() == want.size();
    for (auto it = want.cbegin(); same && it != want.cend(); ++it) {
        const auto a = after.constFind(it.key());
        same = a != after.cend() && (missing.contains(it.key()) ? a->toString() == it->toString() : *a == *it);
    }
    if (!same) {
        // Said once by the failure's box; the log keeps which file.
        KLOG_ERROR("%s: the new text would not read back as written; not written\n", target.constData());
        return false;
    }
    const bool written = exists && st.st_nlink > 1 ? writeInPlace(target, merged)
                                                  : writeByRename(target, merged, exists ? &st : nullptr);
    if (written)
        *found = after;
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
            QHash<QString, QVariant> found;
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
    {
        std::lock_guard<std::mutex> lock(d->mutex);
        d->notify = nullptr;
    }
    // The values handed in last reach the file unless it hangs or fails;
    // those that did not are named.
    finish(finishWaitMs);
    std::unique_lock<std::mutex> lock(d->mutex);
    if (!worker.joinable())
        return;
    const bool idle = d->idle();
    d->stop = true;
    d->changed.notify_all();
    lock.unlock();
    // A thread held by a hung file is let go; it shares `d` and ends when
    // the file answers, or with the process (whose end the kernel holds
    // back while the thread waits on a hung mount).
    if (idle)
        worker.join();
    else
        worker.detach();
}

QStringList QSettingsFile::finish(int timeoutMs)
{
    QStringList lost;
    bool hung = false;
    {
        std::unique_lock<std::mutex> lock(d->mutex);
        if (finished)
            return lost;
        finished = true;
        hung = !d->changed.wait_for(lock, std::chrono::milliseconds(timeoutMs > 0 ? timeoutMs : 0),
                                    [this] { return d->idle(); });
        for (auto file = d->files.cbegin(); file != d->files.cend(); ++file) {
            const FileState &state = file.value();
            const bool tried = state.known && state.tried == state.handedIn && state.lastOk;
            QStringList names = state.held.keys();
            names.sort();
            for (const QString &name : names) {
                const QString text = textOf(state.held.value(name));
                const auto f = state.found.constFind(name);
                if (tried && f != state.found.cend() && f->toString() == text)
                    continue;
                lost << QStringLiteral("%1=%2 did not reach \"%3\"").arg(name, text, file.key());
            }
        }
    }
    const char *why = hung ? "the file did not answer" : "the file could not be written";
    for (const QString &line : lost) {
        const QByteArray bytes = line.toUtf8();
        std::fprintf(stderr, "korvane: the console ends and %s (%s)\n", bytes.constData(), why);
        KLOG_ERROR("the console ends and %s (%s)\n", bytes.constData(), why);
    }
    std::fflush(stderr);
    return lost;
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
    const QHash<QString, QVariant> found = readValues(text);
    QString group0, key0;
    splitName(name, &group0, &key0);
    const QString lookup = group0.isEmpty() ? key0 : group0 + QLatin1Char('/') + key0;
    const auto it = found.constFind(lookup);
    value = it == found.cend() ? defaultValue : *it;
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
        const auto f = it->found.constFind(h.key());
        if (f == it->found.cend() || f->toString() != textOf(h.value()))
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
    const QHash<QString, QVariant> found = readValues(text);
    const auto it = found.constFind(name);
    return it == found.cend() ? QVariant() : *it;
}
