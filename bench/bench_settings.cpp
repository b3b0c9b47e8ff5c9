// Whether the console's settings reach config.ini when the file is changed
// under the running console, as an operator lives it. First (three
// changes): config.ini read at start (the address, volume 33, the server's
// control port, console number 1), then changed while the login is open,
// then the real login dialog (address and console number), the System
// Information page's refresh (the server's port from the database) and the
// operator's volume press on that page. Then (ten ways, four rounds each):
// after the login, config.ini is changed from outside (to a file with
// another address, volume 80, no port or console number, and a key of its
// own), the console runs --wait ms, then the page's refresh and a press of
// the same volume. Counted: the rounds after which the file holds the
// refresh's port, the volume and the change's own key; and those after
// which it also holds the login's address and console number.
//
//   bench_settings [--wait MS]
//
// The first three changes: "removed" (the file deleted), "template" (an installer's
// file moved over it: another address, volume 80, debug=2, no port or
// console number), "edited" (rewritten in place by hand: volume 50, port
// 9999, console number 7, logsize=64 added). The ten ways: sed -i (a new
// file renamed over it), moved over, vim's save (the old file renamed to a
// backup, a new one written), rewritten in place, removed and made again, a
// hard link beside it then moved over / sed -i, held open by another
// program then sed -i, a symbolic link pointed at another file, sed -i
// --follow-symlinks on a symbolic link. --wait is how long the console runs
// between a change and the next write (default 1000 ms).
//
// The database is the test server of scripts/testdb.sh (its environment
// file sourced, as for the tests): the login checks its sample account.
// Boxes are printed, not shown. Each change runs in a folder of its own.
#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>

#include "qconfigdialog.h"
#include "qglobal.h"
#include "qsysteminfopage.h"
#include "support/qt_dbfixture.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

// The settings thread's writes are waited for before the file is read; a
// console that writes before writeSetting returns needs no wait.
#if __has_include("qsettingsfile.h")
#define SETTLE_WRITES() g_global.flushSettings()
#else
#define SETTLE_WRITES() ((void)0)
#endif

namespace {

const char *const kPassword = "Korvane#2024";   // the sample account "operator", console 1
const int kPort = 8891;                          // the server's control port in the database

int g_boxes = 0;
int printBox(bool, int, const QString &, const QString &text)
{
    ++g_boxes;
    std::printf("  box: %s\n", qPrintable(text));
    return 1;
}

bool writeFile(const QString &name, const QByteArray &content)
{
    QFile f(name);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(content) == content.size();
}

void runFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// What config.ini holds now, read afresh (QSettings' own cache trusts a
// file whose size and modification time look unchanged).
QString held(const char *key)
{
    SETTLE_WRITES();
    QFile f(QStringLiteral("config.ini"));
    if (!f.open(QIODevice::ReadOnly))
        return QStringLiteral("(missing)");
    QString section;
    QString value = QStringLiteral("(missing)");
    for (const QByteArray &raw : f.readAll().split('\n')) {
        const QByteArray line = raw.trimmed();
        if (line.startsWith('[') && line.endsWith(']')) {
            section = QString::fromUtf8(line.mid(1, line.size() - 2));
        } else if (section == QLatin1String("config") && line.indexOf('=') > 0
                   && line.left(line.indexOf('=')).trimmed() == key) {
            value = QString::fromUtf8(line.mid(line.indexOf('=') + 1).trimmed());
        }
    }
    return value;
}

// One change; true when the file holds every value written and the key the
// change brought.
bool runChange(QtDbFixture &fixture, const char *change, int waitMs)
{
    QTemporaryDir dir;
    const QString previous = QDir::currentPath();
    if (!dir.isValid() || !QDir::setCurrent(dir.path()) || !fixture.writeAccountFile("database.ini"))
        return false;
    const QByteArray host = fixture.host();
    writeFile("config.ini", "[config]\nipaddr=" + host + "\nvolume=33\nport=" + QByteArray::number(kPort)
                                + "\nsourceid=1\n");
    g_global.init();

    QString keptKey, keptValue;
    if (!std::strcmp(change, "removed")) {
        QFile::remove("config.ini");
    } else if (!std::strcmp(change, "template")) {
        writeFile("config.ini.new", "[config]\nipaddr=192.168.1.100\nvolume=80\ndebug=2\n");
        std::rename("config.ini.new", "config.ini");
        keptKey = "debug";
        keptValue = "2";
    } else {
        writeFile("config.ini", "[config]\nipaddr=" + host + "\nvolume=50\nport=9999\nsourceid=7\nlogsize=64\n");
        keptKey = "logsize";
        keptValue = "64";
    }
    runFor(waitMs);

    g_boxes = 0;
    bool accepted = false;
    {
        QConfigDialog login;
        login.ipaddrEdit->setText(QString::fromUtf8(host));
        login.userEdit->setText(QStringLiteral("operator"));
        login.passwdEdit->setText(QString::fromLatin1(kPassword));
        login.confirmButton->click();
        accepted = login.result() == QDialog::Accepted;
    }
    if (accepted) {
        QSystemInfoPage page;
        page.refresh();
        g_global.volume = 33;
        page.setVolumeIndex();
        int pressed = 0;
        QMetaObject::invokeMethod(&page, "slotsetvolumeclicked", Qt::DirectConnection, Q_RETURN_ARG(int, pressed));
    }

    const QString ip = held("ipaddr"), sourceid = held("sourceid"), port = held("port"), volume = held("volume");
    const QString kept = keptKey.isEmpty() ? QString() : held(keptKey.toLatin1().constData());
    const bool all = accepted && ip == QString::fromUtf8(host) && sourceid == "1" && port == QString::number(kPort)
        && volume == "33" && (keptKey.isEmpty() || kept == keptValue);
    std::printf("%-9s login %s; file: ipaddr %s, sourceid %s, port %s, volume %s%s; boxes %d -> %s\n", change,
                accepted ? "accepted" : "REFUSED", qPrintable(ip), qPrintable(sourceid), qPrintable(port),
                qPrintable(volume),
                keptKey.isEmpty() ? "" : qPrintable(QStringLiteral(", %1 %2").arg(keptKey, kept)), g_boxes,
                all ? "holds all" : "MISSING OR STALE");
    g_global.db.closeDB();
    QDir::setCurrent(previous);
    return all;
}

enum Way { SedInPlace, MovedOver, VimSave, RewrittenInPlace, RemovedAndMade, HardLinkMovedOver, HardLinkSed,
           HeldOpenSed, SymlinkRepointed, SedOnSymlink, WayCount };
const char *const kWayNames[WayCount] = {
    "sed -i", "moved over", "vim save", "rewritten in place", "removed and made again",
    "hard link, moved over", "hard link, sed -i", "held open, sed -i", "symlink pointed elsewhere",
    "sed -i on a symlink",
};

bool replaceByRename(const char *path, const QByteArray &text)
{
    const QByteArray temp = QByteArray(path) + ".sedtmp";
    return writeFile(QString::fromLatin1(temp), text) && std::rename(temp.constData(), path) == 0;
}

bool changeFromOutside(Way way, const QByteArray &text, int round)
{
    switch (way) {
    case SedInPlace:
    case HardLinkSed:
    case HeldOpenSed:
        return replaceByRename("config.ini", text);
    case MovedOver:
    case HardLinkMovedOver:
        return writeFile("template.ini", text) && std::rename("template.ini", "config.ini") == 0;
    case VimSave:
        return std::rename("config.ini", "config.ini~") == 0 && writeFile("config.ini", text);
    case RewrittenInPlace:
        return writeFile("config.ini", text);
    case RemovedAndMade:
        return ::unlink("config.ini") == 0 && writeFile("config.ini", text);
    case SymlinkRepointed: {
        const char *target = round % 2 == 0 ? "b.ini" : "a.ini";
        ::unlink("config.ini.lnk");
        return writeFile(QString::fromLatin1(target), text) && ::symlink(target, "config.ini.lnk") == 0
            && std::rename("config.ini.lnk", "config.ini") == 0;
    }
    case SedOnSymlink:
        return replaceByRename("a.ini", text);
    case WayCount:
        break;
    }
    return false;
}

// One way, four rounds; the rounds whose writes all reached the file, and
// in *written those that hold the refresh's port and the press's volume.
int runWay(QtDbFixture &fixture, Way way, int waitMs, int *written)
{
    QTemporaryDir dir;
    const QString previous = QDir::currentPath();
    if (!dir.isValid() || !QDir::setCurrent(dir.path()) || !fixture.writeAccountFile("database.ini"))
        return 0;
    const QByteArray host = fixture.host();
    const QByteArray start = "[config]\nipaddr=" + host + "\nvolume=33\nport=" + QByteArray::number(kPort)
        + "\nsourceid=1\n";
    if (way == SymlinkRepointed || way == SedOnSymlink) {
        writeFile("a.ini", start);
        ::symlink("a.ini", "config.ini");
    } else {
        writeFile("config.ini", start);
    }
    if (way == HardLinkMovedOver || way == HardLinkSed)
        ::link("config.ini", "other.ini");
    const int heldOpen = way == HeldOpenSed ? ::open("config.ini", O_RDONLY | O_CLOEXEC) : -1;
    g_global.init();
    g_boxes = 0;
    int holding = 0;
    {
        QConfigDialog login;
        login.ipaddrEdit->setText(QString::fromUtf8(host));
        login.userEdit->setText(QStringLiteral("operator"));
        login.passwdEdit->setText(QString::fromLatin1(kPassword));
        login.confirmButton->click();
        if (login.result() != QDialog::Accepted) {
            std::printf("%-26s login REFUSED\n", kWayNames[way]);
            QDir::setCurrent(previous);
            return 0;
        }
    }
    QSystemInfoPage page;
    page.refresh();
    g_global.volume = 33;
    page.setVolumeIndex();
    QStringList rounds;
    for (int round = 0; round < 4; round++) {
        const QByteArray key = "hand" + QByteArray::number(round);
        const QByteArray text = "[config]\nipaddr=192.168.1.100\nvolume=80\ndebug=2\n" + key + "=x\n";
        if (!changeFromOutside(way, text, round)) {
            rounds << QStringLiteral("change failed");
            continue;
        }
        runFor(waitMs);
        page.refresh();
        int pressed = 0;
        QMetaObject::invokeMethod(&page, "slotsetvolumeclicked", Qt::DirectConnection, Q_RETURN_ARG(int, pressed));
        const bool all = held("ipaddr") == QString::fromUtf8(host) && held("sourceid") == "1"
            && held("port") == QString::number(kPort) && held("volume") == "33" && held(key.constData()) == "x";
        holding += all ? 1 : 0;
        *written += held("port") == QString::number(kPort) && held("volume") == "33" && held(key.constData()) == "x";
        rounds << (all ? QStringLiteral("all")
                       : QStringLiteral("ipaddr %1 sourceid %2 port %3 volume %4")
                             .arg(held("ipaddr"), held("sourceid"), held("port"), held("volume")));
    }
    std::printf("%-26s %d of 4 rounds hold all; boxes %d; %s\n", kWayNames[way], holding, g_boxes,
                qPrintable(rounds.join(" | ")));
    if (heldOpen >= 0)
        ::close(heldOpen);
    g_global.db.closeDB();
    QDir::setCurrent(previous);
    return holding;
}

} // namespace

int main(int argc, char **argv)
{
    int waitMs = 1000;
    for (int i = 1; i < argc; i++) {
        if (!std::strcmp(argv[i], "--wait") && i + 1 < argc) {
            waitMs = std::atoi(argv[++i]);
        } else {
            std::fprintf(stderr, "usage: bench_settings [--wait MS]\n");
            return 2;
        }
    }
    QApplication app(argc, argv);
    QtDbFixture fixture;
    if (!fixture.ready() || !fixture.reload()) {
        std::fprintf(stderr, "no test database: %s\n", qPrintable(fixture.error()));
        return 1;
    }
    if (!fixture.exec("UPDATE serverbaseparam SET udpport=" + QByteArray::number(kPort))) {
        std::fprintf(stderr, "cannot set the server's port: %s\n", qPrintable(fixture.error()));
        return 1;
    }
    QGlobal::boxHook = printBox;
    g_global.loadSkinImages();
    int holding = 0;
    for (const char *change : {"removed", "template", "edited"})
        holding += runChange(fixture, change, waitMs) ? 1 : 0;
    std::printf("config.ini holds the login's, the refresh's and the volume's writes after %d of 3 changes\n",
                holding);
    int rounds = 0, written = 0, boxes = 0;
    for (int way = 0; way < WayCount; way++) {
        rounds += runWay(fixture, Way(way), waitMs, &written);
        boxes += g_boxes;
    }
    std::printf("config.ini holds the refresh's port and the pressed volume after %d of %d rounds\n", written,
                4 * WayCount);
    std::printf("config.ini holds every value the console holds (the login's address and console number too) "
                "after %d of %d rounds (%d boxes)\n", rounds, 4 * WayCount, boxes);
    return 0;
}
