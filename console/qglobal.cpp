// QGlobal: the console's process-wide state, g_global (see qglobal.h).
//
// Files in the working directory:
//   "config.ini"   the console's settings, group "config": "ipaddr" (server
//                  address), "volume" (0-100, default 80), "sourceid" and
//                  "port" (written for the terminal core), "debug" (read by
//                  the core only). Read at start; written from the settings
//                  thread (QSettingsFile, qsettingsfile.h), which makes the
//                  file as it is at each write hold every value the console
//                  handed in, so the window's thread makes no call on it
//                  after the start. A write that fails is said once and
//                  tried again at the next write; a file that cannot be
//                  read is said at start and never overwritten.
//   "database.ini" the database account, kept apart from "config.ini" and
//                  meant to be readable by its owner only (mode 0600); the
//                  console only reads it, at every login attempt. Group
//                  "database": "user" and "password" (both required: a
//                  missing file or key is named to the operator, never
//                  replaced by a built-in account; at most 255 bytes each),
//                  "port" (default 3306), "connecttimeout", "readtimeout"
//                  and "writetimeout" (seconds, defaults 5, 10 and 10).
//                  Read as plain lines, not through QSettings: the user and
//                  password are what follows the first "=" of their line,
//                  without the blanks and tabs at its ends, so any
//                  punctuation in a password stays as written (see
//                  readAccountValues).
//                  Its values never reach a log; a file that others may
//                  read or write is reported (by name only) at each use.
//
// Threads: everything here runs on the GUI thread, except `store`, which
// the terminal core's UDP thread writes under store.mutex.
#include "displayinfo.h"
#include "servertasks.h"
#include "qdbmanager.h"
#include "qglobal.h"

#include <QScopeGuard>

#include <QApplication>
#include <QDateTime>
#include <QGuiApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QStyle>
#include <QTabWidget>
#include <QTimer>

#include "qtabterminalinfo.h"
#include "core/webhandle.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <utility>
#include <initializer_list>

const char *const QGLOBAL_INSTANCE_NAME = "QZ-korvane";
// One built-in server address for the console and its core.
const char *const QGLOBAL_DEFAULT_SERVER_IP = CONFIGMGR_DEFAULT_SERVERIP;

QGlobal::BoxHook QGlobal::boxHook = nullptr;
QByteArray QGlobal::databaseName("audioserver");

QGlobal g_global;

namespace {

// File names of the skin images, by skin table index.
const char *const kSkinNames[SKIN_ITEM_COUNT] = {
    "background.png",
    "mainicon.png", "mainiconpd.png",
    "sysicon.png", "sysiconpd.png",
    "fileicon.png", "fileiconpd.png",
    "terminalmgr.png", "terminalmgrpd.png",
    "adjusticon.png", "adjusticonpd.png",
    "seekcall.png", "filebroadcast.png", "speech.png", "emgbroadcast.png",
    "tasklist.png", "systeminfo.png", "systemset.png", "timesetting.png",
    "filesetting.png", "termsetting.png",
    "startcallbt.png", "startcallbtpd.png",
    "stopcallbt.png", "stopcallbtpd.png",
    "stoptaskbt.png", "stoptaskbtpd.png",
    "filedelbt.png", "filedelbtpd.png",
    "termdelbt.png", "termdelbtpd.png",
    "rebootbt.png", "rebootbtpd.png",
    "settimebt.png", "settimebtpd.png",
    "selectallbt.png", "selectallbtpd.png",
    "cancelallbt.png", "cancelallbtpd.png",
    "netoff.png", "deviceoff.png", "taskon.png", "taskoff.png",
};

const int kDefaultDbPort = 3306;

// The statement text in a zero-filled 255-byte buffer.
struct StatementText {
    char data[255];
    unsigned long length() const { return static_cast<unsigned long>(std::strlen(data)); }
};

// Runs `statement`, which has one integer parameter and whose first row holds
// one integer: true with that value in *out; false for no row, a NULL value
// or a database error (the database layer has said which). `failed`, when
// given, tells a value that could not be read (a database error, a fetch
// that failed, a NULL value) from no row at all.
bool selectInt(QDBManager &db, const char *statement, int param, int *out, bool *failed = nullptr)
{
    StatementText sql = {};
    std::snprintf(sql.data, sizeof sql.data, "%s", statement);
    MYSQL_BIND params[1];
    QDBManager::bindInt(params[0], &param);
    int value = 0;
    my_bool isNull = 0;
    MYSQL_BIND result[1];
    QDBManager::bindInt(result[0], &value, &isNull);

    const bool ran = db.prepare(sql.data, sql.length(), params, 1) && db.execute()
        && db.bindResult(result, 1);
    const bool any = ran && db.numRows() > 0;
    const bool row = any && db.fetch();
    const bool ok = row && !isNull;
    if (ok)
        *out = value;
    if (failed)
        *failed = !ran || (any && !row) || (row && isNull);
    db.closeStmt();
    return ok;
}

// Runs `statement`, whose parameters are the integers `values`, and gives the
// number of rows it changed in *changed. False after a database failure (the
// database layer has said which).
bool changeRows(QDBManager &db, const char *statement, std::initializer_list<int> values,
                int *changed)
{
    StatementText sql = {};
    std::snprintf(sql.data, sizeof sql.data, "%s", statement);
    int ints[4] = {};
    MYSQL_BIND params[4];
    int count = 0;
    for (int value : values) {
        if (count == 4)
            break;
        ints[count] = value;
        QDBManager::bindInt(params[count], &ints[count]);
        ++count;
    }
    const bool ok = db.prepare(sql.data, sql.length(), params, count) && db.execute();
    *changed = ok ? db.affectedRows() : 0;
    db.closeStmt();
    return ok;
}

} // namespace

QGlobal::QGlobal()
    : tabTerminalInfo(nullptr), volume(0), localServer(nullptr), instanceLock(-1),
      dbAccountPath(QStringLiteral("database.ini"))
{
    std::memset(serverIp, 0, sizeof serverIp);
    connect(&db, &QDBManager::transactionEnded, this, &QGlobal::showHeldBoxes);
    connect(&db, &QDBManager::sessionTakenUp, this, &QGlobal::settleStartsSoon, Qt::QueuedConnection);
    connect(&settings, &QSettingsFile::writeFailed, this, &QGlobal::settingsWriteFailed);
}

QGlobal::~QGlobal()
{
    // The store frees its rows and the database manager closes its
    // connection in their own destructors. Skin pixmaps, the terminal
    // selector and the local server live until the process ends.
}

void QGlobal::init()
{
    store.reset();
    skinDir = QStringLiteral(":/image");
    skinIniPath = skinDir + QStringLiteral("/skin.ini");
    configPath = QStringLiteral("config.ini");
    dbAccountPath = QStringLiteral("database.ini");
    initSkinNames();
    // The settings are read afresh below; writes handed in before are
    // finished first (a hung file is waited for a few seconds at most).
    settings.forget(QSettingsFile::readWaitMs);

    // The stored address as written, not put into its standard form here:
    // until a login it only fills the login's address field, and the login
    // stores the standard form whenever that differs from this text, so a
    // stored "127.000.000.001" is rewritten as "127.0.0.1" at the next login.
    QVariant value;
    const bool readable = settings.read(QStringLiteral("config"), QStringLiteral("ipaddr"), value,
                                        configPath, QString::fromLatin1(QGLOBAL_DEFAULT_SERVER_IP));
    setServerIp(value.toString().toUtf8());

    readSetting(QStringLiteral("config"), QStringLiteral("volume"), value, configPath, 80);
    volume = value.toInt();   // no number: 0

    if (!readable)
        messageBox(tr("The settings file \"%1\" cannot be read. The console starts with its "
                      "built-in settings.")
                       .arg(QDir::toNativeSeparators(QSettingsFile::pathOf(configPath))),
                   QMessageBox::Warning);
}

void QGlobal::setServerIp(const QByteArray &text)
{
    std::memset(serverIp, 0, sizeof serverIp);
    std::memcpy(serverIp, text.constData(),
                qMin<size_t>(static_cast<size_t>(text.size()), sizeof serverIp - 1));
}

QString QGlobal::configFile() const
{
    return configPath;
}

SkinItem *QGlobal::skinItem(int index)
{
    if (index < 0 || index >= SKIN_ITEM_COUNT)
        return nullptr;
    return &skinTable[index];
}

DisplayListStore *QGlobal::displayListStore()
{
    return &store;
}

void QGlobal::readSetting(const QString &group, const QString &key, QVariant &value,
                          const QString &file, const QVariant &defaultValue)
{
    settings.read(group, key, value, file, defaultValue);
}

void QGlobal::writeSetting(const QString &group, const QString &key, const QVariant &value,
                           const QString &file)
{
    settings.write(group, key, value, file);
}

bool QGlobal::flushSettings(int timeoutMs)
{
    return settings.flush(timeoutMs);
}

QStringList QGlobal::finishSettings(int timeoutMs)
{
    return settings.finish(timeoutMs);
}

bool QGlobal::settingsCurrent(const QString &file) const
{
    return settings.current(file);
}

bool QGlobal::holdsSetting(const QString &group, const QString &key, const QString &file) const
{
    return settings.holds(group, key, file);
}

void QGlobal::settingsWriteFailed(const QString &path)
{
    // Once per run of failures of the file (QSettingsFile); the console goes
    // on with the values and the next write tries again.
    messageBox(tr("The settings file \"%1\" cannot be written. The console uses the new "
                  "settings until it is closed and tries to store them again at its next write.")
                   .arg(QDir::toNativeSeparators(path)),
               QMessageBox::Warning);
}

void QGlobal::readSkinSetting(const QString &group, const QString &key, QVariant &value,
                              const QString &file)
{
    readSetting(group, key, value, file, QString());
}

bool QGlobal::getSkinRect(const QString &group, const QString &key, QRect &rect)
{
    QVariant value;
    readSkinSetting(group, key, value, skinIniPath);
    const QString text = value.toString();

    int comma = text.indexOf(QLatin1Char(','));
    if (comma < 0)
        return false;
    const int x = text.left(comma).toInt();
    int start = comma + 1;

    comma = text.indexOf(QLatin1Char(','), start);
    if (comma < 0)
        return false;
    const int y = text.mid(start, comma - start).toInt();
    start = comma + 1;

    comma = text.indexOf(QLatin1Char(','), start);
    if (comma < 0)
        return false;
    const int w = text.mid(start, comma - start).toInt();
    const int h = text.mid(comma + 1).toInt();

    rect = QRect(x, y, w, h);
    return true;
}

bool QGlobal::dismissDialogs()
{
    static const bool set = qEnvironmentVariableIntValue("KORVANE_DISMISS_DIALOGS") == 1;
    return set && QGuiApplication::platformName() == QLatin1String("offscreen");
}

// A box that nobody can see: its text goes to standard error instead.
static void writeDismissedBox(const QString &text)
{
    std::fprintf(stderr, "korvane: box dismissed: %s\n", text.toUtf8().constData());
    std::fflush(stderr);
}

void QGlobal::messageBox(const QString &text, int icon)
{
    // An open transaction holds row locks that the server and the other
    // consoles wait for: the box waits until it has ended.
    if (db.inTransaction()) {
        heldBoxes.append(qMakePair(text, icon));
        return;
    }
    ++boxDepth;
    const auto shown = qScopeGuard([this] { --boxDepth; });
    if (boxHook) {
        boxHook(false, icon, tr("promptinfo"), text);
        return;
    }
    if (dismissDialogs()) {
        writeDismissedBox(text);
        return;
    }
    QMessageBox box;
    box.setStyle(QApplication::style());
    box.setIcon(static_cast<QMessageBox::Icon>(icon));
    box.setWindowTitle(tr("promptinfo"));
    box.setText(text);
    box.addButton(tr("confirm"), QMessageBox::AcceptRole);
    box.exec();
}

void QGlobal::showHeldBoxes()
{
    // Taken first: a box's own event loop may lead to more.
    const QList<QPair<QString, int>> boxes = std::exchange(heldBoxes, {});
    for (const auto &box : boxes)
        messageBox(box.first, box.second);
}

int QGlobal::questionBox(const QString &text, int icon)
{
    // Nothing waits for an answer while a transaction holds its locks; no
    // question belongs inside one.
    if (db.inTransaction()) {
        qWarning("QGlobal: a question inside a database transaction is taken as cancelled: %s",
                 qPrintable(text));
        return 1;
    }
    ++boxDepth;
    const auto shown = qScopeGuard([this] { --boxDepth; });
    if (boxHook)
        return boxHook(true, icon, tr("promptinfo"), text) == 0 ? 0 : 1;
    if (dismissDialogs()) {
        writeDismissedBox(text);
        return 1;   // as if cancelled
    }
    QMessageBox box;
    box.setStyle(QApplication::style());
    box.setIcon(static_cast<QMessageBox::Icon>(icon));
    box.setWindowTitle(tr("promptinfo"));
    box.setText(text);
    QPushButton *confirm = box.addButton(tr("confirm"), QMessageBox::AcceptRole);
    box.addButton(tr("cancel"), QMessageBox::RejectRole);
    box.exec();
    return box.clickedButton() == confirm ? 0 : 1;
}

// The keys of the account file's [database] group.
enum AccountKey { AccountUser, AccountPassword, AccountPort, AccountConnectTimeout,
                  AccountReadTimeout, AccountWriteTimeout, AccountKeyCount };
static const char *const kAccountKeys[AccountKeyCount] = {
    "user", "password", "port", "connecttimeout", "readtimeout", "writetimeout",
};

// The values of the account file's [database] group, each exactly as
// written after the first "=" of its line; wiped when it goes.
struct AccountValues {
    QByteArray value[AccountKeyCount];
    bool present[AccountKeyCount] = {};
    ~AccountValues()
    {
        for (QByteArray &v : value)
            v.fill(0);
    }
};

// Blanks and tabs at both ends of `text` cut off (and nothing else: a
// value's inner blanks and other characters stay).
static QByteArrayView withoutEdgeBlanks(QByteArrayView text)
{
    while (!text.isEmpty() && (text.front() == ' ' || text.front() == '\t'))
        text = text.sliced(1);
    while (!text.isEmpty() && (text.back() == ' ' || text.back() == '\t'))
        text.chop(1);
    return text;
}

// Reads the account file's bytes line by line (LF or CRLF; a UTF-8 byte
// order mark at the start is skipped). "[name]" starts a group; in every
// [database] group, a line "key=value" whose key, without the blanks around
// it, is one of kAccountKeys gives that key the rest of the line after the
// first "=" without the blanks and tabs at its two ends, as INI files are
// written ("password = secret"); everything between stays as the operator
// wrote it: no quoting, escapes or comments. A repeated key: the last one
// counts (with a warning naming the key). Other lines, groups and keys are
// left alone, so ";" and "#" lines are comments.
static void readAccountValues(const QByteArray &data, const QString &path, AccountValues *out)
{
    QByteArrayView rest(data);
    if (rest.startsWith("\xef\xbb\xbf"))
        rest = rest.sliced(3);
    bool inGroup = false;
    while (!rest.isEmpty()) {
        qsizetype end = rest.indexOf('\n');
        QByteArrayView line = end < 0 ? rest : rest.first(end);
        rest = end < 0 ? QByteArrayView() : rest.sliced(end + 1);
        if (line.endsWith('\r'))
            line.chop(1);
        const QByteArrayView bare = line.trimmed();
        if (bare.startsWith('[')) {
            const qsizetype close = bare.indexOf(']');
            inGroup = close > 0 && bare.sliced(1, close - 1).trimmed() == "database";
            continue;
        }
        const qsizetype equals = line.indexOf('=');
        if (!inGroup || equals < 0)
            continue;
        const QByteArrayView key = line.first(equals).trimmed();
        for (int k = 0; k < AccountKeyCount; ++k) {
            if (key != kAccountKeys[k])
                continue;
            if (out->present[k])
                qWarning("QGlobal: %s: \"%s\" is given more than once; the last one counts",
                         qPrintable(path), kAccountKeys[k]);
            out->value[k].fill(0);
            out->value[k] = withoutEdgeBlanks(line.sliced(equals + 1)).toByteArray();
            out->present[k] = true;
        }
    }
}

// A whole number from the account file: blanks around it, a ";" comment
// after it and double quotes around it are allowed. False when there is no
// number.
static bool accountNumber(const QByteArray &text, unsigned int *number)
{
    QByteArrayView digits(text);
    const qsizetype comment = digits.indexOf(';');
    if (comment >= 0)
        digits = digits.first(comment);
    digits = digits.trimmed();
    if (digits.size() >= 2 && digits.startsWith('"') && digits.endsWith('"'))
        digits = digits.sliced(1, digits.size() - 2).trimmed();
    bool ok = false;
    *number = digits.toUInt(&ok, 10);
    return ok;
}

// A whole number of seconds from the account file, or `fallback` (with a
// warning) when the key holds none.
static unsigned int readSeconds(const AccountValues &values, const QString &path, AccountKey key,
                                unsigned int fallback)
{
    if (!values.present[key])
        return fallback;
    unsigned int seconds = 0;
    if (!accountNumber(values.value[key], &seconds) || seconds == 0 || seconds > 3600) {
        qWarning("QGlobal: %s: \"%s\" is no time-out in seconds; using %u", qPrintable(path),
                 kAccountKeys[key], fallback);
        return fallback;
    }
    return seconds;
}

bool QGlobal::setDBHost(const char *host)
{
    QFile account(dbAccountPath);
    if (!account.exists()) {
        messageBox(tr("The database account file \"%1\" is missing.").arg(dbAccountPath),
                   QMessageBox::Critical);
        return false;
    }
    const QFileDevice::Permissions shared = QFileDevice::ReadGroup | QFileDevice::WriteGroup
        | QFileDevice::ReadOther | QFileDevice::WriteOther;
    if (account.permissions() & shared)
        qWarning("QGlobal: %s may be read or written by other users; restrict it to its owner (0600)",
                 qPrintable(dbAccountPath));
    // Unbuffered: the bytes, password and all, are in `data` only.
    if (!account.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        messageBox(tr("The database account file \"%1\" cannot be read.").arg(dbAccountPath),
                   QMessageBox::Critical);
        return false;
    }
    QByteArray data = account.readAll();
    account.close();
    AccountValues values;
    readAccountValues(data, dbAccountPath, &values);
    data.fill(0);

    // No built-in account: each key must be there (an empty password is
    // allowed when it is written down as such).
    for (AccountKey key : {AccountUser, AccountPassword}) {
        if (!values.present[key]) {
            messageBox(tr("The database account file \"%1\" has no \"%2\" in its [database] group.")
                           .arg(dbAccountPath, QLatin1String(kAccountKeys[key])),
                       QMessageBox::Critical);
            return false;
        }
    }
    const QByteArray &userName = values.value[AccountUser];
    const QByteArray &password = values.value[AccountPassword];
    if (userName.size() >= QDBManager::kAccountText || password.size() >= QDBManager::kAccountText) {
        messageBox(tr("The database user or password in \"%1\" is longer than %2 bytes.")
                       .arg(dbAccountPath)
                       .arg(QDBManager::kAccountText - 1),
                   QMessageBox::Critical);
        return false;
    }
    unsigned int port = kDefaultDbPort;
    if (values.present[AccountPort]
        && (!accountNumber(values.value[AccountPort], &port) || port == 0 || port > 65535)) {
        qWarning("QGlobal: %s: \"port\" is no port number; using %d", qPrintable(dbAccountPath),
                 kDefaultDbPort);
        port = kDefaultDbPort;
    }

    db.setParams(host, userName.constData(), password.constData(), databaseName.constData(), port,
                 nullptr, 0);
    db.setTimeouts(readSeconds(values, dbAccountPath, AccountConnectTimeout,
                               QDBManager::kDefaultConnectTimeout),
                   readSeconds(values, dbAccountPath, AccountReadTimeout, QDBManager::kDefaultReadTimeout),
                   readSeconds(values, dbAccountPath, AccountWriteTimeout,
                               QDBManager::kDefaultWriteTimeout));
    return true;
}

bool QGlobal::createTask(int tasktype, int *taskid)
{
    StatementText sql = {};
    std::snprintf(sql.data, sizeof sql.data, "%s",
                  "INSERT INTO task (taskname,timelengthtype,timelength,prepower,datasendmodel,"
                  "state,enddate,tasktype)VALUES(?,?,?,?,?,?,?,?)");

    QDBManager::TextParam taskname, enddate;
    int timelengthtype = 2, timelength = 1, prepower = 0, datasendmodel = 0;
    int state = TASKSTATE_START, type = tasktype;
    MYSQL_BIND params[8];
    QDBManager::bindText(params[0], taskname,
             QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddhhmmss")).toUtf8());
    QDBManager::bindInt(params[1], &timelengthtype);
    QDBManager::bindInt(params[2], &timelength);
    QDBManager::bindInt(params[3], &prepower);
    QDBManager::bindInt(params[4], &datasendmodel);
    QDBManager::bindInt(params[5], &state);
    QDBManager::bindText(params[6], enddate, QByteArrayLiteral("0000-00-00"));
    QDBManager::bindInt(params[7], &type);

    bool ok = db.prepare(sql.data, sql.length(), params, 8) && db.execute()
        && db.affectedRows() == 1;
    if (ok && taskid) {
        // The id of this very insert; another console's later insert cannot
        // change it.
        const unsigned long long id = db.insertId();
        if (id == 0 || id > static_cast<unsigned long long>(INT_MAX))
            ok = false;
        else
            *taskid = static_cast<int>(id);
    }
    db.closeStmt();
    return ok;
}

bool QGlobal::setTaskState(int state, int taskid)
{
    StatementText sql = {};
    std::snprintf(sql.data, sizeof sql.data, "UPDATE task SET state = %d WHERE taskid = ?", state);
    int id = taskid;
    MYSQL_BIND params[1];
    QDBManager::bindInt(params[0], &id);
    const bool ok = db.prepare(sql.data, sql.length(), params, 1) && db.execute()
        && db.affectedRows() == 1;
    db.closeStmt();
    return ok;
}

bool QGlobal::changeTaskState(int taskid, int expected, int state, bool *failed)
{
    int changed = 0;
    const bool ran = changeRows(db, "UPDATE task SET state = ? WHERE taskid = ? AND state = ?",
                                {state, taskid, expected}, &changed);
    if (failed)
        *failed = !ran;
    return ran && changed == 1;
}

bool QGlobal::getEmgTaskId(int *taskid, bool *failed)
{
    if (failed)
        *failed = false;
    if (!taskid) {
        messageBox(tr("taskid cursor is null!"), QMessageBox::Critical);
        if (failed)
            *failed = true;
        return false;
    }
    return selectInt(db, "SELECT taskid FROM task where tasktype = ?", TASKTYPE_EMGTASK, taskid,
                     failed);
}

bool QGlobal::getMaxTaskId(int *taskid)
{
    if (!taskid) {
        messageBox(tr("taskid cursor is null!"), QMessageBox::Critical);
        return false;
    }
    StatementText sql = {};
    std::snprintf(sql.data, sizeof sql.data, "%s", "SELECT MAX(taskid) FROM task");
    int id = 0;
    my_bool isNull = 0;
    MYSQL_BIND result[1];
    QDBManager::bindInt(result[0], &id, &isNull);

    if (!db.prepare(sql.data, sql.length(), nullptr, 0) || !db.execute()
        || !db.bindResult(result, 1)) {
        db.closeStmt();
        return false;
    }
    // MAX over an empty table is one row holding NULL: that is no task too.
    const bool found = db.numRows() > 0 && db.fetch() && !isNull;
    db.closeStmt();
    if (!found) {
        messageBox(tr("No task!"), QMessageBox::Warning);
        return false;
    }
    *taskid = id;
    return true;
}

bool QGlobal::getTaskState(int taskid, int *state)
{
    return selectInt(db, "SELECT state FROM task WHERE taskid = ?", taskid, state);
}

bool QGlobal::lockTaskState(int taskid, int *state, bool *failed)
{
    return selectInt(db, "SELECT state FROM task WHERE taskid = ? FOR UPDATE", taskid, state, failed);
}

bool QGlobal::removeTaskTerminals(int taskid, const QList<int> &terminalIds)
{
    if (terminalIds.isEmpty())
        return true;
    StatementText sql = {};
    std::snprintf(sql.data, sizeof sql.data, "%s",
                  "DELETE FROM terminaloftask WHERE taskid = ? AND terminalid = ? LIMIT 1");
    int id = taskid, terminal = 0;
    MYSQL_BIND params[2];
    QDBManager::bindInt(params[0], &id);
    QDBManager::bindInt(params[1], &terminal);

    bool ok = db.prepare(sql.data, sql.length(), params, 2);
    for (int i = 0; ok && i < terminalIds.size(); ++i) {
        terminal = terminalIds.at(i);
        ok = db.execute();
    }
    db.closeStmt();
    return ok;
}

bool QGlobal::takeBackStart(int taskid, int previousState, const QList<int> &terminalIds)
{
    // The state first: from here to the commit the task row is locked, so
    // no other console's start comes between the two writes.
    bool failed = !db.begin();
    if (!failed) {
        // A start that found the task started (and not run by the server)
        // leaves the state as it found it: only its own rows go.
        int state = 0;
        const bool started = previousState == TASKSTATE_START
            ? lockTaskState(taskid, &state, &failed) && state == TASKSTATE_START
            : changeTaskState(taskid, TASKSTATE_START, previousState, &failed);
        if (!started) {
            db.rollback();   // moved on by someone else (nothing to do), or failed
        } else if (!removeTaskTerminals(taskid, terminalIds)) {
            db.rollback();
            failed = true;
        } else if (db.commit()) {
            return true;
        } else {
            failed = true;   // its answer may have been lost: settled as such
        }
    }
    // A start written and not taken back stays announced or taken back:
    // noted, it is settled as one whose COMMIT went unanswered.
    if (failed)
        noteStart({taskid, false, previousState, terminalIds});
    return false;
}

bool QGlobal::removeTask(int taskid, int state, bool *failed)
{
    // The task row is locked first, and only when it is in `state` does
    // anything go: the rows that name the task, then the task row itself.
    static const char *const statements[] = {
        "DELETE FROM terminaloftask WHERE taskid = ?",
        "DELETE FROM mediaoftask WHERE taskid = ?",
    };
    int current = 0, changed = 0;
    bool readFailed = false;
    *failed = false;
    const bool found = selectInt(db, "SELECT state FROM task WHERE taskid = ? FOR UPDATE", taskid, &current,
                                 &readFailed);
    if (readFailed) {
        *failed = true;
        return false;
    }
    if (!found || current != state)
        return false;
    for (const char *statement : statements) {
        if (!changeRows(db, statement, {taskid}, &changed)) {
            *failed = true;
            return false;
        }
    }
    if (!changeRows(db, "DELETE FROM task WHERE taskid = ? AND state = ?", {taskid, state}, &changed)) {
        *failed = true;
        return false;
    }
    return changed == 1;
}

bool QGlobal::deleteTask(int taskid, int state)
{
    bool failed = !db.begin();
    if (!failed) {
        if (!removeTask(taskid, state, &failed))
            db.rollback();
        else if (db.commit())
            return true;
        else
            failed = true;
    }
    // Noted and settled later, as an unanswered COMMIT is: the task this
    // start created goes as soon as the database lets it.
    if (failed && state == TASKSTATE_START)
        noteStart({taskid, true, 0, {}});
    return false;
}

void QGlobal::noteStart(const StartRows &start)
{
    for (const StartRows &noted : std::as_const(unsettledStarts)) {
        if (noted.taskid == start.taskid && noted.newTask == start.newTask)
            return;
    }
    unsettledStarts.append(start);
    qWarning("QGlobal: the start of task %d may be written and not announced; it is settled with the next "
             "session", start.taskid);
}

QByteArray QGlobal::StartLock::name() const
{
    // At most 64 bytes: 14 + 32 + 1 + 11.
    return "korvane-start-" + databaseName.left(32) + '-' + QByteArray::number(m_taskid);
}

bool QGlobal::StartLock::take()
{
    StatementText sql = {};
    std::snprintf(sql.data, sizeof sql.data, "%s", "SELECT GET_LOCK(?, ?)");
    QDBManager::TextParam text;
    int wait = int(qMin(kStartLockWaitSeconds, m_db.lockWaitSeconds()));
    MYSQL_BIND params[2];
    QDBManager::bindText(params[0], text, name());
    QDBManager::bindInt(params[1], &wait);
    int value = 0;
    my_bool isNull = 0;
    MYSQL_BIND result[1];
    QDBManager::bindInt(result[0], &value, &isNull);
    const bool ran = m_db.prepare(sql.data, sql.length(), params, 2) && m_db.execute()
        && m_db.bindResult(result, 1) && m_db.numRows() > 0 && m_db.fetch();
    m_db.closeStmt();
    if (!ran)
        return false;
    m_held = !isNull && value == 1;
    if (!m_held)
        qWarning("QGlobal: the start lock of task %d was not had within %d s; the start goes on without it",
                 m_taskid, wait);
    return true;
}

void QGlobal::StartLock::release()
{
    if (!m_held)
        return;
    m_held = false;
    // A lock of a session that is gone went with it: nothing to say then.
    QDBManager::RefreshScope quiet(m_db);
    StatementText sql = {};
    std::snprintf(sql.data, sizeof sql.data, "%s", "DO RELEASE_LOCK(?)");
    QDBManager::TextParam text;
    MYSQL_BIND params[1];
    QDBManager::bindText(params[0], text, name());
    if (!m_db.prepare(sql.data, sql.length(), params, 1) || !m_db.execute())
        qInfo("QGlobal: the start lock of task %d could not be let go (it goes with its session)", m_taskid);
    m_db.closeStmt();
}

bool QGlobal::commitStart(const StartRows &start)
{
    if (!db.inTransaction())
        return false;
    if (db.commit())
        return true;
    // The COMMIT may have landed on the server although its answer was lost
    // (or it failed there): which of the two, settling finds out.
    noteStart(start);
    return false;
}

bool QGlobal::settleStart(const StartRows &start, bool *announced)
{
    if (!db.begin())
        return false;
    int state = 0;
    bool failed = false;
    const bool found = lockTaskState(start.taskid, &state, &failed);
    if (failed) {
        db.rollback();
        return false;
    }
    // The shared task's starts and settlings one at a time among consoles.
    StartLock order(db, start.taskid);
    if (!start.newTask && found && state == TASKSTATE_START && !order.take()) {
        db.rollback();
        return false;
    }
    if (!found || state != TASKSTATE_START) {
        order.release();
        db.rollback();   // that COMMIT did not land, or the task has moved on
        return true;
    }
    if (!start.newTask) {
        // The shared task in the start state: this console's start may have
        // landed, or another console's since. The broadcast server's own
        // list says whether it runs; while the row is locked, so that no
        // other console's start or stop comes between the look and the
        // announcement. The rows stay as they are.
        const ServerTasks listed = servertasks_check(start.taskid, servertasks_cap_in_transaction());
        if (listed == ServerTasks::NoAnswer) {
            order.release();
            db.rollback();
            settleWaitedOnServer = true;
            return false;
        }
        if (listed == ServerTasks::NotListed) {
            char text[32];
            displayinfo_format_taskstate(text, TASKSTATE_START, start.taskid);
            // To the server's address as it stands now.
            const bool sent = displayinfo_read_target()
                && displayinfo_send_to_server(text, static_cast<int>(std::strlen(text))) == 1;
            order.release();
            db.rollback();
            if (!sent)
                return false;
            qInfo("QGlobal: task %d, found started and not run by the broadcast server after a start whose "
                  "answer was lost, is announced", start.taskid);
        } else {
            order.release();
            db.rollback();
            qInfo("QGlobal: task %d, found started after a start whose answer was lost, runs at the broadcast "
                  "server", start.taskid);
        }
        *announced = true;
        return true;
    }
    // A task this console created holds an id of its own insert: nobody
    // else's start is in it, and it goes whole.
    if (!removeTask(start.taskid, TASKSTATE_START, &failed)) {
        db.rollback();
        return !failed;   // moved on meanwhile: nothing left to settle
    }
    if (!db.commit())
        return false;
    qInfo("QGlobal: the unanswered start of task %d is taken back", start.taskid);
    return true;
}

void QGlobal::settleStartsSoon()
{
    // Without a session the next one taken up says so again.
    if (unsettledStarts.isEmpty() || !db.isConnected())
        return;
    // Not under a step that waits behind a box or holds a transaction: once
    // they are over.
    if (boxShowing() || db.inTransaction()) {
        QTimer::singleShot(QDBManager::kReconnectRetryMs, this, &QGlobal::settleStartsSoon);
        return;
    }
    bool settled = false;
    settleWaitedOnServer = false;
    {
        QDBManager::RefreshScope quiet(db);
        settled = settleStarts();
    }
    // One that could not be settled (the database, or the target, failing
    // with a session up) is tried again. One the broadcast server did not
    // answer for is tried after a refresh period, then after two and four
    // while the server stays silent: each try holds the window's input for
    // the list wait, and any console's press settles it meanwhile.
    if (settled || !settleWaitedOnServer)
        settleBackoff = 1;
    else if (settleBackoff < 8)   // 2, 4, 8: 10 s, 20 s, 40 s
        settleBackoff *= 2;
    if (!settled && db.isConnected())
        QTimer::singleShot(settleWaitedOnServer ? displayinfo_list_refresh() * settleBackoff / 2
                                                : QDBManager::kReconnectRetryMs * 4,
                           this, &QGlobal::settleStartsSoon);
}

void QGlobal::forgetStart(int taskid)
{
    for (int i = unsettledStarts.size() - 1; i >= 0; --i) {
        if (unsettledStarts.at(i).taskid == taskid && !unsettledStarts.at(i).newTask)
            unsettledStarts.removeAt(i);
    }
}

bool QGlobal::settleStarts(bool *announced, int except)
{
    bool any = false;
    bool ok = true;
    for (int i = 0; i < unsettledStarts.size();) {
        const StartRows start = unsettledStarts.at(i);   // a copy: the list may change under a wait
        if (!start.newTask && start.taskid == except) {
            ++i;
            continue;
        }
        if (!settleStart(start, &any)) {
            ok = false;
            break;
        }
        unsettledStarts.removeAt(i);
    }
    if (announced)
        *announced = any;
    // The operator learns that the emergency runs (whoever's start it is).
    if (any)
        messageBox(tr("The emergency task is running!"), QMessageBox::Information);
    return ok;
}

void QGlobal::initSkinNames()
{
    for (int i = 0; i < SKIN_ITEM_COUNT; ++i)
        skinTable[i].name = QString::fromLatin1(kSkinNames[i]);
}

void QGlobal::loadSkinImages()
{
    for (int i = 0; i < SKIN_ITEM_COUNT; ++i) {
        delete skinTable[i].pixmap;
        skinTable[i].pixmap = new QPixmap(skinDir + QLatin1Char('/') + skinTable[i].name);
    }
}

void QGlobal::createTabTerminalInfo()
{
    tabTerminalInfo = new QTabTerminalInfo();
    QRect rect;
    if (!getSkinRect(QStringLiteral("skin"), QStringLiteral("tabwidget"), rect))
        rect = QRect(254, 101, 765, 655);
    tabTerminalInfo->tabWidget()->setGeometry(rect);
}

// True when `path` is a folder (not a link) of user `uid` that nobody else
// may enter. With `create`, it is made (0700) when missing and a folder of
// the user's that others may enter is closed to them.
static bool privateFolder(const QByteArray &path, uid_t uid, bool create)
{
    if (create && ::mkdir(path.constData(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat st;
    if (::lstat(path.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != uid)
        return false;
    if ((st.st_mode & 077) != 0 && (!create || ::chmod(path.constData(), 0700) != 0))
        return false;
    return true;
}

// Says why `path` is no private folder of user `uid`, and where the guard
// goes instead.
static void warnNotPrivate(const QByteArray &path, uid_t uid, const QByteArray &instead)
{
    struct stat st;
    if (::lstat(path.constData(), &st) != 0) {
        qWarning("QGlobal: the guard folder %s cannot be made (%s); the guard moves to %s",
                 path.constData(), std::strerror(errno), instead.constData());
    } else {
        const char *what = S_ISLNK(st.st_mode) ? "a link" : !S_ISDIR(st.st_mode) ? "no folder"
            : st.st_uid != uid ? "the folder of another user" : "a folder others may enter";
        qWarning("QGlobal: the guard folder %s is %s (owner %lu, mode %03o), not a private folder of "
                 "this user; the guard moves to %s",
                 path.constData(), what, static_cast<unsigned long>(st.st_uid),
                 static_cast<unsigned>(st.st_mode & 07777), instead.constData());
    }
}

// The folder that stands in for "/tmp" below, for tests only: the value of
// KORVANE_GUARD_DIR (an absolute path) on the offscreen platform, where the
// program's own tests run, so that each run has a guard of its own. On a
// real display the variable does nothing (as KORVANE_DISMISS_DIALOGS), so
// no session can move the guard of its user's consoles. Empty: none.
static QByteArray testGuardRoot()
{
    if (QGuiApplication::platformName() != QLatin1String("offscreen"))
        return QByteArray();
    const QByteArray root = qgetenv("KORVANE_GUARD_DIR");
    if (root.isEmpty())
        return QByteArray();
    if (!root.startsWith('/')) {
        qWarning("QGlobal: KORVANE_GUARD_DIR %s is no absolute path; ignored", root.constData());
        return QByteArray();
    }
    return root;
}

// The user's home folder as the password database names it (never $HOME,
// which differs between sessions); empty when there is none.
static QByteArray userHome(uid_t uid)
{
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    QByteArray buffer(size > 0 ? size : 16384, '\0');
    struct passwd entry;
    struct passwd *found = nullptr;
    if (::getpwuid_r(uid, &entry, buffer.data(), static_cast<size_t>(buffer.size()), &found) != 0
        || !found || !found->pw_dir || found->pw_dir[0] != '/')
        return QByteArray();
    return QByteArray(found->pw_dir);
}

QString QGlobal::instanceServerName()
{
    const uid_t uid = ::getuid();
    const QByteArray name = QByteArray(QGLOBAL_INSTANCE_NAME) + '-' + QByteArray::number(uid);
    // One place per user and machine, whatever the environment of the
    // session that starts the console (runtime folder, temporary folder and
    // home differ between a desktop, ssh, su and cron): the user's own
    // folder "korvane-<uid>" of "/tmp".
    QByteArray root = testGuardRoot();
    QByteArray home;
    if (root.isEmpty()) {
        root = "/tmp";
        home = userHome(uid);
    } else {
        home = root + "/home";
    }
    const QByteArray own = root + "/korvane-" + QByteArray::number(uid);
    if (privateFolder(own, uid, true))
        return QFile::decodeName(own + '/' + name);

    // Someone else holds that name (or a link or file stands there): nothing
    // of theirs may decide for this console. A folder of the user's own in
    // the home (named after the machine, for homes shared between machines)
    // is out of their reach.
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) != 0 || host[0] == '\0')
        std::snprintf(host, sizeof host, "%s", "localhost");
    const QByteArray spare = home.isEmpty() ? QByteArray()
                                            : home + "/.korvane-guard-" + QByteArray(host);
    if (!spare.isEmpty()) {
        warnNotPrivate(own, uid, spare);
        if (privateFolder(spare, uid, true))
            return QFile::decodeName(spare + '/' + name);
    }
    // Last: the shared folder itself. checkSingleInstance() takes no lock
    // file of another user there and no server of another user's for a
    // console, and says so.
    warnNotPrivate(spare.isEmpty() ? own : spare, uid, root);
    return QFile::decodeName(root + '/' + name);
}

// The user id of the process at the other end of a local socket, or -1.
static long long peerUid(qintptr fd)
{
    struct ucred cred;
    socklen_t len = sizeof cred;
    if (fd < 0 || ::getsockopt(static_cast<int>(fd), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0)
        return -1;
    return static_cast<long long>(cred.uid);
}

enum InstanceLock { InstanceLockTaken, InstanceLockBusy, InstanceLockFailed };

// Takes the guard's lock: `path` opened (created 0600, never through a
// link, not inherited by programs the console starts) and locked without
// waiting. Taken: *fd holds it. Busy: another process of this user holds
// it. Failed: no lock to be had (the file cannot be opened, or is no plain
// file of this user); errno says why.
static InstanceLock lockInstance(const QByteArray &path, int *fd)
{
    const int file = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (file < 0)
        return InstanceLockFailed;
    struct stat st;
    if (::fstat(file, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::getuid()) {
        ::close(file);
        errno = EPERM;
        return InstanceLockFailed;
    }
    while (::flock(file, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR)
            continue;
        const int error = errno;
        ::close(file);
        errno = error;
        return error == EWOULDBLOCK ? InstanceLockBusy : InstanceLockFailed;
    }
    *fd = file;
    return InstanceLockTaken;
}

// The guard's server takes each probe's connection and closes it at once,
// so its listen queue never fills and every later probe connects.
static void closeProbes(QLocalServer *server)
{
    while (QLocalSocket *probe = server->nextPendingConnection()) {
        probe->abort();
        probe->deleteLater();
    }
}

bool QGlobal::checkSingleInstance()
{
    const QString name = instanceServerName();
    if (instanceLock >= 0) {
        ::close(instanceLock);
        instanceLock = -1;
    }

    // The lock decides: one process of this user holds it at a time, however
    // many consoles start at the same moment and however long the running
    // one leaves its probes unanswered.
    const QByteArray lockPath = QFile::encodeName(name) + ".lock";
    int lock = -1;
    switch (lockInstance(lockPath, &lock)) {
    case InstanceLockBusy:
        messageBox(tr("Application is already runing!"), QMessageBox::Warning);
        return false;
    case InstanceLockFailed:
        qWarning("QGlobal: cannot lock %s (%s); only the local socket guards this console",
                 lockPath.constData(), std::strerror(errno));
        break;
    case InstanceLockTaken:
        break;
    }

    {
        QLocalSocket probe;
        probe.connectToServer(name, QIODevice::ReadWrite);
        if (probe.waitForConnected(500)) {
            const long long peer = peerUid(probe.socketDescriptor());
            probe.abort();
            if (peer == static_cast<long long>(::getuid())) {
                if (lock >= 0)
                    ::close(lock);
                messageBox(tr("Application is already runing!"), QMessageBox::Warning);
                return false;
            }
            // Not a console of this user: it cannot keep this one from starting.
            qWarning("QGlobal: a program of another user listens on %s", qPrintable(name));
        }
    }
    delete localServer;
    localServer = new QLocalServer();
    localServer->setSocketOptions(QLocalServer::UserAccessOption);
    if (!localServer->listen(name)
        && localServer->serverError() == QAbstractSocket::AddressInUseError) {
        // Nobody of ours answered on the name, so its socket file is left
        // over from a console that ended without removing it.
        QLocalServer::removeServer(name);
        localServer->listen(name);
    }
    QLocalServer *server = localServer;
    connect(server, &QLocalServer::newConnection, server, [server] { closeProbes(server); });
    instanceLock = lock;
    return true;
}

int writeLog(const void *data, int len)
{
    static const char separator[16] = {'\n', '=', '=', '=', '=', '=', '=', '=', '=', '=', '=',
                                       '=', '\n', 0, 0, 0};
    FILE *file = std::fopen("log.txt", "a+");
    if (!file)
        return -1;
    if (data && len > 0)
        std::fwrite(data, 1, static_cast<size_t>(len), file);
    std::fwrite(separator, 1, sizeof separator, file);
    std::fclose(file);
    return 1;
}
