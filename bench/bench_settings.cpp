// Whether the console's settings reach config.ini when the file changed
// under the running console, as an operator lives it: config.ini read at
// start (the address, volume 33, the server's control port, console number
// 1), then changed while the login is open, then the real login dialog
// (address and console number), the System Information page's refresh (the
// server's port from the database) and the operator's volume press on that
// page. Prints, per change, what the file holds afterwards and whether it
// holds all of them and the key the change brought.
//
//   bench_settings [--wait MS]
//
// Changes: "removed" (the file deleted), "template" (an installer's file
// moved over it: another address, volume 80, debug=2, no port or console
// number), "edited" (rewritten in place by hand: volume 50, port 9999,
// console number 7, logsize=64 added). --wait is how long the console runs
// between the change and the login (default 1000 ms, as an operator typing).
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

QString held(const char *key)
{
    const QVariant v = QSettings("config.ini", QSettings::IniFormat).value(QStringLiteral("config/") + key);
    return v.isValid() ? v.toString() : QStringLiteral("(missing)");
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
    return 0;
}
