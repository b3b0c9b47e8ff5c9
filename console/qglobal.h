// QGlobal: the console's one process-wide object, g_global. Pages and
// dialogs reach through it the database manager, the server address and the
// volume, "config.ini", the skin table and skin file, the modal message
// boxes, the task-table operations, the shared terminal selector and the
// display-list store. GUI thread only, except the display-list store (see
// displayliststore.h).
#ifndef KORVANE_QGLOBAL_H
#define KORVANE_QGLOBAL_H

#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QRect>
#include <QString>
#include <QVariant>

#include "displayliststore.h"
#include "qdbmanager.h"
#include "qsettingsfile.h"

class QLocalServer;
class QPixmap;
class QTabTerminalInfo;

// One entry of the skin image table: the image's file name and, after
// QGlobal::loadSkinImages, the loaded pixmap (null until then, or when the
// image cannot be loaded).
struct SkinItem {
    QString name;
    QPixmap *pixmap = nullptr;
};

constexpr int SKIN_ITEM_COUNT = 43;

// Task type of the emergency task and the state that starts a task.
constexpr int TASKTYPE_TEMPTASK = 6;
constexpr int TASKTYPE_EMGTASK = 7;
constexpr int TASKSTATE_START = 3;

class QGlobal : public QObject
{
    Q_OBJECT

public:
    QGlobal();
    ~QGlobal() override;

    // Start-up: skin paths and names, server address and volume from
    // "config.ini", empty display-list store.
    void init();

    QString configFile() const;
    SkinItem *skinItem(int index);
    DisplayListStore *displayListStore();

    // Reads group/key of `file` (the default when the key is missing), after
    // the writes handed in before (waited for a few seconds at most). For
    // the start-up and tests: it reads the file on the calling thread.
    void readSetting(const QString &group, const QString &key, QVariant &value,
                     const QString &file, const QVariant &defaultValue);
    // Hands `value` in for group/key of `file` and returns at once, without
    // a call on the file: the settings thread (QSettingsFile) makes the
    // file, as it is by then, hold every value the console handed in for
    // it, with the file's other keys kept. A write the file cannot take is
    // told to the operator once (a Warning naming the file) and tried
    // again, with every value, at the next write to that file.
    void writeSetting(const QString &group, const QString &key, const QVariant &value,
                      const QString &file);
    // Waits at most `timeoutMs` until every value handed in has been tried
    // on its file (a failure is told before it returns); true when nothing
    // is left. For whatever reads the file itself next (the terminal
    // core's start-up, tests).
    bool flushSettings(int timeoutMs = 10000);
    // The console's end: waits at most `timeoutMs` for the values handed
    // in, then names each one its file did not take (a hung or failing
    // file) on the standard error and in the log; returns those lines.
    QStringList finishSettings(int timeoutMs);
    // True when the settings thread's last look found (or made) `file`
    // holding every value handed in for it, and none is waiting.
    bool settingsCurrent(const QString &file) const;
    // True when group/key was handed in for `file` or found in it.
    bool holdsSetting(const QString &group, const QString &key, const QString &file) const;
    void readSkinSetting(const QString &group, const QString &key, QVariant &value,
                         const QString &file);
    bool getSkinRect(const QString &group, const QString &key, QRect &rect);

    // Modal box with one "confirm" button, title "promptinfo". `icon` is a
    // QMessageBox::Icon (Warning or Critical); `text` is already translated.
    // While db has a transaction open (its row locks held), the box is not
    // shown but held, and shown, in order, once the transaction has ended.
    void messageBox(const QString &text, int icon);
    // As messageBox with a second "cancel" button: 0 for confirm, 1 for
    // cancel, close or Escape; inside a transaction it is not asked (1).
    int questionBox(const QString &text, int icon);
    // True while messageBox or questionBox waits for the operator (its own
    // event loop runs the timers meanwhile, inside the step that showed it).
    bool boxShowing() const { return boxDepth > 0; }

    // Database parameters of the next connection: host = `host`, user,
    // password, port and time-outs from the database account file
    // (dbAccountPath; user and password as written after the first "=" of
    // their line, without blanks and tabs at the ends), database
    // databaseName. False, after a Critical box that names the missing file
    // or key (or the over-long value), when the account cannot be read; the
    // parameters are then unchanged.
    bool setDBHost(const char *host);

    // Inserts a task row of `tasktype` in state 3. When `taskid` is given,
    // it receives the id of this insert (never the table's highest id,
    // which another console may have written meanwhile).
    bool createTask(int tasktype, int *taskid = nullptr);
    bool setTaskState(int state, int taskid);
    // Compare and set: the task's state becomes `state` only when it is
    // `expected` at that moment. True when this call changed the row; false
    // when the task is in another state (nothing written) or after a
    // database failure (the database layer has said why).
    // `failed`, when given, tells a database failure from a task found in
    // another state.
    bool changeTaskState(int taskid, int expected, int state, bool *failed = nullptr);
    // The emergency task's id. False either when there is none (the read
    // succeeded and found no row) or when it could not be read (a database
    // failure, which the database layer has said, or a row without an id);
    // `failed` tells which.
    bool getEmgTaskId(int *taskid, bool *failed = nullptr);
    bool getMaxTaskId(int *taskid);

    // Taking back a start whose notification could not be sent, so that the
    // database is as the start found it and the operator can press again.
    // Each is false after a database failure (the database layer has said
    // why); takeBackStart and deleteTask have then changed nothing known,
    // and note the start (as an unanswered COMMIT, below) so that it is
    // settled with the next session rather than left unannounced.
    //   getTaskState: the task's state before the start (false for no row
    //     or a NULL state).
    //   removeTaskTerminals: one terminaloftask row of the task per id in
    //     `terminalIds` (one row each, so rows of earlier starts for the same
    //     terminal stay).
    //   takeBackStart: right after this console's own answered COMMIT, in
    //     one transaction, the state from 3 back to `previousState` and the
    //     rows of `terminalIds` as above; false without a change when the
    //     task is no longer in state 3 (someone else has moved it on since).
    //     A start that found the task in state 3 already (`previousState`
    //     3: one that the broadcast server did not run) takes back its rows
    //     only, and leaves the state.
    //   deleteTask: in one transaction, a task that the start itself
    //     created, with its media and terminal rows, only while the task is
    //     still in `state`; false without a change when it is not (someone
    //     else has moved it on or removed it). The task goes whole or not at
    //     all.
    bool getTaskState(int taskid, int *state);
    // The task's state read with its row locked until the transaction ends
    // (SELECT ... FOR UPDATE): true with the state; false for no row (with
    // *failed false) or a failed read (*failed true; the database layer has
    // said why).
    bool lockTaskState(int taskid, int *state, bool *failed);
    bool removeTaskTerminals(int taskid, const QList<int> &terminalIds);
    bool takeBackStart(int taskid, int previousState, const QList<int> &terminalIds);
    bool deleteTask(int taskid, int state);

    // A start writes its rows (the task's state or new task, its media and
    // terminal rows) in one transaction, begun with db.begin() and ended by
    // commitStart, so rows that cannot all be written leave nothing behind
    // and a statement whose answer was lost is undone on the server with
    // its session (or by the server itself once the session sits idle in
    // the transaction for one read time-out: no console holds another's
    // start). Only the COMMIT itself can land unanswered: commitStart then
    // notes what the start wrote (so does a take-back that fails), and
    // settleStarts (run when a new session is taken up, and by each start
    // before its own writes) settles it while the task is in state 3:
    //   - a new task (`newTask`: the id of this console's own insert, which
    //     nobody else's start can be in) goes whole, in one transaction;
    //   - the shared emergency task is never reset: another console may
    //     have started it since. With its row locked, the broadcast server's
    //     own task list is asked for (servertasks_check): a task the server
    //     lists runs already (this start's or another console's, announced
    //     by it) and nothing is sent; one a whole list leaves out is
    //     announced (task?state=3, to the address read then); either way
    //     the operator is told the emergency runs. No answer from the
    //     server leaves the start noted. So each start is ordered once.
    // A task found in another state is left alone. commitStart is false
    // when the start is not known to be written; settleStarts is false
    // while a noted start could not be settled (the database layer has said
    // why, the target could not be read, or the server's list did not
    // come), true when none is left. A start of task `except` (the
    // emergency press, which settles its own task by the same rule) is left
    // noted; forgetStart drops it once the press has settled it.
    struct StartRows {
        int taskid;
        bool newTask;
        int previousState;
        QList<int> terminalIds;
    };
    bool commitStart(const StartRows &start);
    // Orders the starts and settlings of one shared task among consoles: a
    // named lock of the database server ("korvane-start-<database>-<task>")
    // taken right after the task's row is locked, and let go once the
    // notification has gone or the start gives up, before the page's box
    // (release() first, then rollback, then the box). The row lock ends with
    // the COMMIT; this one outlasts it until the notification, so a console
    // that finds the task started looks at the broadcast server's list only
    // once the start that holds the lock has told the server: each start is
    // ordered once. Past the row lock a live holder keeps it only from its
    // COMMIT to its send; one not had within kStartLockWaitSeconds (its
    // holder gone silent there, whose session the server may keep for
    // hours) is gone on without, with a log line.
    static constexpr unsigned int kStartLockWaitSeconds = 2;
    class StartLock
    {
    public:
        StartLock(QDBManager &db, int taskid) : m_db(db), m_taskid(taskid) {}
        ~StartLock() { release(); }
        StartLock(const StartLock &) = delete;
        StartLock &operator=(const StartLock &) = delete;
        // False after a database failure (the database layer has said why).
        bool take();
        void release();

    private:
        QByteArray name() const;
        QDBManager &m_db;
        int m_taskid;
        bool m_held = false;
    };
    // `announced`, when given, says that the emergency task was found
    // started and announced (the operator has been told it runs).
    bool settleStarts(bool *announced = nullptr, int except = -1);
    void forgetStart(int taskid);
    // Settles noted starts as soon as a new session is taken up (from the
    // event loop, as a timed refresh: one box for an outage), so another
    // console does not find the task started by nobody meanwhile.
    void settleStartsSoon();

    void initSkinNames();
    void loadSkinImages();
    void createTabTerminalInfo();

    // Single-instance guard of this user: a lock file held for the
    // process's life (instanceServerName() with ".lock") decides, so that
    // of consoles started at the same moment only one runs; beside it a
    // local server named "QZ-korvane" and the user id, which takes and
    // closes each later console's probe. A server there that belongs to
    // another user does not count. Calling it again first lets go of what
    // an earlier call took.
    bool checkSingleInstance();
    // Full path of the guard's local server, the same for every console of
    // the user on this machine whatever the session's environment
    // (XDG_RUNTIME_DIR, TMPDIR, HOME play no part): in the user's own 0700
    // folder "/tmp/korvane-<uid>". When another user (or a link or a file)
    // holds that name, after a warning: in the 0700 folder
    // ".korvane-guard-<host name>" of the user's home as the password
    // database names it; failing that too, in "/tmp" itself. Tests only:
    // on the offscreen platform, an absolute KORVANE_GUARD_DIR stands in
    // for "/tmp" (and its "home" folder for the home).
    static QString instanceServerName();

    // Test seam for the boxes: when set, messageBox and questionBox call it
    // instead of showing a box. `question` tells which of the two it is;
    // the hook's result is questionBox's result (ignored for messageBox).
    typedef int (*BoxHook)(bool question, int icon, const QString &title,
                           const QString &text);
    static BoxHook boxHook;

    // Unattended runs (the program's own tests): true only when the
    // environment has KORVANE_DISMISS_DIALOGS=1 and the application runs on
    // the offscreen platform, where no one could answer a dialog. Then
    // every box writes its text to standard error and is taken as
    // confirmed (a question as cancelled), and the login is cancelled as
    // soon as it opens. On a real display the variable does nothing.
    static bool dismissDialogs();

    // Name of the database the console opens. Built in as "audioserver";
    // tests point it at a private database of their own.
    static QByteArray databaseName;

    QDBManager db;
    QTabTerminalInfo *tabTerminalInfo;
    char serverIp[16];
    int volume;
    QLocalServer *localServer;
    // Descriptor of the guard's locked file (-1: none), held until the
    // process ends; never inherited by programs the console starts.
    int instanceLock;
    SkinItem skinTable[SKIN_ITEM_COUNT];
    QString skinDir;
    QString skinIniPath;
    QString configPath;
    // The database account file (user, password, port), kept apart from
    // "config.ini" and readable by its owner only: "database.ini" in the
    // working directory.
    QString dbAccountPath;
    DisplayListStore store;

    // Sets serverIp to the first 15 bytes of `text` (every writer of the
    // server address goes through here).
    void setServerIp(const QByteArray &text);

private:
    QList<StartRows> unsettledStarts;   // COMMITs whose answer was lost
    bool settleWaitedOnServer = false;   // the last settling found the server silent
    int settleBackoff = 1;               // the wait after a silent try: list refresh periods times half this
    bool settleStart(const StartRows &start, bool *announced);
    // Notes a start that may be written and neither announced nor taken
    // back (once per task).
    void noteStart(const StartRows &start);
    bool removeTask(int taskid, int state, bool *failed);
    // Shows the boxes held while a transaction was open.
    void showHeldBoxes();
    // "config.ini" and the other settings files, written from their own thread.
    QSettingsFile settings;
    void settingsWriteFailed(const QString &path);

    QList<QPair<QString, int>> heldBoxes;
    int boxDepth = 0;   // boxes shown and not yet answered (they nest)
};

// Base of the local server name of the single-instance guard.
extern const char *const QGLOBAL_INSTANCE_NAME;
// The built-in default server address.
extern const char *const QGLOBAL_DEFAULT_SERVER_IP;

extern QGlobal g_global;

// Appends `len` bytes and a separator to "log.txt"; -1 when the file
// cannot be opened, else 1.
int writeLog(const void *data, int len);

#endif
