// The stand-in broadcast server (the korvane_peer program that the run
// command starts) against the test database: it lists what it runs (the
// tasks running when it started and those it was told to start, until they
// are stopped), and a task stop from the console ends the task where the
// tasks are kept, so that it can be started again.
#include <QProcess>
#include <QRegularExpression>
#include <QtTest>

#include "core/cmdpacket.h"
#include "support/qt_dbfixture.h"
#include "support/serverpeer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace {

const char *const kPeerIp = "127.0.48.3";
// What the stand-in prints for each task notification it received.
const char *const kHeard = "korvane_peer: task notification \"";

// One datagram to ip:port from a socket of its own.
bool sendTo(const QByteArray &ip, int port, const void *bytes, size_t n)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in to;
    std::memset(&to, 0, sizeof to);
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    const bool ok = inet_pton(AF_INET, ip.constData(), &to.sin_addr) == 1
                    && ::sendto(fd, bytes, n, 0, reinterpret_cast<sockaddr *>(&to), sizeof to) == static_cast<ssize_t>(n);
    ::close(fd);
    return ok;
}

// Display list 1 as the server at ip:port serves it now, "id name" per row
// joined by ", " ("no answer" when none came in 10 s).
QString taskList(const QByteArray &ip, int port)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return QStringLiteral("no socket");
    sockaddr_in self;
    std::memset(&self, 0, sizeof self);
    self.sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.0.1", &self.sin_addr);
    sockaddr_in to = self;
    to.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, ip.constData(), &to.sin_addr);
    displaylist_data req;
    std::memset(&req, 0, sizeof req);
    req.type = DISPLAYLIST_TASK;
    const std::vector<uint8_t> bytes =
        serverpeer::make_datagram(CMD_MAGIC_TARGET, CMD_DISPLAYLIST, &req, sizeof req, 0, 1, 100);
    QString out = QStringLiteral("no answer");
    if (::bind(fd, reinterpret_cast<sockaddr *>(&self), sizeof self) == 0
        && ::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to)
               == static_cast<ssize_t>(bytes.size())) {
        pollfd p = {fd, POLLIN, 0};
        cmd_packet pkt;
        std::memset(&pkt, 0, sizeof pkt);
        if (::poll(&p, 1, 10000) == 1 && ::recv(fd, &pkt, sizeof pkt, 0) >= static_cast<ssize_t>(CMD_PACKET_OVERHEAD)
            && pkt.cmd == CMD_DISPLAYLIST) {
            displaylist_data chunk;
            std::memcpy(&chunk, pkt.data, sizeof chunk);
            QStringList rows;
            for (int i = 0; i < chunk.count && i < DISPLAYLIST_MAXITEMS; i++)
                rows << QStringLiteral("%1 %2").arg(chunk.items[i].id).arg(
                    QString::fromUtf8(chunk.items[i].name, int(qstrnlen(chunk.items[i].name, DISPLAYITEM_NAME_SIZE))));
            out = rows.join(QStringLiteral(", "));
        }
    }
    ::close(fd);
    return out;
}

} // namespace

class TestStandIn : public QObject
{
    Q_OBJECT

private:
    QtDbFixture db;
    QProcess peer;
    QByteArray output;
    int controlPort = 0;
    int taskPort = 0;

    int emergencyState() { return db.scalar("SELECT state FROM task WHERE taskid = 1").toInt(); }
    bool sendStop(int taskid)
    {
        const taskctrl_data ctrl = {TASKCTRL_STOP, taskid, 0, 0};
        const std::vector<uint8_t> bytes =
            serverpeer::make_datagram(CMD_MAGIC_TARGET, CMD_SYNC, &ctrl, sizeof ctrl, 0, 1, 100);
        return sendTo(kPeerIp, controlPort, bytes.data(), bytes.size());
    }
    bool sendStart(int taskid)
    {
        const QByteArray text = "task?state=3&id=" + QByteArray::number(taskid);
        return sendTo(kPeerIp, taskPort, text.constData(), static_cast<size_t>(text.size()));
    }
    void readOutput() { output += peer.readAllStandardOutput(); }
    QString listed() { return taskList(kPeerIp, controlPort); }
    // Returns once the stand-in has read its lists again after this call:
    // a stop of a task that is not there (id 9) is followed by a reload.
    bool reloaded()
    {
        readOutput();
        const int before = output.count("korvane_peer: task 9 stopped");
        if (!sendStop(9))
            return false;
        return QTest::qWaitFor([&] { return readOutput(), output.count("korvane_peer: task 9 stopped") > before; },
                               30000);
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(db.ready(), qPrintable(db.error()));
        QVERIFY2(db.reload(), qPrintable(db.error()));
        // A task running when the server starts.
        QVERIFY(db.exec("INSERT INTO task (taskid, taskname, state, tasktype) VALUES (5, 'Morning round', 1, 6)"));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("KORVANE_PEER_DB_PASSWORD", QString::fromUtf8(db.password()));
        peer.setProcessEnvironment(env);
        peer.setProcessChannelMode(QProcess::MergedChannels);
        peer.start(QStringLiteral(KORVANE_PEER_PROGRAM),
                   {"--ip", kPeerIp, "--port", "0", "--task-port", "0", "--refresh", "1", "--db-host",
                    QString::fromUtf8(db.host()), "--db-port", QString::number(db.port()), "--db-user",
                    QString::fromUtf8(db.user()), "--db-name", QString::fromUtf8(db.databaseName())});
        QVERIFY2(peer.waitForStarted(30000), qPrintable(peer.errorString()));
        const QRegularExpression ports("control [0-9.]+:([0-9]+), task notifications [0-9.]+:([0-9]+)");
        QTRY_VERIFY_WITH_TIMEOUT((readOutput(), ports.match(QString::fromUtf8(output)).hasMatch()), 30000);
        const QRegularExpressionMatch m = ports.match(QString::fromUtf8(output));
        controlPort = m.captured(1).toInt();
        taskPort = m.captured(2).toInt();
        QVERIFY(controlPort > 0 && taskPort > 0);
    }
    void cleanupTestCase()
    {
        if (peer.state() != QProcess::NotRunning) {
            peer.terminate();
            if (!peer.waitForFinished(30000)) {
                peer.kill();
                peer.waitForFinished(30000);
            }
        }
    }

    // The tasks running when it started are listed until stopped.
    void listsTheRunningRowsAtStart()
    {
        QCOMPARE(listed(), QStringLiteral("5 Morning round"));
        QVERIFY(sendStop(5));
        QTRY_COMPARE_WITH_TIMEOUT(db.scalar("SELECT state FROM task WHERE taskid = 5").toInt(), 0, 30000);
        QCOMPARE(listed(), QString());
        QVERIFY(db.exec("DELETE FROM task WHERE taskid = 5"));
    }

    // A started emergency is stopped from the task list: the stand-in ends
    // it in the database (its state leaves 3), so that the emergency page
    // can start it again; started again, it is not ended by the old stop.
    void stopEndsTheTask()
    {
        QVERIFY(db.exec("UPDATE task SET state = 3 WHERE taskid = 1"));
        QVERIFY(sendStart(1));
        // The stop comes after the start has been heard (they go to two
        // ports: a stop ahead of its start would be taken back by it).
        QTRY_VERIFY_WITH_TIMEOUT((readOutput(), output.count(kHeard) == 1), 30000);
        QVERIFY(sendStop(1));
        QTRY_VERIFY2_WITH_TIMEOUT(emergencyState() != 3, (readOutput(), output.constData()), 30000);
        QCOMPARE(emergencyState(), 0);
        QTRY_VERIFY_WITH_TIMEOUT((readOutput(), output.contains("korvane_peer: task 1 stopped")), 30000);

        // Started again (the page writes state 3 and notifies): it runs.
        // A stop without a valid id and one of a task that is not there
        // change nothing; once the second is reported the peer has gone
        // round its loop after the start.
        QVERIFY(db.exec("UPDATE task SET state = 3 WHERE taskid = 1"));
        QVERIFY(sendStart(1));
        QTRY_VERIFY_WITH_TIMEOUT((readOutput(), output.count(kHeard) == 2), 30000);
        QVERIFY(sendStop(0));
        QVERIFY(sendStop(2));
        QTRY_VERIFY_WITH_TIMEOUT((readOutput(), output.contains("korvane_peer: task 2 stopped")), 30000);
        QVERIFY(!output.contains("korvane_peer: task 0 stopped"));
        QCOMPARE(db.scalar("SELECT GROUP_CONCAT(state) FROM task").toString(), QStringLiteral("3"));
        QCOMPARE(peer.state(), QProcess::Running);
    }

    // What it was told to start is listed (named as the database names it)
    // until it is stopped; a row that somebody set to state 3 without
    // telling the server is not; the road start, stop, start again.
    void listsWhatItRuns()
    {
        // The emergency started by the case before, stopped.
        QTRY_COMPARE_WITH_TIMEOUT(listed(), QStringLiteral("1 emergency"), 30000);
        QVERIFY(sendStop(1));
        QTRY_COMPARE_WITH_TIMEOUT(emergencyState(), 0, 30000);
        QCOMPARE(listed(), QString());

        QVERIFY(db.exec("UPDATE task SET state = 3 WHERE taskid = 1"));
        QVERIFY(reloaded());
        QCOMPARE(listed(), QString());

        // A file broadcast (a new row, then its start) and the emergency.
        QVERIFY(db.exec("INSERT INTO task (taskid, taskname, state, tasktype) VALUES (6, 'Fire drill', 3, 6)"));
        QVERIFY(sendStart(6));
        QTRY_COMPARE_WITH_TIMEOUT(listed(), QStringLiteral("6 Fire drill"), 30000);
        QVERIFY(sendStart(1));
        QTRY_COMPARE_WITH_TIMEOUT(listed(), QStringLiteral("6 Fire drill, 1 emergency"), 30000);
        QVERIFY(reloaded());
        QCOMPARE(listed(), QStringLiteral("6 Fire drill, 1 emergency"));

        for (int round = 0; round < 2; round++) {
            QVERIFY(sendStop(1));
            QTRY_COMPARE_WITH_TIMEOUT(emergencyState(), 0, 30000);
            QCOMPARE(listed(), QStringLiteral("6 Fire drill"));
            QVERIFY(db.exec("UPDATE task SET state = 3 WHERE taskid = 1"));
            QVERIFY(sendStart(1));
            QTRY_COMPARE_WITH_TIMEOUT(listed(), QStringLiteral("6 Fire drill, 1 emergency"), 30000);
        }
        QVERIFY(sendStop(6));
        QVERIFY(sendStop(1));
        QTRY_COMPARE_WITH_TIMEOUT(db.scalar("SELECT GROUP_CONCAT(state ORDER BY taskid) FROM task").toString(),
                                  QStringLiteral("0,0"), 30000);
        QCOMPARE(listed(), QString());
        QCOMPARE(peer.state(), QProcess::Running);
    }
};

QTEST_GUILESS_MAIN(TestStandIn)
#include "test_standin.moc"
