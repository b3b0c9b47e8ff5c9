// System information page against the test database, the real terminal core
// and the broadcast-server peer: the figures of serverbaseparam (several
// rows, NULL columns, bad addresses, too long texts, failures), the server
// address and port taken over, and the volume in "config.ini", in the core
// and in the status the peer receives.
#include <QtTest>

#include "displayinfo.h"
#include "qglobal.h"
#include "qsysteminfopage.h"
#include "core/cmdpacket.h"
#include "core/servercmd.h"
#include "core/udpclient.h"
#include "core/webhandle.h"
#include "platform/pthreadmgr.h"
#include "support/qt_boxrecorder.h"
#include "support/qt_coresetup.h"
#include "support/qt_dbfixture.h"
#include "support/qt_dbproxy.h"
#include "support/serverpeer.h"
#include "pagehelpers.h"

#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QMessageBox>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSettings>
#include <QStandardItemModel>
#include <QTableView>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace std::chrono_literals;

static const char *const PEER_IP = "127.0.8.7";

enum { STATE, CONNECTIONS, TASKS, BANDWIDTH, NAME, IP, UDPPORT, HTTPPORT, MAXCONN, MAXBW, TERMINALS };

class TestSystemInfo : public QObject
{
    Q_OBJECT

private:
    QtCoreSetup core;
    QtDbFixture db;
    serverpeer::Peer *peer = nullptr;   // core's peer

    // The file as the settings thread left it once it has tried every
    // value handed in.
    static QVariant configValue(const char *key)
    {
        g_global.flushSettings();
        return QSettingsFile::valueIn("config.ini", "config", QString::fromLatin1(key));
    }

    // config.ini as the file system knows it: inode and modification time.
    static QString fileStamp()
    {
        g_global.flushSettings();
        struct stat st;
        if (stat("config.ini", &st) != 0)
            return QStringLiteral("missing");
        return QStringLiteral("%1/%2.%3").arg(st.st_ino).arg(st.st_mtim.tv_sec).arg(st.st_mtim.tv_nsec);
    }

    static QStringList values(const QSystemInfoPage &page)
    {
        QStringList out;
        for (int r = 0; r < QSystemInfoPage::ParamRows; r++)
            out << page.valueText(r);
        return out;
    }

    // What happened to the names "config.ini*" of the working folder, and
    // inside a folder of that name, since the watch began (inotify sees
    // every open, read, creation, write and rename; a plain stat it does
    // not, hence a folder in the file's place: the settings machinery that
    // meets a folder opens it and takes its lock file beside it).
    class ConfigWatch
    {
    public:
        ConfigWatch()
        {
            fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
            if (fd >= 0) {
                inotify_add_watch(fd, ".", IN_ALL_EVENTS);
                if (QFileInfo("config.ini").isDir())
                    inside = inotify_add_watch(fd, "config.ini", IN_ALL_EVENTS);
            }
        }
        ~ConfigWatch() { if (fd >= 0) ::close(fd); }
        bool ok() const { return fd >= 0; }
        QStringList events()
        {
            QStringList out;
            alignas(inotify_event) char buf[8192];
            for (;;) {
                const ssize_t n = ::read(fd, buf, sizeof buf);
                if (n <= 0)
                    break;
                for (char *p = buf; p < buf + n;) {
                    auto *e = reinterpret_cast<inotify_event *>(p);
                    const QString name = e->len ? QString::fromUtf8(e->name) : QString();
                    if (e->wd == inside || name.startsWith(QLatin1String("config.ini")))
                        out << QStringLiteral("%1:%2").arg(e->wd == inside ? "config.ini/" + name : name)
                                   .arg(e->mask, 0, 16);
                    p += sizeof(inotify_event) + e->len;
                }
            }
            return out;
        }

    private:
        int fd = -1;
        int inside = -1;
    };

    static QLabel *noteOf(QWidget *page) { return page->findChild<QLabel *>(QStringLiteral("infonote")); }
    static bool noteShown(QWidget *page)
    {
        QLabel *note = noteOf(page);
        return note != nullptr && !note->isHidden();
    }

    static int press(QSystemInfoPage &page)
    {
        int result = -1;
        QMetaObject::invokeMethod(&page, "slotsetvolumeclicked", Qt::DirectConnection, Q_RETURN_ARG(int, result));
        return result;
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(db.ready(), qPrintable(db.error()));
        serverpeer::Options options;
        options.ip = PEER_IP;
        QVERIFY2(core.configure(options, "volume=80\n"), qPrintable(core.error()));
        peer = core.peer();
        configmgr_set_volume(g_global.volume);
        QVERIFY2(core.start(200, 5000), qPrintable(core.error()));
        // Registered: heartbeats are command 0 from here on, so every command
        // 14 the peer gets is a status push.
        QTRY_VERIFY_WITH_TIMEOUT(configmgr_get_terminalid() > 0, 10000);
    }

    void cleanupTestCase()
    {
        core.stop();
        peer = nullptr;
    }

    void init()
    {
        QVERIFY2(db.reload(true), qPrintable(db.error()));
        QVERIFY(db.connectConsole());
        displayinfo_set_target(PEER_IP);
        // Through the console's own writer, which keeps what it wrote.
        g_global.writeSetting("config", "port", peer->port(), g_global.configFile());
        QCOMPARE(configValue("port").toInt(), peer->port());
        peer->clear();
    }

    void sampleRow()
    {
        BoxRecorder boxes;
        QSystemInfoPage page;
        QCOMPARE(values(page), QStringList({"normal", "3", "0", "0", "Korvane Server", "127.0.0.1", "8888",
                                            "8090", "200", "10240", "7"}));
        QCOMPARE(displayinfo_target(), QByteArray("127.0.0.1"));
        QCOMPARE(configValue("port").toInt(), 8888);
        QCOMPARE(boxes.count(), 0);

        QTableView *view = page.findChild<QTableView *>();
        QVERIFY(view != nullptr);
        QCOMPARE(view->model()->columnCount(), 2);
        QCOMPARE(view->model()->headerData(0, Qt::Horizontal).toString(), QStringLiteral("Parameter"));
        QCOMPARE(view->model()->headerData(1, Qt::Horizontal).toString(), QStringLiteral("ParameterInformation"));
        QCOMPARE(view->model()->index(9, 0).data().toString(), QStringLiteral("maxbandwidth(KB/S)"));
        QVERIFY(!(view->model()->flags(view->model()->index(5, 1)) & Qt::ItemIsEditable));
    }

    // Each row is applied in turn; the last one wins. The second udpport
    // column goes to the port key, the first to the "rtspport" cell.
    void severalRows()
    {
        QVERIFY(db.exec("DELETE FROM serverbaseparam;"
                        "INSERT INTO serverbaseparam VALUES (1, 1, 1, 1, 'first', '127.0.8.20', 7001, 81, 1, 1);"
                        "INSERT INTO serverbaseparam VALUES (0, 2, 5, 9, 'second', '127.0.8.21', 7002, 82, 2, 2)"));
        QSystemInfoPage page;
        QCOMPARE(values(page), QStringList({"abnormal", "2", "5", "9", "second", "127.0.8.21", "7002", "82", "2",
                                            "2", "7"}));
        QCOMPARE(displayinfo_target(), QByteArray("127.0.8.21"));
        QCOMPARE(configValue("port").toInt(), 7002);
    }

    void badAddresses_data()
    {
        QTest::addColumn<QByteArray>("ip");
        QTest::newRow("longer than 15") << QByteArray("127.000.000.0001");
        QTest::newRow("host name") << QByteArray("server.local");
        QTest::newRow("octet 300") << QByteArray("10.0.0.300");
        QTest::newRow("empty") << QByteArray("");
        QTest::newRow("trailing text") << QByteArray("127.0.8.2; rm");
    }

    // An address that is no IPv4 address never becomes the notification
    // target; the cell still shows what the server table holds.
    void badAddresses()
    {
        QFETCH(QByteArray, ip);
        QVERIFY(db.exec("UPDATE serverbaseparam SET ip = '" + ip + "'"));
        QSystemInfoPage page;
        QCOMPARE(page.valueText(IP), QString::fromUtf8(ip));
        QCOMPARE(page.valueText(NAME), QStringLiteral("Korvane Server"));
        QCOMPARE(displayinfo_target(), QByteArray(PEER_IP));
        QCOMPARE(configValue("port").toInt(), 8888);
    }

    // NULL columns show as empty cells and change nothing outside the page.
    void nullColumns()
    {
        QVERIFY(db.exec("ALTER TABLE serverbaseparam MODIFY workstate INT NULL, MODIFY taskcount INT NULL,"
                        " MODIFY NAME VARCHAR(64) NULL, MODIFY ip VARCHAR(32) NULL, MODIFY udpport INT NULL,"
                        " MODIFY maxbandwidth INT NULL;"
                        "UPDATE serverbaseparam SET workstate = NULL, taskcount = NULL, NAME = NULL, ip = NULL,"
                        " udpport = NULL, maxbandwidth = NULL"));
        BoxRecorder boxes;
        QSystemInfoPage page;
        QCOMPARE(values(page), QStringList({"abnormal", "3", "", "0", "", "", "", "8090", "200", "", "7"}));
        QCOMPARE(displayinfo_target(), QByteArray(PEER_IP));
        QCOMPARE(configValue("port").toInt(), peer->port());
        QCOMPARE(boxes.count(), 0);
    }

    void portOutOfRange()
    {
        QVERIFY(db.exec("UPDATE serverbaseparam SET udpport = 70000"));
        QSystemInfoPage page;
        QCOMPARE(page.valueText(UDPPORT), QStringLiteral("70000"));
        QCOMPARE(configValue("port").toInt(), peer->port());
        QCOMPARE(displayinfo_target(), QByteArray("127.0.0.1"));
    }

    // A text longer than its buffer: the reading ends there and is a failed
    // one; no row of it is applied, not even one read before (the last row
    // is the server's).
    void tooLongText()
    {
        QVERIFY(db.exec("ALTER TABLE serverbaseparam MODIFY NAME VARCHAR(400) NOT NULL DEFAULT '';"
                        "DELETE FROM serverbaseparam;"
                        "INSERT INTO serverbaseparam VALUES (1, 1, 1, 1, 'fits', '127.0.8.30', 7001, 81, 1, 1);"
                        "INSERT INTO serverbaseparam VALUES (1, 2, 2, 2, REPEAT('n', 300), '127.0.8.31', 7002, 82, 2, 2);"
                        "INSERT INTO serverbaseparam VALUES (1, 3, 3, 3, 'after', '127.0.8.32', 7003, 83, 3, 3)"));
        QSystemInfoPage page;
        QCOMPARE(page.valueText(NAME), QString());
        QCOMPARE(displayinfo_target(), QByteArray(PEER_IP));
        QCOMPARE(configValue("port").toInt(), peer->port());
        QCOMPARE(page.readServerParams(), 0);
        QVERIFY(noteShown(&page));
        QCOMPARE(noteOf(&page)->text(), QStringLiteral("The database holds no readable row of the broadcast server. "
                                                      "No figures have been read yet."));
    }

    void noRow()
    {
        QVERIFY(db.exec("DELETE FROM serverbaseparam"));
        BoxRecorder boxes;
        QSystemInfoPage page;
        QCOMPARE(values(page), QStringList({"", "", "", "", "", "", "", "", "", "", "7"}));
        QCOMPARE(page.readServerParams(), 0);
        QCOMPARE(displayinfo_target(), QByteArray(PEER_IP));
        QVERIFY(noteShown(&page));
        QCOMPARE(noteOf(&page)->text(), QStringLiteral("The database holds no readable row of the broadcast server. "
                                                      "No figures have been read yet."));
        QCOMPARE(boxes.count(), 0);
    }

    // A failed reading keeps the cells and still counts the terminals; the
    // count cell stays empty until a count has been read.
    void databaseFailures()
    {
        QVERIFY(db.exec("DROP TABLE terminal"));
        BoxRecorder boxes;
        QSystemInfoPage page;
        QCOMPARE(page.valueText(TERMINALS), QString());
        QCOMPARE(page.valueText(NAME), QStringLiteral("Korvane Server"));
        QVERIFY(boxes.count() > 0);
        QCOMPARE(boxes.at(0).icon, int(QMessageBox::Critical));

        QVERIFY(db.exec("DROP TABLE serverbaseparam;"
                        "CREATE TABLE terminal (id INT NOT NULL); INSERT INTO terminal VALUES (1), (2)"));
        boxes.clear();
        displayinfo_set_target(PEER_IP);
        QCOMPARE(page.readServerParams(), 0);
        QCOMPARE(page.readTerminalCount(), 1);
        QVERIFY(boxes.count() > 0);
        QCOMPARE(page.valueText(NAME), QStringLiteral("Korvane Server"));
        QCOMPARE(page.valueText(TERMINALS), QStringLiteral("2"));
        QCOMPARE(displayinfo_target(), QByteArray(PEER_IP));
    }

    // A refresh with unchanged figures changes no cell; a changed figure
    // changes its own cell only.
    void refreshWritesOnlyChanges()
    {
        QSystemInfoPage page;
        QStandardItemModel *model = qobject_cast<QStandardItemModel *>(page.findChild<QTableView *>()->model());
        QSignalSpy changed(model, &QStandardItemModel::dataChanged);
        page.refresh();
        QCOMPARE(changed.count(), 0);
        QVERIFY(db.exec("UPDATE serverbaseparam SET taskcount = 4"));
        page.refresh();
        QCOMPARE(changed.count(), 1);
        QCOMPARE(changed.at(0).at(0).toModelIndex().row(), int(TASKS));
        QCOMPARE(page.valueText(TASKS), QStringLiteral("4"));

        page.setParamRows(0, 1, 2, 3, "n", "i", 4, 5, 6, 7);
        QCOMPARE(values(page), QStringList({"abnormal", "1", "2", "3", "n", "i", "4", "5", "6", "7", "7"}));
    }

    // A refresh that brings the port config.ini holds leaves the file as it
    // is (no lock, no sync, no new file); a new port is written once. The
    // volume likewise: a press with the stored volume writes nothing.
    void unchangedSettingsLeaveTheFile()
    {
        QSystemInfoPage page;
        QVERIFY(db.exec(QStringLiteral("UPDATE serverbaseparam SET udpport = %1").arg(peer->port()).toUtf8()));
        page.refresh();
        QCOMPARE(configValue("port").toInt(), peer->port());
        const QString before = fileStamp();
        page.refresh();
        page.refresh();
        QCOMPARE(fileStamp(), before);
        QCOMPARE(configValue("port").toInt(), peer->port());

        QVERIFY(db.exec("UPDATE serverbaseparam SET udpport = 7003"));
        page.refresh();
        QCOMPARE(configValue("port").toInt(), 7003);
        const QString written = fileStamp();
        QVERIFY(written != before);
        page.refresh();
        QCOMPARE(fileStamp(), written);

        g_global.volume = 35;
        page.setVolumeIndex();
        QCOMPARE(press(page), 1);
        QCOMPARE(configValue("volume").toInt(), 35);
        const QString pressed = fileStamp();
        QCOMPARE(press(page), 1);
        QCOMPARE(fileStamp(), pressed);
        page.volumeCombo()->setCurrentIndex(36);
        QCOMPARE(press(page), 1);
        QCOMPARE(configValue("volume").toInt(), 36);
    }

    // An operator's change is written once (a new file moved into place);
    // refreshes and presses that bring what the file holds write nothing.
    void refreshWithNothingChangedLeavesConfigAlone()
    {
        QVERIFY(db.exec(QStringLiteral("UPDATE serverbaseparam SET udpport = %1").arg(peer->port()).toUtf8()));
        QSystemInfoPage page;
        page.refresh();
        g_global.volume = 20;
        page.setVolumeIndex();
        QCOMPARE(press(page), 1);
        const QString before = fileStamp();
        {
            ConfigWatch watch;
            QVERIFY(watch.ok());
            page.volumeCombo()->setCurrentIndex(37);
            QCOMPARE(press(page), 1);
            QCOMPARE(configValue("volume").toInt(), 37);
            QVERIFY(fileStamp() != before);
            // The new file moved into place once.
            const QStringList written = watch.events();
            QCOMPARE(written.filter(QRegularExpression("^config.ini:80$")).size(), 1);
            const QString after = fileStamp();
            QCOMPARE(press(page), 1);
            QCOMPARE(fileStamp(), after);
        }
        QCOMPARE(configValue("port").toInt(), peer->port());

        // After the console's own write, unchanged refreshes and presses
        // create, change or move nothing there (the settings thread only
        // reads the file to compare).
        page.refresh();
        QVERIFY(g_global.flushSettings());
        QVERIFY(g_global.settingsCurrent("config.ini"));
        {
            ConfigWatch watch;
            QVERIFY(watch.ok());
            for (int i = 0; i < 3; i++)
                page.refresh();
            QCOMPARE(press(page), 1);   // the same volume: nothing to write
            QVERIFY(g_global.flushSettings());
            const QStringList changes = watch.events().filter(QRegularExpression(":(2|8|80|100|200|40)$"));
            QCOMPARE(changes, QStringList());
        }
        QCOMPARE(configValue("volume").toInt(), 37);
    }

    // The window's thread makes no call on config.ini: with the file hung (a
    // FIFO that nobody writes, whose opening waits), refreshes and presses
    // return at once. What was set meanwhile reaches the file once it
    // answers, the later value winning, and the operator is told once of
    // the file that could not be used.
    void hungConfigHoldsOnlyTheSettingsThread()
    {
        BoxRecorder boxes;
        QVERIFY(db.exec(QStringLiteral("UPDATE serverbaseparam SET udpport = %1").arg(peer->port()).toUtf8()));
        QSystemInfoPage page;
        page.refresh();
        QVERIFY(g_global.flushSettings());
        QByteArray original;
        {
            QFile file("config.ini");
            QVERIFY(file.open(QIODevice::ReadOnly));
            original = file.readAll();
        }
        QVERIFY(QFile::remove("config.ini"));
        QCOMPARE(::mkfifo("config.ini", 0600), 0);
        // Once `answering` is set (and, whatever happens, after 10 s), each
        // open that waits on the FIFO is let go: the mount answers.
        std::atomic<bool> answering{false}, done{false};
        std::thread answerer([&answering, &done] {
            for (int i = 0; !done.load(); i++) {
                if (answering.load() || i >= 1000) {
                    const int fd = ::open("config.ini", O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                    if (fd >= 0)
                        ::close(fd);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        });
        const auto stopAnswering = qScopeGuard([&] {
            answering = true;
            g_global.flushSettings(20000);
            done = true;
            answerer.join();
        });

        QElapsedTimer held;
        held.start();
        QVERIFY(db.exec("UPDATE serverbaseparam SET udpport = 7004"));
        page.refresh();
        page.volumeCombo()->setCurrentIndex(21);
        QCOMPARE(press(page), 1);
        page.volumeCombo()->setCurrentIndex(22);
        QCOMPARE(press(page), 1);
        page.refresh();
        // A window held by the file would sit out the 10 s until the answerer lets go.
        QVERIFY2(held.elapsed() < 5000, qPrintable(QString::number(held.elapsed())));
        QCOMPARE(g_global.volume, 22);
        QVERIFY(!g_global.flushSettings(200));   // still hung

        // The mount answers: a FIFO is no settings file, so it is said (once)
        // and left alone; a file in its place gets every value.
        answering = true;
        QVERIFY(g_global.flushSettings(20000));
        QTRY_COMPARE_WITH_TIMEOUT(boxes.count(), 1, 10000);
        QVERIFY(QFile::remove("config.ini"));
        {
            QFile file("config.ini");
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(original + "kept=yes\n");
        }
        page.refresh();
        QCOMPARE(configValue("port").toInt(), 7004);
        QCOMPARE(configValue("volume").toInt(), 22);
        QCOMPARE(configValue("kept").toString(), QStringLiteral("yes"));
        QCOMPARE(boxes.count(), 1);
    }

    // The figures cannot be read (the table gone, the server away): the page
    // keeps them and says so, with the time they are from; a page that never
    // read any says that; the next good read takes the note away.
    void failedReadIsSaidOnThePage_data()
    {
        QTest::addColumn<bool>("serverAway");
        QTest::newRow("statement fails") << false;
        QTest::newRow("server away") << true;
    }
    void failedReadIsSaidOnThePage()
    {
        QFETCH(bool, serverAway);
        DbProxy proxy(db.host(), db.port());
        if (serverAway) {
            QVERIFY(proxy.start());
            QVERIFY(db.connectConsole(proxy.port()));
        }
        BoxRecorder boxes;
        const QTime readFrom = QTime::currentTime();
        QSystemInfoPage page;
        const QTime readTo = QTime::currentTime();
        QVERIFY(noteOf(&page) != nullptr);
        QVERIFY(!noteShown(&page));
        const QStringList shown = values(page);
        QCOMPARE(shown.at(TASKS), QStringLiteral("0"));

        QVERIFY(db.exec("UPDATE serverbaseparam SET workstate = 0, currectconnectcount = 0, taskcount = 9"));
        if (serverAway)
            proxy.setMode(DbProxy::Down);
        else
            QVERIFY(db.exec("RENAME TABLE serverbaseparam TO serverbaseparam_away, terminal TO terminal_away"));
        page.refresh();
        QVERIFY(noteShown(&page));
        const QString text = noteOf(&page)->text();
        QVERIFY2(text.startsWith(QStringLiteral("The database did not answer. The figures shown are from "))
                     && (text.contains(readFrom.toString("HH:mm:ss")) || text.contains(readTo.toString("HH:mm:ss"))),
                 qPrintable(text));
        QCOMPARE(values(page), shown);
        QVERIFY(boxes.count() > 0);

        {
            QSystemInfoPage fresh;
            QVERIFY(noteShown(&fresh));
            QCOMPARE(noteOf(&fresh)->text(),
                     QStringLiteral("The database did not answer. No figures have been read yet."));
        }
        if (!serverAway) {
            // Only the terminal count read: the server's figures were never
            // read, and the count's time does not stand for them.
            QVERIFY(db.exec("RENAME TABLE terminal_away TO terminal"));
            QSystemInfoPage half;
            QVERIFY(noteShown(&half));
            QCOMPARE(noteOf(&half)->text(),
                     QStringLiteral("The database did not answer. No figures have been read yet."));
            QVERIFY(db.exec("RENAME TABLE terminal TO terminal_away"));
        }

        if (serverAway) {
            proxy.setMode(DbProxy::Relay);
            QTRY_VERIFY_WITH_TIMEOUT(g_global.db.isConnected(), 30000);
        } else {
            QVERIFY(db.exec("RENAME TABLE serverbaseparam_away TO serverbaseparam, terminal_away TO terminal"));
        }
        page.refresh();
        QVERIFY(!noteShown(&page));
        QCOMPARE(page.valueText(STATE), QStringLiteral("abnormal"));
        QCOMPARE(page.valueText(TASKS), QStringLiteral("9"));
        g_global.db.closeDB();
    }

    // A reading without the server's whole row (none, or one with a text
    // too long for its buffer, also after a row that fits) is a failed
    // reading: the figures and the notification target stay, the note says
    // from when the figures are.
    void rowNotWholeIsAFailedRead_data()
    {
        QTest::addColumn<QByteArray>("fault");
        QTest::newRow("no row") << QByteArray("DELETE FROM serverbaseparam");
        QTest::newRow("text too long")
            << QByteArray("ALTER TABLE serverbaseparam MODIFY NAME VARCHAR(400) NOT NULL DEFAULT '';"
                          "UPDATE serverbaseparam SET NAME = REPEAT('n', 300), ip = '127.0.8.51', taskcount = 5");
        QTest::newRow("text too long after a row that fits")
            << QByteArray("ALTER TABLE serverbaseparam MODIFY NAME VARCHAR(400) NOT NULL DEFAULT '';"
                          "DELETE FROM serverbaseparam;"
                          "INSERT INTO serverbaseparam VALUES (1, 1, 5, 1, 'fits', '127.0.8.52', 7001, 81, 1, 1);"
                          "INSERT INTO serverbaseparam VALUES (1, 2, 6, 2, REPEAT('n', 300), '127.0.8.53', 7002, 82, 2, 2)");
    }
    void rowNotWholeIsAFailedRead()
    {
        QFETCH(QByteArray, fault);
        QVERIFY(db.exec("UPDATE serverbaseparam SET ip = '127.0.8.50'"));
        const QTime readFrom = QTime::currentTime();
        QSystemInfoPage page;
        const QTime readTo = QTime::currentTime();
        QVERIFY(!noteShown(&page));
        const QStringList shown = values(page);
        QCOMPARE(shown.at(IP), QStringLiteral("127.0.8.50"));

        QVERIFY2(db.exec(fault), qPrintable(db.error()));
        page.refresh();
        QCOMPARE(values(page), shown);
        QVERIFY(noteShown(&page));
        const QString text = noteOf(&page)->text();
        QVERIFY2(text.contains(QStringLiteral("The figures shown are from "))
                     && (text.contains(readFrom.toString("HH:mm:ss")) || text.contains(readTo.toString("HH:mm:ss"))),
                 qPrintable(text));
        QVERIFY2(text.startsWith(QStringLiteral("The database holds no readable row of the broadcast server. ")),
                 qPrintable(text));
        QCOMPARE(configValue("port").toInt(), 8888);
        QCOMPARE(displayinfo_target(), QByteArray("127.0.8.50"));
    }

    // Shown again once its figures are older than one refresh period, the
    // page reads them at once instead of showing them as current until the
    // next tick; shown again while they are fresh, it reads nothing.
    void shownAgainReadsOldFigures()
    {
        const int freshMs = 5000;
        QSystemInfoPage::setFreshFor(freshMs);
        const auto restore = qScopeGuard([] { QSystemInfoPage::setFreshFor(10000); });
        BoxRecorder boxes;
        QElapsedTimer since;
        since.start();
        QSystemInfoPage page;
        page.show();
        QCOMPARE(page.valueText(TASKS), QStringLiteral("0"));
        QVERIFY(db.exec("UPDATE serverbaseparam SET taskcount = 9"));
        page.hide();
        page.show();
        // Only meaningful while the figures are surely still fresh (a loaded
        // machine may take that long to get here).
        if (since.elapsed() < freshMs - 1000)
            QCOMPARE(page.valueText(TASKS), QStringLiteral("0"));
        page.hide();
        QTest::qWait(freshMs + 200);
        page.show();
        QCOMPARE(page.valueText(TASKS), QStringLiteral("9"));
        QVERIFY(!noteShown(&page));
        QCOMPARE(boxes.count(), 0);
    }

    // The time a note gives: the time of day, with the date once the
    // figures are from another day.
    void noteTime()
    {
        const QDateTime now = QDateTime::currentDateTime();
        QCOMPARE(pagehelpers_note_time(now), now.toString("HH:mm:ss"));
        const QDateTime old = now.addDays(-1);
        QCOMPARE(pagehelpers_note_time(old), old.toString("yyyy-MM-dd HH:mm:ss"));
    }

    // The volume: the global value, "config.ini", the core's record and the
    // status report that reaches the server.
    void setVolume()
    {
        QSystemInfoPage page;
        QCOMPARE(page.volumeCombo()->count(), 101);
        QCOMPARE(page.volumeCombo()->itemData(37).toInt(), 37);
        QCOMPARE(page.volumeCombo()->currentIndex(), 0);
        g_global.volume = 80;
        page.setVolumeIndex();
        QCOMPARE(page.volumeCombo()->currentIndex(), 80);

        page.volumeCombo()->setCurrentIndex(40);
        QCOMPARE(press(page), 1);
        QCOMPARE(g_global.volume, 40);
        QCOMPARE(configValue("volume").toInt(), 40);
        QCOMPARE(configmgr_get_volume(), 40);
        QVERIFY(peer->wait_cmd(CMD_SYNCTERMINAL, 1, 10s));
        terminal_status status;
        memcpy(&status, peer->received_cmd(CMD_SYNCTERMINAL).back().packet.data, sizeof(status));
        QCOMPARE(int(status.volume), 40);

        // An unchanged entry is applied and reported again.
        QCOMPARE(press(page), 1);
        QVERIFY(peer->wait_cmd(CMD_SYNCTERMINAL, 2, 10s));

        // A volume outside 0..100 leaves the combo without an entry; setvol
        // then applies 0.
        g_global.volume = 150;
        page.setVolumeIndex();
        QCOMPARE(page.volumeCombo()->currentIndex(), -1);
        QCOMPARE(press(page), 1);
        QCOMPARE(g_global.volume, 0);
        QCOMPARE(configValue("volume").toInt(), 0);
        QCOMPARE(configmgr_get_volume(), 0);
        QVERIFY(peer->wait_cmd(CMD_SYNCTERMINAL, 3, 10s));
        memcpy(&status, peer->received_cmd(CMD_SYNCTERMINAL).back().packet.data, sizeof(status));
        QCOMPARE(int(status.volume), 0);
        QCOMPARE(configValue("ipaddr").toString(), QString::fromLatin1(PEER_IP));
    }
};

QTEST_MAIN(TestSystemInfo)
#include "test_systeminfo.moc"
