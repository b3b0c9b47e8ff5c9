// QDBManager against the real test database: connect failures (and no leak
// of the handle they leave), every failing step's Critical box, explicit
// NULL and over-long text handling, affected rows, closing, transactions,
// and that no bound value or account secret reaches the log.
#include <QDir>
#include <QMessageBox>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include "qdbmanager.h"
#include "qglobal.h"
#include "support/qt_boxrecorder.h"
#include "support/qt_dbfixture.h"

#include <cstring>

namespace {

// Filled only by captureLog, so only while nothingSecretReachesTheLog has it installed; that test
// clears it before installing the handler.
QStringList g_log;

// Keeps the text alone and does not hand it on to an earlier handler, so what is logged while it
// is installed reaches the list and nowhere else.
void captureLog(QtMsgType, const QMessageLogContext &, const QString &msg)
{
    g_log << msg;
}

// Zeroing the whole bind first leaves length, buffer_length and the unsigned flag at zero, which
// an int column or parameter needs. The caller passes isNull only where a result column may come
// back NULL.
void bindInt(MYSQL_BIND &b, int *v, my_bool *isNull = nullptr)
{
    std::memset(&b, 0, sizeof b);
    b.buffer_type = MYSQL_TYPE_LONG;
    b.buffer = v;
    b.is_null = isNull;
}

// One text column or parameter: length takes the length the library reports, which can exceed the
// buffer (255 for a 255-byte value), and isNull takes the NULL flag of a result.
struct Text {
    char data[255];
    unsigned long length;
    my_bool isNull;
};

// Clears the Text first, so data starts all NUL bytes. buffer_length is the full 255, yet the
// tests expect at most 254 bytes plus a NUL back, so the cut is left to the manager's fetch.
void bindTextResult(MYSQL_BIND &b, Text &t)
{
    std::memset(&t, 0, sizeof t);
    std::memset(&b, 0, sizeof b);
    b.buffer_type = MYSQL_TYPE_STRING;
    b.buffer = t.data;
    b.buffer_length = sizeof t.data;
    b.length = &t.length;
    b.is_null = &t.isNull;
}

// Copies at most 254 bytes, so data[254] keeps the zero from the memset and the text stays
// NUL-terminated; "三楼大厅" gives length 12. is_null stays null, so the parameter is never sent as
// NULL.
void bindTextParam(MYSQL_BIND &b, Text &t, const QByteArray &v)
{
    std::memset(&t, 0, sizeof t);
    std::memcpy(t.data, v.constData(), qMin<size_t>(v.size(), 254));
    t.length = qMin<unsigned long>(v.size(), 254);
    std::memset(&b, 0, sizeof b);
    b.buffer_type = MYSQL_TYPE_STRING;
    b.buffer = t.data;
    b.buffer_length = sizeof t.data;
    b.length = &t.length;
}

// Lets the system pick a free local port, then closes the listener, so a connect to that port is
// refused. Port 1 is returned when listening fails.
int closedPort()
{
    QTcpServer s;
    if (!s.listen(QHostAddress::LocalHost, 0))
        return 1;
    const int port = s.serverPort();
    s.close();
    return port;
}

} // namespace

// The tests share the program's global manager, so its state would carry over from one test to the
// next; init and cleanup reset it around each one.
class TestDbManager : public QObject
{
    Q_OBJECT

private:
    QtDbFixture fixture;
    // Made in init and deleted in cleanup, so each test sees only the boxes its own steps showed.
    BoxRecorder *boxes = nullptr;
    QTemporaryDir *workDir = nullptr;
    // The directory to return to before the temporary one is deleted.
    QString previousDir;
    QDBManager &db = g_global.db;

    // Everything but port and password comes from the fixture; no socket is given.
    void params(int port, const QByteArray &password)
    {
        db.setParams(fixture.host().constData(), fixture.user().constData(), password.constData(),
                     fixture.databaseName().constData(), static_cast<unsigned>(port), nullptr, 0);
    }
    // True only when connectDB reports 1.
    bool connectGood()
    {
        params(fixture.port(), fixture.password());
        return db.connectDB() == 1;
    }

private slots:
    // Each test runs in a new temporary directory and starts from the fixture's reloaded rows,
    // such as the single task 1 with state 0 and tasktype 7 that later checks rely on.
    void init()
    {
        previousDir = QDir::currentPath();
        workDir = new QTemporaryDir();
        QDir::setCurrent(workDir->path());
        boxes = new BoxRecorder();
        QVERIFY2(fixture.reload(), qPrintable(fixture.error()));
    }
    // The connection is closed first, so the next test starts disconnected. The old directory is
    // restored before the temporary one is deleted.
    void cleanup()
    {
        db.closeDB();
        delete boxes;
        boxes = nullptr;
        QDir::setCurrent(previousDir);
        delete workDir;
    }

    // A 19-character host and a 17-character database name both come back as their first 15
    // characters. A null user is stored as an empty text, and an empty socket text as no socket at
    // all.
    void setParamsCutsTexts()
    {
        db.setParams("1234567890123456789", nullptr, "p", "abcdefghijklmnopq", 12, "", 0);
        QCOMPARE(QByteArray(db.host), QByteArray("123456789012345"));
        QCOMPARE(QByteArray(db.user), QByteArray());
        QCOMPARE(QByteArray(db.dbname), QByteArray("abcdefghijklmno"));
        QCOMPARE(db.port, 12u);
        QVERIFY(db.unixSocket == nullptr);
    }

    // Unreachable server and wrong password: the connect box, no
    // connection; a prepare on it shows the connect box and both preparation
    // boxes; a later good connect works (and, under the sanitizers, nothing
    // of the failed attempts leaks).
    void connectFailures()
    {
        // A refused connect gives one Critical box and no connection.
        params(closedPort(), fixture.password());
        QCOMPARE(db.connectDB(), 0);
        QVERIFY(!db.isConnected());
        QCOMPARE(boxes->texts(), QStringList{"Unable to establish a database connection."});
        QCOMPARE(boxes->at(0).icon, int(QMessageBox::Critical));
        boxes->clear();

        QCOMPARE(db.connectDB(), 0);   // again: the earlier handle is closed first
        boxes->clear();

        // prepare first tries to connect, so one call shows three boxes: the connect box, the
        // library's text and the prepare box.
        const char *sql = "SELECT 1";
        QCOMPARE(db.prepare(sql, std::strlen(sql), nullptr, 0), 0);
        QCOMPARE(boxes->count(), 3);
        QCOMPARE(boxes->at(0).text, QString("Unable to establish a database connection."));
        QVERIFY(!boxes->at(1).text.isEmpty());   // the library's own text
        QCOMPARE(boxes->at(2).text, QString("mysql_stmt_prepare is error!"));
        QCOMPARE(db.closeStmt(), 1);
        boxes->clear();

        // A wrong password shows the same text as an unreachable server.
        params(fixture.port(), "wrong-password");
        QCOMPARE(db.connectDB(), 0);
        QCOMPARE(boxes->texts(), QStringList{"Unable to establish a database connection."});
        boxes->clear();

        QVERIFY(connectGood());
        QVERIFY(db.isConnected());
        QCOMPARE(boxes->count(), 0);
        QVERIFY(connectGood());   // reconnecting closes the first connection
        QCOMPARE(db.closeDB(), 1);
        QVERIFY(!db.isConnected());
        // Closing an already closed connection still returns 1.
        QCOMPARE(db.closeDB(), 1);
    }

    void prepareFailures()
    {
        QVERIFY(connectGood());
        int a = 1, b = 2;
        MYSQL_BIND two[2];
        bindInt(two[0], &a);
        bindInt(two[1], &b);

        // A null SQL text is refused with its own box, before anything reaches the server.
        QCOMPARE(db.prepare(nullptr, 0, nullptr, 0), 0);
        QCOMPARE(boxes->texts(), QStringList{"SQL string is null!."});
        boxes->clear();

        // Two binds for one "?": refused, nothing executed.
        const char *insert = "INSERT INTO task (taskname,tasktype) VALUES ('x',?)";
        QCOMPARE(db.prepare(insert, std::strlen(insert), two, 2), 0);
        QCOMPARE(boxes->texts(), QStringList{"invalid parameter count returned by MySQL"});
        QCOMPARE(db.closeStmt(), 1);
        QCOMPARE(db.closeStmt(), 1);   // twice: harmless
        // The fixture's one task row is still the only one.
        QCOMPARE(fixture.scalar("SELECT COUNT(*) FROM task").toInt(), 1);
        boxes->clear();

        // A syntax error shows the server's message first, then the fixed prepare box; closeStmt
        // leaves no statement behind.
        const char *bad = "SELEKT taskid FROM task";
        QCOMPARE(db.prepare(bad, std::strlen(bad), nullptr, 0), 0);
        QCOMPARE(boxes->count(), 2);
        QVERIFY(boxes->at(0).text.contains("syntax"));
        QCOMPARE(boxes->at(1).text, QString("mysql_stmt_prepare is error!"));
        QCOMPARE(boxes->at(0).icon, int(QMessageBox::Critical));
        QCOMPARE(db.closeStmt(), 1);
        QVERIFY(db.stmt == nullptr);
    }

    void executeAndBindFailures()
    {
        QVERIFY(connectGood());
        // Duplicate key: execute fails.
        int id = 1;
        MYSQL_BIND p[1];
        bindInt(p[0], &id);
        const char *dup = "INSERT INTO task (taskid,taskname) VALUES (?,'dup')";
        QCOMPARE(db.prepare(dup, std::strlen(dup), p, 1), 1);
        QCOMPARE(db.execute(), 0);
        QCOMPARE(boxes->texts(), QStringList{"mysql_stmt_execute(), failed"});
        db.closeStmt();
        boxes->clear();

        // No result set.
        const char *upd = "UPDATE task SET state = 0 WHERE taskid = 1";
        QCOMPARE(db.prepare(upd, std::strlen(upd), nullptr, 0), 1);
        QCOMPARE(db.execute(), 1);
        // Two int binds, although the UPDATE returns no columns at all; bindResult refuses before
        // it looks at the count.
        MYSQL_BIND r[2];
        int x = 0, y = 0;
        bindInt(r[0], &x);
        bindInt(r[1], &y);
        QCOMPARE(db.bindResult(r, 1), 0);
        QCOMPARE(boxes->texts(), QStringList{"mysql_stmt_result_metadata(), returned no meta information"});
        db.closeStmt();
        boxes->clear();

        const char *sel = "SELECT taskid,tasktype FROM task";
        QCOMPARE(db.prepare(sel, std::strlen(sel), nullptr, 0), 1);
        QCOMPARE(db.execute(), 1);
        // A null array and a count of 1 for two columns are each refused with their own box; only
        // the matching count of 2 binds.
        QCOMPARE(db.bindResult(nullptr, 0), 0);
        QCOMPARE(db.bindResult(r, 1), 0);
        QCOMPARE(boxes->texts(), QStringList({"invalid argument for bind result",
                                              "invalid column count returned by MySQL"}));
        QCOMPARE(db.bindResult(r, 2), 1);
        // The fixture's one task: id 1, tasktype 7.
        QCOMPARE(db.numRows(), 1);
        QVERIFY(db.fetch());
        QCOMPARE(x, 1);
        QCOMPARE(y, 7);
        QVERIFY(!db.fetch());
        // fetchFailed tells the normal end of rows apart from a failed fetch.
        QVERIFY(!db.fetchFailed());
        QCOMPARE(db.closeStmt(), 1);
    }

    void affectedRowsCountsChangedRows()
    {
        QVERIFY(connectGood());
        const char *upd = "UPDATE task SET tasktype = 7 WHERE taskid = 1";
        QCOMPARE(db.prepare(upd, std::strlen(upd), nullptr, 0), 1);
        QCOMPARE(db.execute(), 1);
        // The count is of rows changed, not rows matched: tasktype is already 7, so 0; setting it
        // to 6 then gives 1.
        QCOMPARE(db.affectedRows(), 0);   // already 7
        db.closeStmt();
        const char *upd2 = "UPDATE task SET tasktype = 6 WHERE taskid = 1";
        QCOMPARE(db.prepare(upd2, std::strlen(upd2), nullptr, 0), 1);
        QCOMPARE(db.execute(), 1);
        QCOMPARE(db.affectedRows(), 1);
        db.closeStmt();
    }

    // NULL columns never leave a value of an earlier row behind.
    void nullColumnsAreCleared()
    {
        QVERIFY(connectGood());
        const char *sql = "SELECT A.id,B.groupid,M.typeid FROM terminal AS A LEFT JOIN terminalofgroup AS B "
                          "ON A.id = B.terminalid LEFT JOIN media AS M ON M.id = A.id ORDER BY A.id,B.groupid";
        // The LEFT JOINs give rows whose group or media type is NULL, and they come after rows
        // that had values.
        QCOMPARE(db.prepare(sql, std::strlen(sql), nullptr, 0), 1);
        QCOMPARE(db.execute(), 1);
        int id = 0, group = 0;
        my_bool groupNull = 0;
        Text type;
        MYSQL_BIND r[3];
        bindInt(r[0], &id);
        bindInt(r[1], &group, &groupNull);
        bindTextResult(r[2], type);
        QCOMPARE(db.bindResult(r, 3), 1);
        QStringList rows;
        // Each fetch writes into the same variables, so a NULL must clear them. Row "6:0n:n"
        // follows "5:3:n": group is back to 0 with its flag set, and type is empty rather than
        // left over.
        while (db.fetch())
            rows << QString("%1:%2%3:%4%5").arg(id).arg(group).arg(groupNull ? "n" : "")
                        .arg(QString::fromUtf8(type.data)).arg(type.isNull ? "n" : "");
        QVERIFY(!db.fetchFailed());
        db.closeStmt();
        // Terminal 4 has media row 4 with a NULL type; terminals 6 and 7 have
        // no group and no media.
        QCOMPARE(rows, QStringList({"1:1:mp3", "1:3:mp3", "2:1:mp3", "3:2:tts", "4:2:n", "5:3:n",
                                    "6:0n:n", "7:0n:n"}));
        QCOMPARE(boxes->count(), 0);
    }

    // A text longer than its buffer is cut inside the buffer (whole UTF-8
    // characters, NUL-terminated), reported, and the rows after it still come.
    void overlongTextIsCutNotDropped()
    {
        QVERIFY(connectGood());
        const QByteArray ascii(255, 'a');   // one byte more than fits
        // 100 characters of 3 bytes each make 300 bytes. At most 254 bytes fit before the NUL, and
        // 254 / 3 is 84 with 2 left over, so 252 bytes of whole characters are kept.
        QByteArray wide;
        for (int i = 0; i < 100; ++i)
            wide += "操";   // 3 bytes each
        QVERIFY(fixture.exec("DELETE FROM media; INSERT INTO media (id,name) VALUES (1,'short'),(2,'"
                             + ascii + "'),(3,'" + wide + "'),(4,'after')"));
        const char *sql = "SELECT id,name FROM media ORDER BY id";
        QCOMPARE(db.prepare(sql, std::strlen(sql), nullptr, 0), 1);
        QCOMPARE(db.execute(), 1);
        int id = 0;
        Text name;
        MYSQL_BIND r[2];
        bindInt(r[0], &id);
        bindTextResult(r[1], name);
        QCOMPARE(db.bindResult(r, 2), 1);

        QVERIFY(db.fetch());
        QCOMPARE(QByteArray(name.data), QByteArray("short"));
        QVERIFY(!db.rowTruncated());
        QVERIFY(db.fetch());
        QCOMPARE(id, 2);
        QCOMPARE(QByteArray(name.data), ascii.left(254));
        QVERIFY(db.rowTruncated());
        QCOMPARE(name.length, 255ul);   // the full length, as the library tells it
        QVERIFY(db.fetch());
        QCOMPARE(id, 3);
        QCOMPARE(QByteArray(name.data), wide.left(252));   // 84 whole characters
        QVERIFY(db.rowTruncated());
        // The row after a cut one still arrives, and the truncation flag is reset for it.
        QVERIFY(db.fetch());
        QCOMPARE(id, 4);
        QCOMPARE(QByteArray(name.data), QByteArray("after"));
        QVERIFY(!db.rowTruncated());
        QVERIFY(!db.fetch());
        QVERIFY(!db.fetchFailed());
        db.closeStmt();
    }

    void textRoundTripsAsUtf8()
    {
        QVERIFY(connectGood());
        Text in;
        MYSQL_BIND p[1];
        bindTextParam(p[0], in, QString("三楼大厅").toUtf8());
        const char *ins = "INSERT INTO serverplaystream (streamid,name) VALUES (77,?)";
        QCOMPARE(db.prepare(ins, std::strlen(ins), p, 1), 1);
        QCOMPARE(db.execute(), 1);
        QCOMPARE(db.affectedRows(), 1);
        db.closeStmt();
        // The fixture reads the row back on its own connection, so the text was stored as UTF-8,
        // not only passed back unchanged.
        QCOMPARE(fixture.scalar("SELECT name FROM serverplaystream WHERE streamid = 77").toString(),
                 QString("三楼大厅"));
    }

    void queryWithoutPreparation()
    {
        QCOMPARE(db.query("SELECT 1"), 0);   // not connected
        QCOMPARE(boxes->texts(), QStringList{"mysql_query(), failed"});
        boxes->clear();
        QVERIFY(connectGood());
        // With no WHERE, every task row gets state 9; there is no transaction, so the failed query
        // after it does not undo this.
        QCOMPARE(db.query("UPDATE task SET state = 9"), 1);
        QCOMPARE(db.query("NOT SQL"), 0);
        QCOMPARE(boxes->texts(), QStringList{"mysql_query(), failed"});
        QCOMPARE(fixture.scalar("SELECT state FROM task").toInt(), 9);
    }

    // A transaction keeps its writes only when committed; one whose
    // connection is lost is not continued on a new connection (its writes
    // went with the old one), and after it the next statement reconnects.
    void transactions()
    {
        QVERIFY(connectGood());
        // The statement is closed even when prepare fails, so no statement is left open between
        // steps.
        auto run = [this](const char *sql) {
            const int ok = db.prepare(sql, std::strlen(sql), nullptr, 0) && db.execute();
            db.closeStmt();
            return ok;
        };
        QCOMPARE(db.begin(), 1);
        QVERIFY(db.inTransaction());
        QVERIFY(run("UPDATE task SET state = 5 WHERE taskid = 1"));
        // Not seen by others before the commit.
        QCOMPARE(fixture.scalar("SELECT state FROM task WHERE taskid = 1").toInt(), 0);
        db.rollback();
        QVERIFY(!db.inTransaction());
        QCOMPARE(fixture.scalar("SELECT state FROM task WHERE taskid = 1").toInt(), 0);

        QCOMPARE(db.begin(), 1);
        QVERIFY(run("UPDATE task SET state = 6 WHERE taskid = 1"));
        QCOMPARE(db.commit(), 1);
        QCOMPARE(fixture.scalar("SELECT state FROM task WHERE taskid = 1").toInt(), 6);
        QCOMPARE(boxes->count(), 0);

        // The connection is lost inside the transaction.
        QCOMPARE(db.begin(), 1);
        QVERIFY(run("UPDATE task SET state = 7 WHERE taskid = 1"));
        // The fixture's own session ends the console's connection by its thread id, inside the
        // open transaction.
        QVERIFY(fixture.exec("KILL CONNECTION " + QByteArray::number(qulonglong(mysql_thread_id(db.mysql)))));
        QVERIFY(!run("UPDATE task SET state = 8 WHERE taskid = 1"));
        QVERIFY(!db.isConnected());
        QVERIFY(!run("UPDATE task SET state = 9 WHERE taskid = 1"));   // no new connection for it
        QVERIFY(!db.isConnected());
        // The boxes wait for the end of the transaction, then show in order.
        QCOMPARE(boxes->count(), 0);
        db.rollback();
        const QStringList lost = {"The connection to the database server was lost.",
                                  "mysql_stmt_prepare is error!"};
        // Each failed statement gives the pair of boxes, so 8 and 9 together give four.
        QCOMPARE(boxes->texts(), lost + lost);   // statement 8, statement 9
        // The server rolled back the killed session's state 7, and 8 and 9 never ran, so the
        // committed 6 remains.
        QCOMPARE(fixture.scalar("SELECT state FROM task WHERE taskid = 1").toInt(), 6);
        boxes->clear();
        QVERIFY(run("UPDATE task SET state = 10 WHERE taskid = 1"));   // reconnects
        QCOMPARE(fixture.scalar("SELECT state FROM task WHERE taskid = 1").toInt(), 10);
        QCOMPARE(boxes->count(), 0);

        // Not connected at all: begin() connects first.
        db.closeDB();
        QCOMPARE(db.begin(), 1);
        QVERIFY(run("UPDATE task SET state = 11 WHERE taskid = 1"));
        QCOMPARE(db.commit(), 1);
        QCOMPARE(fixture.scalar("SELECT state FROM task WHERE taskid = 1").toInt(), 11);
    }

    // Failing statements and connects log nothing of their values or of
    // the account.
    void nothingSecretReachesTheLog()
    {
        g_log.clear();
        QtMessageHandler previous = qInstallMessageHandler(captureLog);
        // The secret password is sent twice: to a refused port, then to the real server, where it
        // is wrong.
        params(closedPort(), "TopSecret.99");
        db.connectDB();
        params(fixture.port(), "TopSecret.99");
        db.connectDB();
        QVERIFY(connectGood());
        Text secret;
        int one = 1;
        MYSQL_BIND p[2];
        bindInt(p[0], &one);
        bindTextParam(p[1], secret, "BoundValue-4711");
        const char *dup = "INSERT INTO book_admin (ctrlwind,username) VALUES (?,?)";
        QCOMPARE(db.prepare(dup, std::strlen(dup), p, 2), 1);
        QCOMPARE(db.execute(), 1);
        // Running the same statement again inserts the same username a second time, so it fails on
        // execute, which logs.
        QCOMPARE(db.execute(), 0);   // duplicate account name
        db.closeStmt();
        qInstallMessageHandler(previous);
        // Without any log line the checks below would pass trivially.
        QVERIFY(!g_log.isEmpty());
        const QString all = g_log.join("\n");
        QVERIFY2(!all.contains("TopSecret"), qPrintable(all));
        QVERIFY2(!all.contains("BoundValue"), qPrintable(all));
        QVERIFY2(!all.contains(QString::fromUtf8(fixture.password())), qPrintable(all));
        QVERIFY2(!all.contains(QString::fromUtf8(fixture.user())), qPrintable(all));
        // Boxes get the same check as the log, because they show the failures' texts too.
        for (const RecordedBox &b : boxes->boxes) {
            QVERIFY2(!b.text.contains("TopSecret"), qPrintable(b.text));
            QVERIFY2(!b.text.contains("BoundValue"), qPrintable(b.text));
        }
    }
};

// Runs every private slot in the order declared, with init and cleanup around each test.
QTEST_MAIN(TestDbManager)
#include "test_dbmanager.moc"
