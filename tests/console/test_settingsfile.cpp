// "config.ini" as the site's other tools make it (QSettings, IniFormat, or
// an editor): the console (QSettingsFile) and the terminal core's reader
// (profilerw) read every value as QSettings itself reads it; the console's
// writes keep every other line and the line ends, and read back through
// QSettings; a value that a hung file kept from config.ini is named when the
// console ends.
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "core/profilerw.h"
#include "qsettingsfile.h"

namespace {

// What a reader gives for a key: its text, or "<none>" when missing.
const QString kNone = QStringLiteral("<none>");

// Returns the marker "<unreadable>" rather than empty bytes when the file cannot be opened, so a
// missing file stands out in comparisons and in failure messages.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

// The QVERIFY and QCOMPARE here return only from this helper on failure. The test is marked
// failed, but the caller goes on to its next statement.
void writeAll(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // A short write fails the test, so every later reader sees exactly `bytes`.
    QCOMPARE(f.write(bytes), bytes.size());
}

} // namespace

// Each test function runs in a fresh temporary directory that init makes current, so the relative
// "config.ini" and the ref-/made- copies land there and are removed with it at cleanup.
class TestSettingsFile : public QObject
{
    Q_OBJECT

private:
    // Created in init and deleted in cleanup; deleting the QTemporaryDir removes the directory and
    // everything written into it.
    QTemporaryDir *workDir = nullptr;
    QString previousDir;
    // Never reset, so every reference file gets a name of its own for the whole run, for example
    // "ref-0.ini", then "made-1.ini", then "ref-2.ini".
    int copies = 0;

    // Every key with its text as QSettings reads `bytes` (from a file name
    // of its own, so that QSettings' cache cannot answer for it).
    QMap<QString, QString> byQSettings(const QByteArray &bytes)
    {
        const QString path = QStringLiteral("ref-%1.ini").arg(copies++);
        writeAll(path, bytes);
        QSettings settings(path, QSettings::IniFormat);
        QMap<QString, QString> values;
        // allKeys gives "group/key" names, and top-level keys come without a slash; the test later
        // splits these names at their last slash.
        for (const QString &key : settings.allKeys()) {
            const QVariant value = settings.value(key);
            // A key is recorded only when contains confirms it. An invalid value is stored as
            // kNone, so it matches a reader that found nothing.
            if (settings.contains(key))
                values.insert(key, value.isValid() ? value.toString() : kNone);
        }
        return values;
    }
    // The bytes QSettings writes after `make` has set its values.
    QByteArray madeByQSettings(const std::function<void(QSettings &)> &make)
    {
        // The same counter as byQSettings, so a made- file never reuses a ref- name.
        const QString path = QStringLiteral("made-%1.ini").arg(copies++);
        {
            QSettings settings(path, QSettings::IniFormat);
            make(settings);
            // sync forces the write before the object leaves the block; readAll runs only after
            // the destructor, on the finished file.
            settings.sync();
        }
        return readAll(path);
    }

private slots:
    // The previous directory is saved so that cleanup can step out of the temporary one before
    // deleting it.
    void init()
    {
        previousDir = QDir::currentPath();
        workDir = new QTemporaryDir();
        QVERIFY(workDir->isValid());
        QVERIFY(QDir::setCurrent(workDir->path()));
    }
    void cleanup()
    {
        // The process leaves the directory before it is removed, so no later test runs inside a
        // deleted directory.
        QDir::setCurrent(previousDir);
        delete workDir;
        workDir = nullptr;
    }

    // Each form of the file, read by the console and by the core's reader,
    // key by key against QSettings.
    void everyFormReadsAsQSettingsReadsIt()
    {
        // `what` names the form in mismatch lines and in the per-form qInfo counts.
        struct Form {
            const char *what;
            QByteArray bytes;
        };
        // The five keys that both the console and the core's reader are expected to find under
        // [config].
        const QByteArray plain = "[config]\nipaddr=10.0.0.7\nvolume=35\nsourceid=4\nport=8890\ndebug=1\n";
        // A 1 MiB line in another section comes before [config], so a reader that stops early or
        // cuts long lines loses the later keys.
        const QByteArray big = "[other]\nfiller=" + QByteArray(1024 * 1024, 'x') + "\n" + plain;
        // Hand-written forms test what an editor may leave in the file; the "(QSettings)" forms
        // use bytes that QSettings produced itself, whatever quoting and escaping it chose.
        const QList<Form> forms = {
            {"byte-order mark", "\xEF\xBB\xBF" + plain},
            {"CRLF", QByteArray(plain).replace("\n", "\r\n")},
            {"comment after values",
             "[config]\nipaddr=10.0.0.7 ; the server\nvolume=35 ; set by the installer\nport=8890;x\n"
             "logdir=/var/log/k ;\n"},
            {"quoted values and escapes (hand-written)",
             "[config]\nipaddr=\"10.0.0.7\"\nvolume = \" 35 \"\nlogdir=\"/a;b\\\\c \\\"d\\\"\"\n"
             "bindaddr=\\x31\\x32\\x37.0.0.1\nsourceid=\"4\" \nport=\"88\"90\n"},
            {"quoted values and escapes (QSettings)", madeByQSettings([](QSettings &s) {
                 s.beginGroup(QStringLiteral("config"));
                 s.setValue(QStringLiteral("ipaddr"), QStringLiteral(" 10.0.0.7 "));
                 // The characters QSettings has to quote or escape on write: ';', ',', '=',
                 // quotes, backslash, tab and a newline.
                 s.setValue(QStringLiteral("logdir"), QStringLiteral("/tmp/a;b,c=d \"e\" \\f\tg\nh"));
                 s.setValue(QStringLiteral("bindaddr"), QStringLiteral("@127.0.0.1"));
                 s.setValue(QStringLiteral("user"), QStringLiteral("\u00e9\u4e2d #x"));
                 s.setValue(QStringLiteral("volume"), 35);
                 // A list value, which QSettings stores as comma-separated entries on one line.
                 s.setValue(QStringLiteral("list"), QStringList{QStringLiteral("a"), QStringLiteral("b")});
                 s.endGroup();
             })},
            {"%-escaped keys and groups (QSettings)", madeByQSettings([](QSettings &s) {
                 // A group name containing a space, plus keys whose characters QSettings %-escapes
                 // on write.
                 s.setValue(QStringLiteral("my group/a key"), 1);
                 s.setValue(QStringLiteral("config/x%y"), 2);
                 s.setValue(QStringLiteral("config/\u00e4=;"), 3);
                 s.setValue(QStringLiteral("config/port"), 8890);
             })},
            {"%-escaped keys (hand-written)", "[config]\n%76olume=35\nip%61ddr=10.0.0.7\n[%63onfig]\nport=8890\n"},
            {"[General] and top keys (QSettings)", madeByQSettings([](QSettings &s) {
                 // A key written without a group, next to a group literally named General;
                 // QSettings must keep the two apart in the file, and the readers must too.
                 s.setValue(QStringLiteral("ipaddr"), QStringLiteral("10.0.0.1"));
                 s.setValue(QStringLiteral("General/volume"), 20);
                 s.setValue(QStringLiteral("config/volume"), 35);
             })},
            {"[General] (hand-written)", "[general]\nipaddr=10.0.0.1\n[config]\nipaddr=10.0.0.7\n[General]\nport=1\n"},
            {"duplicate keys and sections",
             "[config]\nvolume=1\nport=1\nvolume=2\n[other]\nvolume=9\n[config]\nport=2\nipaddr=10.0.0.7\n"},
            {"keys before any section", "volume=1\nconfig\\port=7\n[config]\nipaddr=10.0.0.7\n"},
            {"1 MB", big},
            {"lines joined by quotes and backslashes",
             "[config]\nipaddr=\"10.0.0.7\nport=1\"\nvolume=3\\\n5\n#debug=1\n# note\nsourceid = 4 \n"},
            {"a site's file (QSettings)", madeByQSettings([](QSettings &s) {
                 s.beginGroup(QStringLiteral("config"));
                 const QStringList values = {QStringLiteral("10.0.0.7"), QStringLiteral("35"),
                                             QStringLiteral("4"),        QStringLiteral("8890"),
                                             QStringLiteral("1"),        QStringLiteral("/var/log/korvane"),
                                             QStringLiteral("2048"),     QStringLiteral("127.0.0.1"),
                                             QStringLiteral(" padded "), QStringLiteral("a,b"),
                                             QStringLiteral("x;y"),      QStringLiteral("q\"uote"),
                                             QStringLiteral("back\\slash"), QStringLiteral("tab\there"),
                                             QStringLiteral("@at"),      QStringLiteral("\u4e2d\u6587"),
                                             QStringLiteral(""),         QStringLiteral("two\nlines"),
                                             QStringLiteral("=eq"),      QStringLiteral("#hash")};
                 const QStringList keys = {QStringLiteral("ipaddr"), QStringLiteral("volume"),
                                           QStringLiteral("sourceid"), QStringLiteral("port"),
                                           QStringLiteral("debug"), QStringLiteral("logdir"),
                                           QStringLiteral("logsize"), QStringLiteral("bindaddr")};
                 // The first eight values go to named keys and the rest to "k8".."k19". For
                 // example, i = 8 writes " padded " to "k8", and i = 19 writes "#hash" to "k19".
                 for (int i = 0; i < values.size(); i++)
                     s.setValue(i < keys.size() ? keys.at(i) : QStringLiteral("k%1").arg(i), values.at(i));
                 s.endGroup();
                 // Non-string values (QSize, QByteArray, QVariantList) in a section of their own,
                 // stored in QSettings' encoded forms.
                 s.setValue(QStringLiteral("site/size"), QSize(3, 4));
                 s.setValue(QStringLiteral("site/when"), QStringList{QStringLiteral("x")});
                 s.setValue(QStringLiteral("site/bytes"), QByteArray("raw"));
                 s.setValue(QStringLiteral("top"), 5);
                 s.setValue(QStringLiteral("site/with space"), QStringLiteral("v"));
                 s.setValue(QStringLiteral("site/sub/key"), QStringLiteral("w"));
                 s.setValue(QStringLiteral("site/list"), QVariantList{1, QStringLiteral("x")});
                 s.setValue(QStringLiteral("site/empty"), QString());
             })},
        };
        // These keys are checked in every form even when QSettings has none of them, so a reader
        // that invents a value where QSettings reads nothing is caught (expected kNone).
        const QStringList ownKeys = {QStringLiteral("config/ipaddr"), QStringLiteral("config/volume"),
                                     QStringLiteral("config/sourceid"), QStringLiteral("config/port"),
                                     QStringLiteral("config/debug")};
        // Mismatches are collected, not failed at once, so one run reports every form and key that
        // reads otherwise.
        QStringList wrong;
        int consoleKeys = 0, consoleWrong = 0, coreKeys = 0, coreWrong = 0;
        for (const Form &form : forms) {
            // Counter snapshots, so each form's own number of mismatches can be printed after its
            // loop.
            const int consoleBefore = consoleWrong, coreBefore = coreWrong;
            const QMap<QString, QString> want = byQSettings(form.bytes);
            writeAll(QStringLiteral("config.ini"), form.bytes);
            QStringList keys = want.keys();
            for (const QString &own : ownKeys) {
                if (!keys.contains(own))
                    keys.append(own);
            }
            // A new console reader for each form, made after config.ini has been rewritten with
            // that form's bytes.
            QSettingsFile console;
            for (const QString &name : keys) {
                const QString expected = want.value(name, kNone);
                // For example, "my group/a key" gives group "my group" and key "a key". "top" has
                // no slash (-1), so its group is empty and mid(0) keeps the whole name.
                const int slash = name.lastIndexOf(QLatin1Char('/'));
                QVariant value;
                // The default is an invalid QVariant, so a key the console does not find stays
                // invalid and becomes kNone.
                console.read(slash < 0 ? QString() : name.left(slash), name.mid(slash + 1), value,
                             QStringLiteral("config.ini"), QVariant());
                const QString got = value.isValid() ? value.toString() : kNone;
                consoleKeys++;
                if (got != expected) {
                    consoleWrong++;
                    wrong << QStringLiteral("console, %1: %2 reads [%3], QSettings [%4]")
                                 .arg(QLatin1String(form.what), name, got, expected);
                }
                // The core reads the keys of [config].
                if (!name.startsWith(QLatin1String("config/")) || name.count(QLatin1Char('/')) != 1)
                    continue;
                // The buffer is filled with '#' and terminated. If the core's reader writes
                // nothing, the buffer still equals 511 '#', and the key is taken as missing.
                char buf[512];
                std::memset(buf, '#', sizeof buf);
                buf[sizeof buf - 1] = '\0';
                // mid(7) drops the seven characters of "config/", leaving the bare key that the
                // core's reader expects.
                const QByteArray key = name.mid(7).toUtf8();
                // The return value is not used; absence is seen only through the untouched buffer.
                profilerw_read_string("config", key.constData(), buf, sizeof buf, "config.ini");
                const QString core = std::strcmp(buf, QByteArray(sizeof buf - 1, '#').constData()) == 0
                    ? kNone
                    : QString::fromUtf8(buf);
                coreKeys++;
                if (core != expected) {
                    coreWrong++;
                    wrong << QStringLiteral("core, %1: %2 reads [%3], QSettings [%4]")
                                 .arg(QLatin1String(form.what), name, core, expected);
                }
            }
            // Printed for every form, including clean ones, so the log shows where mismatches
            // concentrate.
            qInfo("%s: console %d, core %d keys read otherwise", form.what, consoleWrong - consoleBefore,
                  coreWrong - coreBefore);
        }
        qInfo("console: %d of %d keys read otherwise than QSettings; core: %d of %d keys of [config]",
              consoleWrong, consoleKeys, coreWrong, coreKeys);
        // A single failure that carries every mismatch, one per line.
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(QLatin1Char('\n'))));
    }

    // The console's write into a file of CRLF lines with a mark, comments and
    // keys of others: the lines of its keys change, every other byte stays,
    // the line ends stay CRLF and QSettings reads every value back.
    void writeKeepsOtherLinesAndLineEnds()
    {
        // CRLF throughout, with a byte-order mark, a comment line, trailing comments, a quoted
        // value containing ';', a duplicate "volume", a blank line and another section.
        const QByteArray before = "\xEF\xBB\xBF; made by the site\r\n"
                                  "[config]\r\n"
                                  "ipaddr = 10.0.0.7 ; the server\r\n"
                                  "volume=35 ; set by the installer\r\n"
                                  "logdir=\"/var/log/a;b\"\r\n"
                                  "volume=36\r\n"
                                  "\r\n"
                                  "[other]\r\n"
                                  "key=value, list\r\n";
        writeAll(QStringLiteral("config.ini"), before);
        // QSettings' reading of the original file. The written keys are then overwritten in it, so
        // every untouched key must read back unchanged.
        QMap<QString, QString> want = byQSettings(before);
        {
            QSettingsFile settings;
            settings.write(QStringLiteral("config"), QStringLiteral("volume"), 40, QStringLiteral("config.ini"));
            settings.write(QStringLiteral("config"), QStringLiteral("ipaddr"), QStringLiteral("10.0.0.8"),
                           QStringLiteral("config.ini"));
            // "port" is not in the file, so the console has to add a line for it.
            settings.write(QStringLiteral("config"), QStringLiteral("port"), 8890, QStringLiteral("config.ini"));
            // Leading and trailing spaces, ';', ',', quotes and a backslash: the write must quote
            // or escape them so that QSettings reads back exactly this text.
            settings.write(QStringLiteral("config"), QStringLiteral("logdir"), QStringLiteral(" a;b,\"c\"\\ "),
                           QStringLiteral("config.ini"));
            // flush must succeed within its limit of 30000, and config.ini must then be reported
            // current.
            QVERIFY(settings.flush(30000));
            QVERIFY(settings.current(QStringLiteral("config.ini")));
        }
        // Read after the block, once the QSettingsFile has been destroyed.
        const QByteArray after = readAll(QStringLiteral("config.ini"));
        want.insert(QStringLiteral("config/volume"), QStringLiteral("40"));
        want.insert(QStringLiteral("config/ipaddr"), QStringLiteral("10.0.0.8"));
        want.insert(QStringLiteral("config/port"), QStringLiteral("8890"));
        want.insert(QStringLiteral("config/logdir"), QStringLiteral(" a;b,\"c\"\\ "));
        QCOMPARE(byQSettings(after), want);
        // Every "\n" in the result must belong to a "\r\n", so no bare LF line is added.
        QVERIFY2(!after.contains("\n") || after.count("\n") == after.count("\r\n"), after.constData());
        // Every line but those of the keys written, byte for byte and in order.
        QList<QByteArray> kept = before.split('\n');
        QList<QByteArray> now = after.split('\n');
        // Drops every line starting with a written key, including both "volume" lines, so how the
        // duplicate is handled is not prescribed. What remains, '\r' included, must match in
        // order.
        const auto others = [](const QList<QByteArray> &lines) {
            QList<QByteArray> out;
            for (const QByteArray &line : lines) {
                const QByteArray t = line.trimmed();
                if (!t.startsWith("volume") && !t.startsWith("ipaddr") && !t.startsWith("port")
                    && !t.startsWith("logdir"))
                    out << line;
            }
            return out;
        };
        QCOMPARE(others(now), others(kept));
        // The trailing comments of rewritten lines must survive with their CRLF.
        QVERIFY(after.contains("; the server\r\n"));
        QVERIFY(after.contains("; set by the installer\r\n"));
    }

    // A value handed in while config.ini hangs (a FIFO nobody writes: its
    // open waits), then the end of the console: the value is named on the
    // standard error.
    void valueKeptFromAHungFileIsNamedAtTheEnd()
    {
        QVERIFY(::mkfifo("config.ini", 0600) == 0);
        // Absolute, because the current directory is the temporary one.
        const QString errPath = QDir::current().absoluteFilePath(QStringLiteral("stderr.txt"));
        const int errFd = ::open(QFile::encodeName(errPath).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        QVERIFY(errFd >= 0);
        // Output still buffered goes to the real standard error before fd 2 is redirected.
        std::fflush(stderr);
        // The old fd 2 is saved for restoring. After dup2, fd 2 refers to the file, so errFd
        // itself can be closed.
        const int saved = ::dup(2);
        ::dup2(errFd, 2);
        ::close(errFd);
        {
            // Created on the heap so that its deletion happens exactly at the chosen point, while
            // the write is still pending.
            auto *settings = new QSettingsFile();
            settings->write(QStringLiteral("config"), QStringLiteral("port"), 8890, QStringLiteral("config.ini"));
            QTest::qWait(200);   // the settings thread waits in the open
            delete settings;     // the console's end
        }
        // Whatever the destructor printed is flushed into the file before fd 2 is restored.
        std::fflush(stderr);
        ::dup2(saved, 2);
        ::close(saved);
        // Lets the settings thread go (its open ends; a FIFO is no file).
        const int w = ::open("config.ini", O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (w >= 0)
            ::close(w);
        const QByteArray said = readAll(errPath);
        // The message must name the pending group/key=value and the absolute path of the file it
        // was meant for.
        QVERIFY2(said.contains("config/port=8890"), said.constData());
        QVERIFY2(said.contains(QFile::encodeName(QDir::current().absoluteFilePath(QStringLiteral("config.ini")))),
                 said.constData());
    }
};

// QCoreApplication only, since no widgets are created in these tests.
QTEST_GUILESS_MAIN(TestSettingsFile)
#include "test_settingsfile.moc"
