// File broadcast against the test database and the broadcast-server peer:
// terminals selected in the shared selector, the media chooser driven from
// its own modal loop, the rows written and the task notification the peer
// receives on port 8886; then every refusal, and the media table's refresh.
#include <QtTest>

#include "displayinfo.h"
#include "qfilebroadcastpage.h"
#include "qfilelistwidget.h"
#include "qfiletableview.h"
#include "qglobal.h"
#include "qtablefileitem.h"
#include "qtabterminalinfo.h"
#include "support/qt_boxrecorder.h"
#include "support/qt_dbfixture.h"
#include "support/qt_dbproxy.h"
#include "support/qt_workdir.h"
#include "support/serverpeer.h"

#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTabWidget>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <limits>
#include <string>

#include <mysql.h>

using namespace std::chrono_literals;

// The server address of these tests; the peer listens on it at 8886. An
// address of its own, so other tests' peers on 8886 do not collide (and one
// of this process's own when another run on this machine holds it).
static std::string serverIp = "127.0.7.7";

class TestFileBroadcast : public QObject
{
    Q_OBJECT

private:
    QtWorkDir work;
    QtDbFixture db;
    serverpeer::Peer *peer = nullptr;
    BoxRecorder *boxes = nullptr;
    QFilebroadcastPage *page = nullptr;
    bool chooserSeen = false;

    QTabTerminalInfo *sel() const { return g_global.tabTerminalInfo; }
    QListWidget *list(int tab) const { return sel()->groupTabList()->at(tab)->list; }
    QListWidgetItem *find(int tab, const QString &name) const
    {
        const QList<QListWidgetItem *> found = list(tab)->findItems(name, Qt::MatchExactly);
        return found.size() == 1 ? found.first() : nullptr;
    }
    static QStringList chooserNames(QFileListWidget *chooser)
    {
        QStringList out;
        QStandardItemModel *model = chooser->table()->fileModel();
        for (int r = 0; r < model->rowCount(); ++r)
            out << model->item(r)->text();
        return out;
    }
    static void choose(QFileListWidget *chooser, const QStringList &names)
    {
        QStandardItemModel *model = chooser->table()->fileModel();
        for (int r = 0; r < model->rowCount(); ++r)
            if (names.contains(model->item(r)->text()))
                chooser->table()->selectionModel()->select(model->index(r, 0), QItemSelectionModel::Select);
    }
    // Runs `step` on the chooser once it is open, from its modal loop.
    void whenChooserOpen(const std::function<void(QFileListWidget *)> &step)
    {
        chooserSeen = false;
        QTimer::singleShot(0, page, [this, step] {
            auto *chooser = page->findChild<QFileListWidget *>();
            if (!chooser)
                return;
            chooserSeen = true;
            QVERIFY(chooser->isModal() || chooser->isVisible());
            step(chooser);
            if (chooser->isVisible())
                chooser->reject(); // never leave the test hanging
        });
    }
    int start()
    {
        int result = -1;
        QMetaObject::invokeMethod(page, "slotstartFBbtclicked", Qt::DirectConnection, Q_RETURN_ARG(int, result));
        return result;
    }
    int count(const QByteArray &sql) { return db.scalar(sql).toInt(); }
    QString ids(const QByteArray &column, const QByteArray &table, int taskid)
    {
        return db.scalar("SELECT GROUP_CONCAT(" + column + " ORDER BY " + column + ") FROM " + table +
                         " WHERE taskid=" + QByteArray::number(taskid))
            .toString();
    }
    // Sends a marker datagram to the peer's task port and waits for it, so
    // that every notification sent before it has been received too.
    std::vector<serverpeer::Task> notificationsSoFar()
    {
        const size_t before = peer->tasks().size();
        int s = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(8886);
        inet_pton(AF_INET, serverIp.c_str(), &to.sin_addr);
        const char marker[] = "marker";
        sendto(s, marker, sizeof marker - 1, 0, reinterpret_cast<sockaddr *>(&to), sizeof to);
        close(s);
        std::vector<serverpeer::Task> tasks;
        for (int i = 0; i < 500; ++i) {
            tasks = peer->tasks();
            if (!tasks.empty() && tasks.back().text == "marker" && tasks.size() > before)
                break;
            QTest::qWait(10);
        }
        if (tasks.empty() || tasks.back().text != "marker")
            return {};
        std::vector<serverpeer::Task> out;
        for (const serverpeer::Task &t : tasks)
            if (t.text != "marker")
                out.push_back(t);
        peer->clear();
        return out;
    }
    void selectSample()
    {
        // Hall A1 (id 1) under "All Terminal" and again under "操场";
        // Corridor B1 (id 3) only in "Building B"; the current tab stays 0.
        find(0, "Hall A1")->setSelected(true);
        find(3, "Hall A1")->setSelected(true);
        find(2, "Corridor B1")->setSelected(true);
    }

    bool setTableIp(const std::string &ip)
    {
        return db.exec(QByteArray("UPDATE serverbaseparam SET ip = '") + ip.c_str() + "'");
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(db.ready(), qPrintable(db.error()));
        QVERIFY2(work.enter(), qPrintable(work.error()));
        serverpeer::Options options;
        options.ip = serverIp;
        options.taskport = 8886;
        options.moveiftaken = true;
        peer = new serverpeer::Peer(options);
        QVERIFY(peer->start());
        serverIp = peer->ip();
        g_global.init();
        g_global.loadSkinImages();
    }
    void cleanupTestCase()
    {
        delete peer;
        g_global.db.closeDB();
        work.leave();
    }
    void init()
    {
        QVERIFY2(db.reload(), qPrintable(db.error()));
        QVERIFY(db.connectConsole());
        boxes = new BoxRecorder;
        // Each start reads the broadcast server's address from its row.
        QVERIFY(setTableIp(serverIp));
        g_global.tabTerminalInfo = new QTabTerminalInfo();
        page = new QFilebroadcastPage();
        sel()->tabWidget()->setParent(page);
        QCOMPARE(boxes->count(), 0);
        peer->clear();
    }
    void cleanup()
    {
        delete page;
        page = nullptr;
        delete g_global.tabTerminalInfo;
        g_global.tabTerminalInfo = nullptr;
        delete boxes;
        boxes = nullptr;
    }

    // The whole road: one task row (type 6, state 3), one mediaoftask row
    // per medium, one terminaloftask row per distinct terminal, and exactly
    // the datagram "task?state=3&id=N" for that task.
    void fileBroadcastRoad()
    {
        // Another task is written first, so "the highest id" and "this
        // insert's id" are told apart only if the chooser reads the latter.
        QVERIFY(db.exec("ALTER TABLE task AUTO_INCREMENT=40"));
        selectSample();
        whenChooserOpen([](QFileListWidget *chooser) {
            QCOMPARE(chooserNames(chooser), (QStringList{"Morning bell", "School song"}));
            QCOMPARE(chooser->size(), QSize(400, 400));
            choose(chooser, {"Morning bell", "School song"});
            chooser->confirmButton()->click();
        });
        QCOMPARE(start(), 1);
        QVERIFY(chooserSeen);
        QCOMPARE(boxes->count(), 0);
        QCOMPARE(count("SELECT COUNT(*) FROM task"), 2);
        const int taskid = count("SELECT taskid FROM task WHERE tasktype=6");
        QCOMPARE(taskid, 40);
        QCOMPARE(count("SELECT state FROM task WHERE taskid=40"), 3);
        QCOMPARE(ids("mediaid", "mediaoftask", taskid), QString("1,2"));
        QCOMPARE(ids("terminalid", "terminaloftask", taskid), QString("1,3"));
        const auto tasks = notificationsSoFar();
        QCOMPARE(int(tasks.size()), 1);
        QCOMPARE(QString::fromStdString(tasks[0].text), QString("task?state=3&id=%1").arg(taskid));
        QCOMPARE(tasks[0].text.size(), size_t(18));
        // The selection is left as it was.
        QVERIFY(find(2, "Corridor B1")->isSelected());
    }

    // No terminal selected in any tab: warning, no chooser, nothing written
    // or sent.
    void refusedWithoutTerminal()
    {
        whenChooserOpen([](QFileListWidget *chooser) { chooser->reject(); });
        QCOMPARE(start(), 0);
        QVERIFY(!chooserSeen);
        QCOMPARE(boxes->texts(), QStringList{"Please select one terminal at least!"});
        QCOMPARE(boxes->at(0).icon, int(QMessageBox::Warning));
        QCOMPARE(count("SELECT COUNT(*) FROM task"), 1);
        QCOMPARE(int(notificationsSoFar().size()), 0);
    }

    // Cancelled, closed with Escape, or confirmed with nothing chosen (the
    // chooser stays open): nothing written, nothing sent.
    void refusedInChooser_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("cancel button") << "cancel";
        QTest::newRow("escape") << "escape";
        QTest::newRow("nothing chosen, then cancel") << "empty";
    }
    void refusedInChooser()
    {
        QFETCH(QString, how);
        selectSample();
        whenChooserOpen([this, how](QFileListWidget *chooser) {
            if (how == "cancel") {
                chooser->cancelButton()->click();
            } else if (how == "escape") {
                QTest::keyClick(chooser, Qt::Key_Escape);
            } else {
                chooser->confirmButton()->click();
                QCOMPARE(boxes->texts(), QStringList{"Please select one file at least!"});
                QCOMPARE(boxes->at(0).icon, int(QMessageBox::Critical));
                QVERIFY(chooser->isVisible());
                boxes->clear();
                chooser->cancelButton()->click();
            }
            QVERIFY(!chooser->isVisible());
        });
        QCOMPARE(start(), 1);
        QVERIFY(chooserSeen);
        QCOMPARE(boxes->count(), 0);
        QCOMPARE(count("SELECT COUNT(*) FROM task"), 1);
        QCOMPARE(count("SELECT COUNT(*) FROM mediaoftask"), 0);
        QCOMPARE(count("SELECT COUNT(*) FROM terminaloftask"), 0);
        QCOMPARE(int(notificationsSoFar().size()), 0);
    }

    // The notification cannot be sent: "Start task error!", and the press
    // leaves the database as it found it: its task, media and terminal
    // rows go; rows of other tasks stay.
    void notificationFails()
    {
        QVERIFY(db.exec("INSERT INTO terminaloftask (taskid,terminalid) VALUES (1,1);"
                        "INSERT INTO mediaoftask (mediaid,taskid) VALUES (2,1)"));
        QVERIFY(setTableIp("255.255.255.255"));   // a sending that fails
        selectSample();
        whenChooserOpen([](QFileListWidget *chooser) {
            choose(chooser, {"School song"});
            chooser->confirmButton()->click();
        });
        QCOMPARE(start(), 0);
        QCOMPARE(boxes->texts(), QStringList{"Start task error!"});
        QCOMPARE(boxes->at(0).icon, int(QMessageBox::Critical));
        QCOMPARE(count("SELECT COUNT(*) FROM task"), 1);
        QCOMPARE(count("SELECT COUNT(*) FROM task WHERE tasktype=6"), 0);
        QCOMPARE(count("SELECT COUNT(*) FROM mediaoftask WHERE taskid<>1"), 0);
        QCOMPARE(count("SELECT COUNT(*) FROM terminaloftask WHERE taskid<>1"), 0);
        QCOMPARE(ids("mediaid", "mediaoftask", 1), QString("2"));
        QCOMPARE(ids("terminalid", "terminaloftask", 1), QString("1"));
        QCOMPARE(int(notificationsSoFar().size()), 0);

        // The next start, with a good address, goes out.
        QVERIFY(setTableIp(serverIp));
        boxes->clear();
        whenChooserOpen([](QFileListWidget *chooser) {
            choose(chooser, {"Morning bell"});
            chooser->confirmButton()->click();
        });
        QCOMPARE(start(), 1);
        const auto tasks = notificationsSoFar();
        QCOMPARE(int(tasks.size()), 1);
        QCOMPARE(tasks[0].state, 3);
        const int taskid = count("SELECT taskid FROM task WHERE tasktype=6");
        QCOMPARE(tasks[0].id, taskid);
        QCOMPARE(count("SELECT state FROM task WHERE taskid=" + QByteArray::number(taskid)), 3);
        QCOMPARE(ids("mediaid", "mediaoftask", taskid), QString("1"));
        QCOMPARE(ids("terminalid", "terminaloftask", taskid), QString("1,3"));
    }

    // The take-back of a start whose notification failed deletes the task
    // only while it is still in the state this press wrote, and deletes the
    // task with all its rows or nothing: a task that another actor moved on
    // meanwhile stays whole, and so does one of whose rows one cannot be
    // deleted (no task row without its media or terminals, nor the reverse).
    void takeBackKeepsWholeTasks_data()
    {
        QTest::addColumn<QByteArray>("setup");
        QTest::addColumn<QByteArray>("meanwhile");   // after the chooser made the task
        QTest::addColumn<QString>("left");

        QTest::newRow("state moved on before the take-back")
            << QByteArray() << QByteArray("UPDATE task SET state = 4 WHERE tasktype = 6")
            << QStringLiteral("state 4 media [1] terminals [1,3]");
        QTest::newRow("media rows cannot be deleted")
            << QByteArray("CREATE TRIGGER mediaoftask_kept BEFORE DELETE ON mediaoftask FOR EACH ROW "
                          "SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'kept'")
            << QByteArray() << QStringLiteral("state 3 media [1] terminals [1,3]");
        QTest::newRow("terminal rows cannot be deleted")
            << QByteArray("CREATE TRIGGER terminaloftask_kept BEFORE DELETE ON terminaloftask FOR EACH ROW "
                          "SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'kept'")
            << QByteArray() << QStringLiteral("state 3 media [1] terminals [1,3]");
        QTest::newRow("nothing in the way")
            << QByteArray() << QByteArray() << QStringLiteral("no task");
    }
    void takeBackKeepsWholeTasks()
    {
        QFETCH(QByteArray, setup);
        QFETCH(QByteArray, meanwhile);
        QFETCH(QString, left);
        if (!setup.isEmpty())
            QVERIFY2(db.exec(setup), qPrintable(db.error()));
        QVERIFY(setTableIp("255.255.255.255"));   // a sending that fails
        selectSample();
        whenChooserOpen([this, meanwhile](QFileListWidget *chooser) {
            choose(chooser, {"Morning bell"});
            chooser->confirmButton()->click();
            if (!meanwhile.isEmpty())
                QVERIFY2(db.exec(meanwhile), qPrintable(db.error()));
        });
        QCOMPARE(start(), 0);
        QVERIFY(chooserSeen);
        QVERIFY(boxes->count() >= 1);
        QCOMPARE(boxes->texts().last(), QString("Start task error!"));
        for (const RecordedBox &box : boxes->boxes)
            QCOMPARE(box.icon, int(QMessageBox::Critical));
        const QVariant taskid = db.scalar("SELECT taskid FROM task WHERE tasktype=6");
        const QString outcome = !taskid.isValid()
            ? QStringLiteral("no task")
            : QStringLiteral("state %1 media [%2] terminals [%3]")
                  .arg(count("SELECT state FROM task WHERE tasktype=6"))
                  .arg(ids("mediaid", "mediaoftask", taskid.toInt()),
                       ids("terminalid", "terminaloftask", taskid.toInt()));
        QCOMPARE(outcome, left);
        // No row of a task that is gone stays behind, and the sample's
        // task keeps its own.
        QCOMPARE(count("SELECT COUNT(*) FROM mediaoftask WHERE taskid NOT IN (SELECT taskid FROM task)"), 0);
        QCOMPARE(count("SELECT COUNT(*) FROM terminaloftask WHERE taskid NOT IN (SELECT taskid FROM task)"), 0);
        QCOMPARE(count("SELECT COUNT(*) FROM task WHERE taskid = 1"), 1);
        QCOMPARE(int(notificationsSoFar().size()), 0);
    }

    // The notification cannot be sent and the take-back of the task fails
    // (the link lost at its first delete, its answer with it): the task is
    // noted as a start whose COMMIT went unanswered, and once the console
    // has a session again it goes whole (its id is this console's own).
    void takeBackFails()
    {
        DbProxy proxy(db.host(), db.port());
        QVERIFY(proxy.start());
        QVERIFY(db.connectConsole(proxy.port(), "readtimeout=3\nwritetimeout=3\n"));
        proxy.setPlan({{DbProxy::Relayed, 0}}, DbProxy::WatchOpen, "DELETE FROM terminaloftask",
                      DbProxy::AfterItsRun);
        QVERIFY(setTableIp("255.255.255.255"));   // a sending that fails
        selectSample();
        whenChooserOpen([](QFileListWidget *chooser) {
            choose(chooser, {"Morning bell"});
            chooser->confirmButton()->click();
        });
        QCOMPARE(start(), 0);
        QVERIFY(chooserSeen);
        QCOMPARE(boxes->texts().last(), QString("Start task error!"));
        proxy.setMode(DbProxy::Relay);
        QTRY_COMPARE_WITH_TIMEOUT(count("SELECT COUNT(*) FROM task WHERE tasktype=6") + count("SELECT COUNT(*) FROM "
                                  "mediaoftask WHERE taskid<>1") + count("SELECT COUNT(*) FROM terminaloftask WHERE taskid<>1"),
                                  0, 60000);
        QCOMPARE(int(notificationsSoFar().size()), 0);
        QCOMPARE(count("SELECT COUNT(*) FROM task WHERE taskid = 1"), 1);
        g_global.db.closeDB();
        QVERIFY(db.connectConsole());
    }

    // The task insert fails: the database layer's message, the chooser
    // closes, "error when create task!", nothing written or sent.
    void taskInsertFails()
    {
        QVERIFY(db.exec("ALTER TABLE task CHANGE taskname name_gone VARCHAR(64)"));
        selectSample();
        whenChooserOpen([](QFileListWidget *chooser) {
            choose(chooser, {"Morning bell"});
            chooser->confirmButton()->click();
            QVERIFY(!chooser->isVisible());
        });
        QCOMPARE(start(), 1);
        QVERIFY(boxes->count() >= 2);
        QCOMPARE(boxes->texts().last(), QString("error when create task!"));
        QCOMPARE(boxes->boxes.last().icon, int(QMessageBox::Critical));
        QCOMPARE(count("SELECT COUNT(*) FROM task"), 1);
        QCOMPARE(count("SELECT COUNT(*) FROM mediaoftask"), 0);
        QCOMPARE(int(notificationsSoFar().size()), 0);
    }

    // What a press left: the new task with its media and terminal rows, and
    // the notifications the server received.
    QString leftBehind(int result)
    {
        const QVariant taskid = db.scalar("SELECT MAX(taskid) FROM task WHERE tasktype=6");
        QStringList sent;
        for (const serverpeer::Task &t : notificationsSoFar())
            sent << QString::fromStdString(t.text);
        QString boxTexts = boxes->texts().join(", ");
        if (boxes->count() >= 2)   // the database's own boxes, then the page's
            boxTexts.replace(boxes->texts().mid(0, boxes->count() - 1).join(", "), "..");
        return QStringLiteral("press %1 [%2] %3 sent [%4]")
            .arg(result)
            .arg(boxTexts,
                 !taskid.isValid() ? QStringLiteral("no task")
                                   : QStringLiteral("state %1 media [%2] terminals [%3]")
                                         .arg(count("SELECT state FROM task WHERE taskid=" + taskid.toByteArray()))
                                         .arg(ids("mediaid", "mediaoftask", taskid.toInt()),
                                              ids("terminalid", "terminaloftask", taskid.toInt())),
                 sent.join(", "));
    }

    // A row of the start cannot be written (a table gone, the link lost
    // once its statement has run on the server, another client's lock,
    // which the console waits for at most its lock wait): the database's own
    // box, then the page's message; no task, media or terminal row of the
    // press stays, and the server is told nothing. A COMMIT whose answer was
    // lost leaves the task whole but untold, and the next press takes it
    // back. The next press with the database well starts.
    void startRowFails_data()
    {
        QTest::addColumn<QByteArray>("setup");      // run before the press, undone after
        QTest::addColumn<QByteArray>("text");       // the statement the link is lost at
        QTest::addColumn<int>("at");                // DbProxy::SeverAt
        QTest::addColumn<QByteArray>("lock");       // another client's lock
        QTest::addColumn<QString>("left");

        const QString none = QStringLiteral("press 0 [.., Start task error!] no task sent []");
        QTest::newRow("terminaloftask gone") << QByteArray("RENAME TABLE terminaloftask TO tot_gone") << QByteArray()
                                             << 0 << QByteArray() << none;
        QTest::newRow("mediaoftask gone") << QByteArray("RENAME TABLE mediaoftask TO mot_gone") << QByteArray()
                                          << 0 << QByteArray() << none;
        QTest::newRow("task row, link lost after it ran")
            << QByteArray() << QByteArray("INSERT INTO task") << int(DbProxy::AfterItsRun) << QByteArray()
            << QStringLiteral("press 1 [.., error when create task!] no task sent []");
        QTest::newRow("media row, link lost after it ran")
            << QByteArray() << QByteArray("INSERT INTO mediaoftask") << int(DbProxy::AfterItsRun) << QByteArray()
            << none;
        QTest::newRow("terminal row, link lost after it ran")
            << QByteArray() << QByteArray("INSERT INTO terminaloftask") << int(DbProxy::AfterItsRun) << QByteArray()
            << none;
        QTest::newRow("commit, link lost after it ran")
            << QByteArray() << QByteArray("COMMIT") << int(DbProxy::AfterIt) << QByteArray()
            << QStringLiteral("press 0 [.., Start task error!] state 3 media [1] terminals [1,3] sent []");
        QTest::newRow("task locked by another client")
            << QByteArray() << QByteArray() << 0 << QByteArray("LOCK TABLES task WRITE")
            << QStringLiteral("press 1 [.., error when create task!] no task sent []");
        QTest::newRow("mediaoftask locked by another client")
            << QByteArray() << QByteArray() << 0 << QByteArray("LOCK TABLES mediaoftask WRITE") << none;
        QTest::newRow("terminaloftask locked by another client")
            << QByteArray() << QByteArray() << 0 << QByteArray("LOCK TABLES terminaloftask WRITE") << none;
    }
    void startRowFails()
    {
        QFETCH(QByteArray, setup);
        QFETCH(QByteArray, text);
        QFETCH(int, at);
        QFETCH(QByteArray, lock);
        QFETCH(QString, left);

        DbProxy proxy(db.host(), db.port());
        QVERIFY(proxy.start());
        QVERIFY(db.connectConsole(proxy.port(), "readtimeout=3\nwritetimeout=3\n"));
        if (!setup.isEmpty())
            QVERIFY2(db.exec(setup), qPrintable(db.error()));
        MYSQL *other = nullptr;
        if (!lock.isEmpty()) {
            other = db.openConnection();
            QVERIFY2(other, qPrintable(db.error()));
            QVERIFY(QtDbFixture::run(other, lock));
        }
        if (!text.isEmpty())
            proxy.setPlan({{DbProxy::Relayed, 0}}, DbProxy::WatchOpen, text, DbProxy::SeverAt(at));
        selectSample();
        whenChooserOpen([](QFileListWidget *chooser) {
            choose(chooser, {"Morning bell"});
            chooser->confirmButton()->click();
        });
        const int result = start();
        if (other) {
            QtDbFixture::run(other, "UNLOCK TABLES");
            mysql_close(other);
        }
        proxy.setMode(DbProxy::Relay);
        if (setup == "RENAME TABLE terminaloftask TO tot_gone")
            QVERIFY(db.exec("RENAME TABLE tot_gone TO terminaloftask"));
        if (setup == "RENAME TABLE mediaoftask TO mot_gone")
            QVERIFY(db.exec("RENAME TABLE mot_gone TO mediaoftask"));
        QVERIFY(chooserSeen);
        for (const RecordedBox &box : boxes->boxes)
            QCOMPARE(box.icon, int(QMessageBox::Critical));
        QCOMPARE(leftBehind(result), left);

        // Once the console has a session again nothing of that press is
        // left (an unanswered COMMIT is taken back by itself). The next
        // press, with the database well: one task of type 6, whole and told.
        QTRY_VERIFY_WITH_TIMEOUT(g_global.db.isConnected(), 30000);
        QTRY_COMPARE_WITH_TIMEOUT(count("SELECT COUNT(*) FROM task WHERE tasktype=6") + count("SELECT COUNT(*) FROM "
                                  "mediaoftask WHERE taskid<>1") + count("SELECT COUNT(*) FROM terminaloftask WHERE taskid<>1"),
                                  0, 20000);
        boxes->clear();
        whenChooserOpen([](QFileListWidget *chooser) {
            choose(chooser, {"Morning bell"});
            chooser->confirmButton()->click();
        });
        const int next = start();
        const int taskid = count("SELECT MAX(taskid) FROM task WHERE tasktype=6");
        QCOMPARE(leftBehind(next), QStringLiteral("press 1 [] state 3 media [1] terminals [1,3] sent [task?state=3&id=%1]")
                                       .arg(taskid));
        QCOMPARE(count("SELECT COUNT(*) FROM task WHERE tasktype=6"), 1);
        g_global.db.closeDB();
        QVERIFY(db.connectConsole());
    }

    // The media list: no "tts", no untyped media, over-long names cut but
    // the list goes on; a failing query gives an empty chooser.
    void chooserList()
    {
        QVERIFY(db.exec("ALTER TABLE media MODIFY name VARCHAR(400) NULL;"
                        "INSERT INTO media (id,name,filename,typeid) VALUES (5,'" + QByteArray(300, 'y') +
                        "','long.mp3','mp3'),(6,NULL,'noname.mp3','mp3'),(7,'Last','last.wav','wav'),"
                        "(8,'Speech two','x.tts','tts')"));
        {
            QFileListWidget chooser;
            const QStringList names = chooserNames(&chooser);
            QCOMPARE(names.size(), 5);
            QCOMPARE(names.at(0), QString("Morning bell"));
            QVERIFY(names.at(2).startsWith("yyyy") && names.at(2).size() <= 254);
            QCOMPARE(names.mid(3), (QStringList{"", "Last"}));
            QStandardItemModel *model = chooser.table()->fileModel();
            QCOMPARE(static_cast<QTableFileItem *>(model->item(4))->id, 7);
            QCOMPARE(chooser.windowTitle(), QString());
        }
        boxes->clear();
        QVERIFY(db.exec("DROP TABLE IF EXISTS media_gone; RENAME TABLE media TO media_gone"));
        QFileListWidget chooser;
        QCOMPARE(chooser.table()->fileModel()->rowCount(), 0);
        QVERIFY(boxes->count() >= 1);
        boxes->clear();
        QTimer::singleShot(0, &chooser, [&chooser] { chooser.confirmButton()->click(); chooser.reject(); });
        QCOMPARE(chooser.exec(), 0);
        QCOMPARE(boxes->texts(), QStringList{"Please select one file at least!"});
    }

    // StartFB with media that cannot be read: one box of the database, then
    // the page's own word; the chooser is not opened empty, nothing is
    // written or sent.
    void mediaUnreadable()
    {
        QVERIFY(db.exec("DROP TABLE IF EXISTS media_gone; RENAME TABLE media TO media_gone"));
        selectSample();
        whenChooserOpen([](QFileListWidget *) {});
        QCOMPARE(start(), 0);
        QVERIFY(!chooserSeen);
        QCOMPARE(boxes->count(), 2);
        QCOMPARE(boxes->at(0).icon, int(QMessageBox::Critical));
        QCOMPARE(boxes->texts().last(), QString("The media could not be read."));
        QCOMPARE(count("SELECT COUNT(*) FROM task"), 1);
        QCOMPARE(int(notificationsSoFar().size()), 0);
    }

    // Select all and cancel all change only the current tab; selections in
    // other tabs stay and count.
    void selectAllAndCancelAll()
    {
        find(2, "Corridor B1")->setSelected(true);
        sel()->tabWidget()->setCurrentIndex(1);
        int result = -1;
        QMetaObject::invokeMethod(page, "slotselectallbtclicked", Qt::DirectConnection, Q_RETURN_ARG(int, result));
        QCOMPARE(result, 1);
        QCOMPARE(list(1)->selectedItems().size(), 2);
        QCOMPARE(list(0)->selectedItems().size(), 0);
        QCOMPARE(list(2)->selectedItems().size(), 1);
        QCOMPARE(sel()->addSelectedToTask(60), 1);
        QCOMPARE(ids("terminalid", "terminaloftask", 60), QString("1,2,3"));

        sel()->tabWidget()->setCurrentIndex(2);
        QMetaObject::invokeMethod(page, "slotcancelallbtclicked", Qt::DirectConnection, Q_RETURN_ARG(int, result));
        QCOMPARE(result, 1);
        QCOMPARE(list(2)->selectedItems().size(), 0);
        QCOMPARE(list(1)->selectedItems().size(), 2);
    }

    // The media table of the management page follows the whole media table.
    void mediaTableRefresh()
    {
        QFileTableView table;
        QCOMPARE(table.fileModel()->rowCount(), 2);
        QStandardItem *kept = table.fileModel()->item(1);
        table.selectionModel()->select(table.fileModel()->index(1, 0), QItemSelectionModel::Select);
        QVERIFY(db.exec("UPDATE media SET name='Bell (new)' WHERE id=1; DELETE FROM media WHERE id=4;"
                        "INSERT INTO media (id,name,filename,typeid) VALUES (9,'Added','a.mp3','mp3')"));
        QCOMPARE(table.refresh(), 1);
        QStringList names;
        for (int r = 0; r < table.fileModel()->rowCount(); ++r)
            names << table.fileModel()->item(r)->text();
        QCOMPARE(names, (QStringList{"Bell (new)", "School song", "Fire drill notice", "Added"}));
        QCOMPARE(table.fileModel()->item(1), kept);
        QVERIFY(table.selectionModel()->isSelected(table.fileModel()->index(1, 0)));
        QVERIFY(table.checkSelection());

        QVERIFY(db.exec("DROP TABLE IF EXISTS media_gone; RENAME TABLE media TO media_gone"));
        QCOMPARE(table.refresh(), 0);
        QCOMPARE(table.fileModel()->rowCount(), 4);
        table.clearSelection();
        boxes->clear();
        QVERIFY(!table.checkSelection());
        QCOMPARE(boxes->texts(), QStringList{"Please select one file at least!"});
        table.clearRows();
        QCOMPARE(table.fileModel()->rowCount(), 0);
    }
};

QTEST_MAIN(TestFileBroadcast)
#include "test_filebroadcast.moc"
