// The login dialog against the real test database: the account table
// (success, wrong password, unknown user, no permission, disabled, already
// logged in), what it writes to "config.ini", an unreachable address and a
// second attempt, the fields, the forms the address field lets the operator
// type (groups with leading zeros are decimal, never octal; a group over
// 255 or a missing group is refused before anything is tried), that
// neither password nor digest is logged, and database accounts whose
// passwords hold the characters that settings files give a meaning of
// their own. Each case runs in a fresh working
// directory.
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include "corethreads.h"
#include "core/webhandle.h"
#include "qconfigdialog.h"
#include "qglobal.h"
#include "qsysteminfopage.h"
#include "support/qt_boxrecorder.h"
#include "support/qt_dbfixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

const char *const kSamplePassword = "Korvane#2024";

QStringList g_log;
void captureLog(QtMsgType, const QMessageLogContext &, const QString &msg)
{
    g_log << msg;
}

// Listens on TCP `port` of some loopback addresses and closes every
// connection at once, counting them per address, until destroyed: shows
// which address a connection attempt really went to (and fails it quickly).
class ConnectTrap
{
public:
    ConnectTrap(const QStringList &addresses, int port)
    {
        for (const QString &address : addresses) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in sa = {};
            sa.sin_family = AF_INET;
            sa.sin_port = htons(static_cast<uint16_t>(port));
            const int one = 1;
            if (fd < 0 || ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0
                || inet_pton(AF_INET, address.toLatin1().constData(), &sa.sin_addr) != 1
                || ::bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0 || ::listen(fd, 8) != 0) {
                if (fd >= 0)
                    ::close(fd);
                failed = true;
                continue;
            }
            fds.push_back(fd);
        }
        counts = std::vector<std::atomic<int>>(fds.size());
        worker = std::thread([this] { run(); });
    }
    ~ConnectTrap()
    {
        stop = true;
        worker.join();
        for (int fd : fds)
            ::close(fd);
    }
    bool ok() const { return !failed; }
    // Connections taken on the i-th address.
    int count(int i) const { return counts[size_t(i)].load(); }

private:
    void run()
    {
        std::vector<pollfd> polls;
        for (int fd : fds)
            polls.push_back({fd, POLLIN, 0});
        while (!stop) {
            if (::poll(polls.data(), polls.size(), 50) <= 0)
                continue;
            for (size_t i = 0; i < polls.size(); ++i) {
                if (!(polls[i].revents & POLLIN))
                    continue;
                const int conn = ::accept4(fds[i], nullptr, nullptr, SOCK_CLOEXEC);
                if (conn >= 0) {
                    ++counts[i];   // before the close that ends the client's attempt
                    ::close(conn);
                }
            }
        }
    }

    std::vector<int> fds;
    std::vector<std::atomic<int>> counts;
    std::atomic<bool> stop{false};
    bool failed = false;
    std::thread worker;
};

} // namespace

class TestLogin : public QObject
{
    Q_OBJECT

private:
    QtDbFixture fixture;
    BoxRecorder *boxes = nullptr;
    QTemporaryDir *workDir = nullptr;
    QString previousDir;
    // A short-lived database account of this process.
    const QByteArray accountUser = "kt_pw_" + QByteArray::number(static_cast<qint64>(getpid()));
    QByteArray accountHosts() const
    {
        return "'" + accountUser + "'@'127.0.0.1', '" + accountUser + "'@'localhost'";
    }

    QVariant config(const QString &key)
    {
        g_global.flushSettings();
        return QSettingsFile::valueIn("config.ini", "config", key);
    }
    // Types into the dialog and presses Confirm.
    void attempt(QConfigDialog &dlg, const QString &ip, const QString &user, const QString &password)
    {
        dlg.ipaddrEdit->setText(ip);
        dlg.userEdit->setText(user);
        dlg.passwdEdit->setText(password);
        dlg.confirmButton->click();
    }
    static void writeFile(const QString &name, const QByteArray &content)
    {
        QFile f(name);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(f.write(content), content.size());
    }
    // The console compares with the file itself at each write: nothing
    // has to be seen beforehand (kept for the order of the cases below).
    static void waitChangeSeen() {}
    // The writes of a session: the login (address and console number), the
    // System Information page's refresh (the server's control port) and the
    // operator's volume on that page.
    void loginRefreshAndVolume(int volume)
    {
        QConfigDialog dlg;
        attempt(dlg, QString::fromUtf8(fixture.host()), "operator", kSamplePassword);
        QCOMPARE(dlg.result(), int(QDialog::Accepted));
        QSystemInfoPage page;
        page.refresh();
        g_global.volume = volume;
        page.setVolumeIndex();
        int pressed = 0;
        QVERIFY(QMetaObject::invokeMethod(&page, "slotsetvolumeclicked", Qt::DirectConnection,
                                          Q_RETURN_ARG(int, pressed)));
        QCOMPARE(pressed, 1);
        // The settings thread has tried them (a failure is told by then).
        QVERIFY(g_global.flushSettings());
    }

private slots:
    void cleanupTestCase()
    {
        fixture.exec("DROP USER IF EXISTS " + accountHosts());
    }
    void init()
    {
        previousDir = QDir::currentPath();
        workDir = new QTemporaryDir();
        QDir::setCurrent(workDir->path());
        boxes = new BoxRecorder();
        QVERIFY2(fixture.reload(), qPrintable(fixture.error()));
        QVERIFY(fixture.writeAccountFile("database.ini"));
        g_global.init();
        g_global.setServerIp(fixture.host());   // the dialog opens with the database's address
    }
    void cleanup()
    {
        g_global.db.closeDB();
        delete boxes;
        boxes = nullptr;
        QDir::setCurrent(previousDir);
        delete workDir;
    }

    void fields()
    {
        QConfigDialog dlg;
        QCOMPARE(dlg.windowTitle(), QString("Korvane Program"));
        QCOMPARE(dlg.confirmButton->text(), QString("Confirm"));
        QCOMPARE(dlg.userEdit->maxLength(), 50);
        QCOMPARE(dlg.passwdEdit->maxLength(), 16);
        QCOMPARE(dlg.passwdEdit->echoMode(), QLineEdit::Password);
        QCOMPARE(dlg.ipaddrEdit->text(), QString::fromUtf8(fixture.host()));
        QCOMPARE(dlg.ipaddrEdit->cursorPosition(), 0);
        QTest::keyClicks(dlg.passwdEdit, "12345678901234567890");
        QCOMPARE(dlg.passwdEdit->text(), QString("1234567890123456"));
        dlg.ipaddrEdit->clear();
        QTest::keyClicks(dlg.ipaddrEdit, "10.1.200.3x");
        QCOMPARE(dlg.ipaddrEdit->text(), QString("10.1.200.3"));
    }

    void md5Hex()
    {
        QCOMPARE(QConfigDialog::md5Hex(""), QByteArray("d41d8cd98f00b204e9800998ecf8427e"));
        QCOMPARE(QConfigDialog::md5Hex(kSamplePassword),
                 fixture.scalar("SELECT userpwd FROM book_admin WHERE username = 'operator'").toByteArray());
    }

    void accounts_data()
    {
        QTest::addColumn<QByteArray>("setup");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("message");   // empty: success
        QTest::addColumn<int>("sourceid");

        QTest::newRow("success") << QByteArray() << "operator" << kSamplePassword << QString() << 1;
        QTest::newRow("wrong password") << QByteArray() << "operator" << "Korvane#2025"
                                        << "Invalid account or password!" << 0;
        QTest::newRow("empty password") << QByteArray() << "operator" << ""
                                        << "Invalid account or password!" << 0;
        QTest::newRow("unknown user") << QByteArray() << "nobody" << kSamplePassword
                                      << "Invalid account or password!" << 0;
        QTest::newRow("no permission") << QByteArray("UPDATE book_admin SET ctrlwind = 0") << "operator"
                                       << kSamplePassword << "No permission!" << 0;
        QTest::newRow("disabled") << QByteArray("UPDATE book_admin SET enable = 0") << "operator"
                                  << kSamplePassword << "Account is disabled!" << 0;
        QTest::newRow("no permission wins over disabled")
            << QByteArray("UPDATE book_admin SET ctrlwind = 0, enable = 0") << "operator" << kSamplePassword
            << "No permission!" << 0;
        QTest::newRow("already logged in")
            << QByteArray("UPDATE book_admin SET ctrlwind = 258; INSERT INTO terminal (terminalname,netstate,"
                          "typeid,mac) VALUES ('Console 258',1,12,'ff:ff:ff:ff:01:02')")
            << "operator" << kSamplePassword << "Account have been logged." << 0;
        QTest::newRow("console row offline")
            << QByteArray("UPDATE book_admin SET ctrlwind = 258; INSERT INTO terminal (terminalname,netstate,"
                          "typeid,mac) VALUES ('Console 258',0,12,'ff:ff:ff:ff:01:02')")
            << "operator" << kSamplePassword << QString() << 258;
        QTest::newRow("another console online")
            << QByteArray("UPDATE book_admin SET ctrlwind = 258; INSERT INTO terminal (terminalname,netstate,"
                          "typeid,mac) VALUES ('Console 2',1,12,'ff:ff:ff:ff:00:02')")
            << "operator" << kSamplePassword << QString() << 258;
        QTest::newRow("own console 1 online")
            << QByteArray("UPDATE terminal SET netstate = 1 WHERE mac = 'ff:ff:ff:ff:00:01'") << "operator"
            << kSamplePassword << "Account have been logged." << 0;
        QTest::newRow("quote in user name") << QByteArray() << "operator' OR '1'='1" << kSamplePassword
                                            << "Invalid account or password!" << 0;
        QTest::newRow("chinese account")
            << QByteArray("INSERT INTO book_admin VALUES ('值班员', MD5('密码pass'), 5, 1)") << "值班员"
            << "密码pass" << QString() << 5;
    }
    void accounts()
    {
        QFETCH(QByteArray, setup);
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(QString, message);
        QFETCH(int, sourceid);
        if (!setup.isEmpty())
            QVERIFY2(fixture.exec(setup), qPrintable(fixture.error()));

        QConfigDialog dlg;
        attempt(dlg, QString::fromUtf8(fixture.host()), user, password);
        if (message.isEmpty()) {
            QCOMPARE(boxes->count(), 0);
            QCOMPARE(dlg.result(), int(QDialog::Accepted));
            QCOMPARE(config("sourceid").toInt(), sourceid);
        } else {
            QCOMPARE(boxes->texts(), QStringList{message});
            QCOMPARE(boxes->at(0).icon, int(QMessageBox::Warning));
            QCOMPARE(boxes->at(0).title, QString("promptinfo"));
            QCOMPARE(dlg.result(), int(QDialog::Rejected));
            QVERIFY(!config("sourceid").isValid());
        }
        // The address did not change: nothing written for it.
        QVERIFY(!config("ipaddr").isValid());
        QVERIFY(g_global.db.stmt == nullptr);
    }

    // A new address that connects is stored (before the account check, so
    // it stays even when the check fails); the core's other keys stay.
    void changedAddressIsStored()
    {
        QFile f("config.ini");
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("[config]\nipaddr=192.168.7.7\nvolume=33\ndebug=1\nport=8888\n");
        f.close();
        g_global.init();
        QCOMPARE(QByteArray(g_global.serverIp), QByteArray("192.168.7.7"));

        QConfigDialog dlg;
        QCOMPARE(dlg.ipaddrEdit->text(), QString("192.168.7.7"));
        attempt(dlg, QString::fromUtf8(fixture.host()), "operator", "bad");
        QCOMPARE(dlg.result(), int(QDialog::Rejected));
        QCOMPARE(QByteArray(g_global.serverIp), fixture.host());
        QCOMPARE(config("ipaddr").toString(), QString::fromUtf8(fixture.host()));
        QCOMPARE(config("volume").toInt(), 33);
        QCOMPARE(config("debug").toInt(), 1);
        QCOMPARE(config("port").toInt(), 8888);
        QVERIFY(!config("sourceid").isValid());
        // The account never reaches "config.ini".
        QFile back("config.ini");
        QVERIFY(back.open(QIODevice::ReadOnly));
        const QByteArray text = back.readAll();
        QVERIFY(!text.contains(fixture.password()));
        QVERIFY(!text.contains("user"));
    }

    // An unreachable address keeps the dialog open with nothing stored; the
    // corrected address then logs in.
    void unreachableThenCorrected()
    {
        QConfigDialog dlg;
        dlg.show();
        attempt(dlg, "127.0.0.2", "operator", kSamplePassword);   // the server listens on 127.0.0.1 only
        QCOMPARE(boxes->texts(), QStringList({"Unable to establish a database connection.",
                                              "Failure to create connection,Please retype!"}));
        QCOMPARE(boxes->at(0).icon, int(QMessageBox::Critical));
        QCOMPARE(boxes->at(1).icon, int(QMessageBox::Critical));
        QVERIFY(dlg.isVisible());
        QCOMPARE(dlg.result(), 0);
        QCOMPARE(QByteArray(g_global.serverIp), fixture.host());
        QVERIFY(!QFile::exists("config.ini"));
        QCOMPARE(dlg.userEdit->text(), QString("operator"));
        boxes->clear();

        attempt(dlg, QString::fromUtf8(fixture.host()), "operator", kSamplePassword);
        QCOMPARE(boxes->count(), 0);
        QCOMPARE(dlg.result(), int(QDialog::Accepted));
        QVERIFY(!dlg.isVisible());
        QCOMPARE(config("sourceid").toInt(), 1);
    }

    // The account file's port is used; without it (or with the wrong
    // password in it) the login cannot connect.
    void accountFileDecidesTheConnection()
    {
        QVERIFY(fixture.writeAccountFile("database.ini", 1));
        QConfigDialog dlg;
        attempt(dlg, QString::fromUtf8(fixture.host()), "operator", kSamplePassword);
        QCOMPARE(boxes->count(), 2);
        QCOMPARE(dlg.result(), 0);
        boxes->clear();
        QVERIFY(fixture.writeAccountFile("database.ini"));
        dlg.confirmButton->click();
        QCOMPARE(boxes->count(), 0);
        QCOMPARE(dlg.result(), int(QDialog::Accepted));
    }

    // The account file's user and password are taken exactly as written
    // after the first "=", whatever punctuation they hold, with LF or CRLF
    // line ends, blanks around the key name, and on a last line without a
    // line end: an account with that password connects, and the password
    // reaches no log.
    void accountPasswordAsWritten_data()
    {
        QTest::addColumn<QByteArray>("password");
        QTest::addColumn<QByteArray>("layout");   // %U user, %P password, %N port

        const QByteArray plain = "[database]\nuser=%U\npassword=%P\nport=%N\n";
        const QByteArray everything = ",;\\\"=# \xc3\xbc";   // , ; \ " = # space ü
        QTest::newRow("comma") << QByteArray("Pa,ss,word") << plain;
        QTest::newRow("semicolon") << QByteArray("pass;word") << plain;
        QTest::newRow("leading semicolon") << QByteArray(";pass") << plain;
        QTest::newRow("backslash") << QByteArray("pa\\ss\\n") << plain;
        QTest::newRow("trailing backslash") << QByteArray("pass\\") << plain;
        QTest::newRow("double quotes") << QByteArray("\"quoted\"") << plain;
        QTest::newRow("lone double quote") << QByteArray("pa\"ss") << plain;
        QTest::newRow("equals") << QByteArray("a=b==c=") << plain;
        QTest::newRow("hash") << QByteArray("#hash#") << plain;
        QTest::newRow("inner spaces") << QByteArray("two  inner  spaces") << plain;
        QTest::newRow("non-ASCII letters") << QByteArray("Z\xc3\xbcrich-\xe5\xaf\x86\xe7\xa0\x81-\xc3\x9f") << plain;
        QTest::newRow("all of them") << everything << plain;
        QTest::newRow("all of them, CRLF") << everything
                                           << QByteArray("[database]\r\nuser=%U\r\npassword=%P\r\nport=%N\r\n");
        QTest::newRow("all of them, blanks around the keys")
            << everything << QByteArray("; the console's account\n[database]\n  user  =%U\n\tpassword =%P\n port = %N\n");
        QTest::newRow("all of them, blanks around the equals signs")
            << everything << QByteArray("[database]\nuser = %U\npassword = %P\nport = %N\n");
        QTest::newRow("all of them, tabs and blanks at the line ends, CRLF")
            << everything << QByteArray("[database]\r\nuser\t=\t%U \t\r\npassword=\t%P  \r\nport=%N\r\n");
        QTest::newRow("all of them, last line without line end")
            << everything << QByteArray("[database]\r\nuser=%U\r\nport=%N\r\npassword=%P");
    }
    void accountPasswordAsWritten()
    {
        QFETCH(QByteArray, password);
        QFETCH(QByteArray, layout);

        QByteArray quoted = password;
        quoted.replace("\\", "\\\\").replace("'", "\\'");
        QVERIFY2(fixture.exec("DROP USER IF EXISTS " + accountHosts()), qPrintable(fixture.error()));
        for (const char *host : {"127.0.0.1", "localhost"}) {
            const QByteArray who = "'" + accountUser + "'@'" + host + "'";
            QVERIFY2(fixture.exec("CREATE USER " + who + " IDENTIFIED BY '" + quoted + "'; GRANT ALL ON `"
                                  + fixture.databaseName() + "`.* TO " + who),
                     qPrintable(fixture.error()));
        }
        QByteArray text = layout;
        text.replace("%U", accountUser).replace("%N", QByteArray::number(fixture.port())).replace("%P", password);
        {
            QFile::remove("database.ini");
            QFile file("database.ini");
            QVERIFY(file.open(QIODevice::WriteOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
            QCOMPARE(file.write(text), text.size());
        }

        g_log.clear();
        QtMessageHandler previous = qInstallMessageHandler(captureLog);
        QConfigDialog dlg;
        attempt(dlg, QString::fromUtf8(fixture.host()), "operator", kSamplePassword);
        qInstallMessageHandler(previous);
        QCOMPARE(boxes->texts().join(" | "), QString());
        QCOMPARE(dlg.result(), int(QDialog::Accepted));
        QCOMPARE(QByteArray(g_global.db.user), accountUser);
        QCOMPARE(QByteArray(g_global.db.passwd), password);
        QCOMPARE(fixture.scalar("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE ID = "
                                + QByteArray::number(qulonglong(mysql_thread_id(g_global.db.mysql)))
                                + " AND USER = '" + accountUser + "'").toInt(), 1);
        const QString all = g_log.join("\n");
        QVERIFY2(!all.contains(QString::fromUtf8(password)), qPrintable(all));
    }

    // Groups with leading zeros, as the address field's mask invites, are
    // decimal: the login connects to and stores the address in its standard
    // form (which the core and the task notification can read). A stored
    // address with leading zeros is rewritten at the next login.
    void paddedAddressLogsIn_data()
    {
        QTest::addColumn<QString>("stored");   // config.ini "ipaddr" before
        QTest::addColumn<QString>("typed");
        QTest::newRow("padded, another address stored") << "192.168.7.7" << "127.000.000.001";
        QTest::newRow("padded, the same padded text stored") << "127.000.000.001" << "127.000.000.001";
        QTest::newRow("standard, padded stored") << "127.000.000.001" << "127.0.0.1";
        QTest::newRow("partly padded, padded stored") << "127.000.000.001" << "127.00.0.01";
        QTest::newRow("padded, standard stored") << "127.0.0.1" << "127.000.000.001";
    }
    void paddedAddressLogsIn()
    {
        QFETCH(QString, stored);
        QFETCH(QString, typed);
        QCOMPARE(fixture.host(), QByteArray("127.0.0.1"));   // the test server's address
        QSettings("config.ini", QSettings::IniFormat).setValue("config/ipaddr", stored);
        g_global.init();
        QCOMPARE(QByteArray(g_global.serverIp), stored.toUtf8());

        QConfigDialog dlg;
        attempt(dlg, typed, "operator", kSamplePassword);
        QCOMPARE(dlg.ipaddrEdit->text(), typed);
        QCOMPARE(boxes->texts(), QStringList());
        QCOMPARE(dlg.result(), int(QDialog::Accepted));
        QCOMPARE(config("ipaddr").toString(), QString("127.0.0.1"));
        QCOMPARE(QByteArray(g_global.serverIp), QByteArray("127.0.0.1"));
        QCOMPARE(QByteArray(g_global.db.host), QByteArray("127.0.0.1"));
        QCOMPARE(config("sourceid").toInt(), 1);
    }

    // A group with a leading zero is never read as octal: "127.0.0.010" is
    // 127.0.0.10, not 127.0.0.8 (the test server listens on 127.0.0.1 only;
    // both addresses answer here with a closed connection). The failed
    // connection keeps the dialog open with nothing stored.
    void leadingZeroIsNotOctal_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("decimal");
        QTest::addColumn<QString>("octal");
        QTest::newRow("last group") << "127.0.0.010" << "127.0.0.10" << "127.0.0.8";
        QTest::newRow("third group") << "127.0.010.001" << "127.0.10.1" << "127.0.8.1";
        QTest::newRow("every group") << "127.000.020.011" << "127.0.20.11" << "127.0.16.9";
    }
    void leadingZeroIsNotOctal()
    {
        QFETCH(QString, typed);
        QFETCH(QString, decimal);
        QFETCH(QString, octal);
        ConnectTrap trap({decimal, octal}, fixture.port());
        QVERIFY(trap.ok());

        QConfigDialog dlg;
        dlg.show();
        attempt(dlg, typed, "operator", kSamplePassword);
        QCOMPARE(trap.count(1), 0);   // nothing went to the octal reading
        QVERIFY(trap.count(0) > 0);
        QCOMPARE(QByteArray(g_global.db.host), decimal.toUtf8());
        QCOMPARE(boxes->texts(), QStringList({"Unable to establish a database connection.",
                                              "Failure to create connection,Please retype!"}));
        QVERIFY(dlg.isVisible());
        QCOMPARE(dlg.result(), 0);
        QCOMPARE(QByteArray(g_global.serverIp), fixture.host());
        QVERIFY(!QFile::exists("config.ini"));
    }

    // An address that is none (a group over 255, an empty group, fewer than
    // four groups) is refused with the connection failure's message before
    // anything is tried or stored; the dialog stays open and the corrected
    // address logs in.
    void malformedAddressRefused_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::newRow("group over 255") << "127.0.0.256";
        QTest::newRow("first group over 255") << "300.0.0.1";
        QTest::newRow("empty group") << "127..0.1";
        QTest::newRow("three groups") << "127.0.1";
        QTest::newRow("empty field") << "";
    }
    void malformedAddressRefused()
    {
        QFETCH(QString, typed);
        const QByteArray hostBefore(g_global.db.host);
        QConfigDialog dlg;
        dlg.show();
        attempt(dlg, typed, "operator", kSamplePassword);
        QCOMPARE(boxes->texts(), QStringList{"Failure to create connection,Please retype!"});
        QCOMPARE(boxes->at(0).icon, int(QMessageBox::Critical));
        QCOMPARE(QByteArray(g_global.db.host), hostBefore);   // no connection tried
        QVERIFY(dlg.isVisible());
        QCOMPARE(dlg.result(), 0);
        QCOMPARE(QByteArray(g_global.serverIp), fixture.host());
        QVERIFY(!QFile::exists("config.ini"));
        boxes->clear();

        attempt(dlg, QString::fromUtf8(fixture.host()), "operator", kSamplePassword);
        QCOMPARE(boxes->count(), 0);
        QCOMPARE(dlg.result(), int(QDialog::Accepted));
    }

    // Whatever happened to config.ini since the console read it at start
    // (removed, replaced by an installer's template, edited by hand), the
    // login's address and console number, the refresh's port and the
    // operator's volume all reach the file, and the keys the file holds
    // now (also one added by hand) stay. Every value here is one the file
    // held when the console read it.
    void settingsReachTheFileWhateverHappenedToIt_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("keptKey");
        QTest::addColumn<QString>("keptValue");
        QTest::newRow("removed") << "remove" << QString() << QString();
        QTest::newRow("replaced by a template") << "template" << "debug" << "2";
        QTest::newRow("edited by hand") << "edit" << "logsize" << "64";
    }
    void settingsReachTheFileWhateverHappenedToIt()
    {
        QFETCH(QString, change);
        QFETCH(QString, keptKey);
        QFETCH(QString, keptValue);
        const QByteArray host = fixture.host();
        QVERIFY(fixture.exec("UPDATE serverbaseparam SET udpport = 8891"));
        writeFile("config.ini", "[config]\nipaddr=" + host + "\nvolume=33\nport=8891\nsourceid=1\n");
        g_global.init();
        QCOMPARE(QByteArray(g_global.serverIp), host);

        if (change == "remove") {
            QVERIFY(QFile::remove("config.ini"));
        } else if (change == "template") {
            // An installer writes its own file and moves it into place.
            writeFile("config.ini.new", "[config]\nipaddr=192.168.1.100\nvolume=80\ndebug=2\n");
            QVERIFY(std::rename("config.ini.new", "config.ini") == 0);
        } else {
            // In place, as an editor that writes the file over.
            writeFile("config.ini", "[config]\nipaddr=" + host + "\nvolume=50\nport=9999\nsourceid=7\nlogsize=64\n");
        }
        waitChangeSeen();

        loginRefreshAndVolume(33);
        QCOMPARE(boxes->texts(), QStringList());
        QCOMPARE(config("ipaddr").toString(), QString::fromUtf8(host));
        QCOMPARE(config("sourceid").toInt(), 1);
        QCOMPARE(config("port").toInt(), 8891);
        QCOMPARE(config("volume").toInt(), 33);
        if (!keptKey.isEmpty())
            QCOMPARE(config(keptKey).toString(), keptValue);
    }

    // config.ini cannot be written (a folder in its place, which stays so
    // for root too): the operator is told once, naming the file; the
    // console goes on with the values it took, and the terminal core runs
    // with the login's address and console number, not with what the file
    // could not keep. Once the file can be written again, the next write
    // stores every value the failed ones held.
    void unwritableSettingsAreSaidOnceAndRetried()
    {
        const QByteArray host = fixture.host();
        writeFile("config.ini", "[config]\nipaddr=" + host + "\nvolume=33\nport=8888\nsourceid=7\n");
        g_global.init();
        QVERIFY(QFile::remove("config.ini"));
        QVERIFY(QDir().mkdir("config.ini"));
        waitChangeSeen();

        QVERIFY(fixture.exec("UPDATE serverbaseparam SET udpport = 8893"));
        loginRefreshAndVolume(44);
        const QString path = QDir::current().absoluteFilePath("config.ini");
        QCOMPARE(boxes->count(), 1);
        QVERIFY2(boxes->at(0).text.contains(path), qPrintable(boxes->at(0).text));
        QCOMPARE(boxes->at(0).icon, int(QMessageBox::Warning));
        QCOMPARE(g_global.volume, 44);
        QCOMPARE(QDir("config.ini").entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());

        // The core, configured after the login, runs as this login took it.
        configmgr_reset_for_test();
        configmgr_set_config_file("config.ini");
        configureCore(g_global.serverIp, 1, g_global.volume);
        const QByteArray coreIp(configmgr_get_serverip());
        const QByteArray coreName(configmgr_get_status()->name);
        const QByteArray coreMac(configmgr_get_status()->mac);
        const int coreSourceId = configmgr_get_config()->sourceid;
        const int coreVolume = configmgr_get_volume();
        configmgr_reset_for_test();
        QCOMPARE(coreIp, host);
        QCOMPARE(coreSourceId, 1);
        QCOMPARE(coreName, QByteArray("Korvane1"));
        QCOMPARE(coreMac, QByteArray("ff:ff:ff:ff:00:01"));
        QCOMPARE(coreVolume, 44);

        // Tried again at the next write, which then stores all of them.
        QVERIFY(QDir().rmdir("config.ini"));
        waitChangeSeen();
        QSystemInfoPage page;
        page.refresh();
        QCOMPARE(boxes->count(), 1);
        QCOMPARE(config("ipaddr").toString(), QString::fromUtf8(host));
        QCOMPARE(config("sourceid").toInt(), 1);
        QCOMPARE(config("port").toInt(), 8893);
        QCOMPARE(config("volume").toInt(), 44);
    }

    void noPasswordOrDigestInTheLog()
    {
        g_log.clear();
        QtMessageHandler previous = qInstallMessageHandler(captureLog);
        {
            QConfigDialog dlg;
            attempt(dlg, "127.0.0.2", "operator", kSamplePassword);
            attempt(dlg, QString::fromUtf8(fixture.host()), "operator", "Wrong#Pass77");
        }
        {
            QVERIFY(QFile::setPermissions("database.ini", QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                              | QFileDevice::ReadOther));
            QConfigDialog dlg;
            attempt(dlg, QString::fromUtf8(fixture.host()), "operator", kSamplePassword);
        }
        qInstallMessageHandler(previous);
        const QString all = g_log.join("\n");
        QVERIFY2(all.contains("database.ini"), qPrintable(all));   // the open file was reported
        const QStringList secrets{kSamplePassword, "Wrong#Pass77",
                                  QString::fromLatin1(QConfigDialog::md5Hex(kSamplePassword)),
                                  QString::fromLatin1(QConfigDialog::md5Hex("Wrong#Pass77")),
                                  QString::fromUtf8(fixture.password())};
        for (const QString &s : secrets) {
            QVERIFY2(!all.contains(s), qPrintable(all));
            for (const RecordedBox &b : boxes->boxes)
                QVERIFY2(!b.text.contains(s), qPrintable(b.text));
        }
    }
};

QTEST_MAIN(TestLogin)
#include "test_login.moc"
