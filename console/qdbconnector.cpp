// QDBConnector: see qdbconnector.h.
//
// A connect is a chain of non-blocking library calls: the connect itself,
// then for each set-up statement a query and the storing of its result.
// resume() runs the chain from one wait to the next; the two drivers
// (follow() from the event loop, wait() and connectNow() with poll()) only
// wait for what it asks and hand back what happened.
#include "qdbconnector.h"

#include <QDeadlineTimer>
#include <QRandomGenerator>

#include <errmsg.h>
#include <mysqld_error.h>

#include <sys/socket.h>

#include <utility>

bool qdb_connection_lost(unsigned int error)
{
    switch (error) {
    case CR_SERVER_GONE_ERROR:
    case CR_SERVER_LOST:
    case CR_SERVER_LOST_EXTENDED:
    case CR_CONNECTION_ERROR:
    case CR_CONN_HOST_ERROR:
    case ER_CONNECTION_KILLED:
    case ER_SERVER_SHUTDOWN:
        return true;
    default:
        return false;
    }
}

QDBConnector::QDBConnector(std::function<QDBSessionParams()> params, QObject *parent)
    : QObject(parent), m_params(std::move(params))
{
    m_budgetTimer.setSingleShot(true);
    m_retryTimer.setSingleShot(true);
    connect(&m_waiter, &QDBSocketWaiter::happened, this, [this](int events) {
        if (m_status)
            follow(resume(events));
    });
    connect(&m_budgetTimer, &QTimer::timeout, this, &QDBConnector::onBudget);
    connect(&m_retryTimer, &QTimer::timeout, this, [this] {
        if (m_wanted && m_phase == Idle)
            follow(begin(backgroundSeconds()));
    });
}

QDBConnector::~QDBConnector()
{
    stop();
}

unsigned int QDBConnector::backgroundSeconds() const
{
    return qMax<unsigned int>(m_params().connectTimeout, kBudgetMs / 1000);
}

qint64 QDBConnector::budgetMs() const
{
    return qMax<qint64>(qint64(m_session.connectTimeout) * 1000, kBudgetMs);
}

void QDBConnector::want()
{
    m_background = true;
    if (m_wanted)
        return;
    m_wanted = true;
    if (m_phase == Idle && !m_retryTimer.isActive())
        m_retryTimer.start(0);
}

void QDBConnector::stop()
{
    m_wanted = false;
    m_outage = false;
    m_tries = 0;
    m_retryTimer.stop();
    m_budgetTimer.stop();
    m_waiter.disarm();
    abandon();
    m_waiter.drop();
    if (m_mysql) {
        mysql_close(m_mysql);
        m_mysql = nullptr;
    }
    m_phase = Idle;
    m_status = 0;
}

namespace {

const QByteArray kIdleSetting = "idle_transaction_timeout";
// The server's own default, for a session whose value cannot be read.
const unsigned int kServerWaitDefault = 28800;

} // namespace

MYSQL *QDBConnector::take(QByteArray *lockName, unsigned int *ordinaryWait)
{
    if (m_phase != Ready)
        return nullptr;
    if (m_outage)
        qInfo("QDBConnector: the database server answers again: a new session after %d tries", m_tries);
    MYSQL *m = std::exchange(m_mysql, nullptr);
    if (lockName)
        *lockName = m_sessionLock;
    if (ordinaryWait)
        *ordinaryWait = m_idleRefused ? m_ordinaryWait : 0;
    m_phase = Idle;
    m_wanted = false;
    m_outage = false;
    m_tries = 0;
    m_error = 0;
    return m;
}

int QDBConnector::begin(unsigned int connectSeconds)
{
    m_retryTimer.stop();
    m_budgetTimer.stop();
    m_waiter.disarm();
    abandon();
    // The new connect's socket may get the number of the old one.
    m_waiter.drop();
    if (m_mysql)
        mysql_close(m_mysql);
    m_session = m_params();
    m_started.start();
    ++m_tries;
    m_phase = Idle;
    m_status = 0;
    m_mysql = mysql_init(nullptr);
    if (!m_mysql) {
        failed(CR_OUT_OF_MEMORY, false);
        return 0;
    }
    // No library call may hold a statement on this session longer than the
    // read and write waits; the library never reconnects on its own (a
    // failed write must not be repeated behind the operator's back).
    my_bool reconnect = 0;
    mysql_options(m_mysql, MYSQL_OPT_NONBLOCK, nullptr);
    mysql_options(m_mysql, MYSQL_OPT_CONNECT_TIMEOUT, &connectSeconds);
    mysql_options(m_mysql, MYSQL_OPT_READ_TIMEOUT, &m_session.readTimeout);
    mysql_options(m_mysql, MYSQL_OPT_WRITE_TIMEOUT, &m_session.writeTimeout);
    mysql_options(m_mysql, MYSQL_OPT_RECONNECT, &reconnect);
    mysql_options(m_mysql, MYSQL_SET_CHARSET_NAME, "utf8mb4");

    // The user lock names this session for ending it from a second
    // connection: 128 random bits, so no other client holds the same name.
    quint32 bits[4];
    QRandomGenerator::system()->fillRange(bits);
    m_lockName = "korvane-" + QByteArray(reinterpret_cast<const char *>(bits), sizeof bits).toHex();
    m_sessionLock.clear();
    m_idleRefused = false;
    m_ordinaryWait = kServerWaitDefault;
    // MariaDB knows the first, MySQL the second (for queries only); both
    // know the lock waits. One the server does not know is said once and
    // not tried again on the same server.
    const unsigned int ms = m_session.statementLimitMs;
    const QByteArray seconds = QByteArray::number(ms / 1000) + '.'
        + QByteArray::number(ms % 1000).rightJustified(3, '0');
    const QByteArray lockWait = QByteArray::number(m_session.lockWaitSeconds);
    // A session left idle inside a transaction (its console gone silent
    // between two statements, or at the COMMIT) is ended by the server
    // itself, which undoes the transaction: no other console waits on its
    // rows for longer, whether or not this console comes back to end it.
    // A session idle outside a transaction is not touched. A server that
    // refuses the limit (MySQL, MariaDB before 10.3) gets the same bound
    // from wait_timeout, lowered by QDBManager while a transaction is open:
    // its ordinary value is read at the end of the set-up.
    const QByteArray idle = QByteArray::number(qMax(1u, m_session.idleTransactionSeconds));
    m_settings = {
        {"max_statement_time", seconds},
        {"max_execution_time", QByteArray::number(ms)},
        {"innodb_lock_wait_timeout", lockWait},
        {"lock_wait_timeout", lockWait},
        {"idle_transaction_timeout", idle},
    };

    const QDBServer &s = m_session.server;
    m_phase = Connecting;
    m_connectResult = nullptr;
    return advance(mysql_real_connect_start(&m_connectResult, m_mysql, s.host, s.user, s.passwd,
                                            m_session.dbname, s.port, s.unixSocket, s.clientFlag));
}

int QDBConnector::resume(int events)
{
    int status = 0;
    switch (m_phase) {
    case Connecting:
        status = mysql_real_connect_cont(&m_connectResult, m_mysql, events);
        break;
    case Querying:
        status = mysql_real_query_cont(&m_queryFailed, m_mysql, events);
        break;
    case Storing:
        status = mysql_store_result_cont(&m_result, m_mysql, events);
        break;
    default:
        return 0;
    }
    return advance(status);
}

int QDBConnector::advance(int status)
{
    while (status == 0) {
        switch (m_phase) {
        case Connecting:
            if (!m_connectResult) {
                const unsigned int error = mysql_errno(m_mysql);
                failed(error ? error : CR_UNKNOWN_ERROR, false);
                return 0;
            }
            m_step = -1;
            status = nextStatement();
            break;
        case Querying:
            if (m_queryFailed) {
                if (!statementFailed(mysql_errno(m_mysql)))
                    return 0;
                status = nextStatement();
                break;
            }
            m_phase = Storing;
            m_result = nullptr;
            status = mysql_store_result_start(&m_result, m_mysql);
            break;
        case Storing:
            if (m_result) {
                QByteArray value;
                bool isNull = true;
                qdb_first_value(std::exchange(m_result, nullptr), &value, &isNull);
                statementDone(value, isNull);
            } else if (mysql_field_count(m_mysql) != 0) {
                const unsigned int error = mysql_errno(m_mysql);
                if (!statementFailed(error ? error : CR_UNKNOWN_ERROR))
                    return 0;
            }
            status = nextStatement();
            break;
        default:
            m_status = 0;
            return 0;
        }
    }
    m_status = status;
    return status;
}

int QDBConnector::nextStatement()
{
    ++m_step;
    while (m_step >= 1 && m_step <= int(m_settings.size())
           && m_unknownSettings.contains(m_settings[size_t(m_step - 1)].first)) {
        m_idleRefused = m_idleRefused || m_settings[size_t(m_step - 1)].first == kIdleSetting;
        ++m_step;
    }
    // After the settings, the ordinary wait_timeout where it stands in for
    // the limit on idle transactions (no round trip where it is not needed).
    const int waitStep = int(m_settings.size()) + 1;
    if (m_step > waitStep || (m_step == waitStep && !m_idleRefused)) {
        m_phase = Ready;
        return 0;
    }
    const QByteArray sql = m_step == 0 ? "SELECT GET_LOCK('" + m_lockName + "', 0)"
        : m_step == waitStep ? QByteArray("SELECT @@SESSION.wait_timeout")
        : "SET SESSION " + m_settings[size_t(m_step - 1)].first + " = " + m_settings[size_t(m_step - 1)].second;
    m_phase = Querying;
    m_queryFailed = 0;
    return mysql_real_query_start(&m_queryFailed, m_mysql, sql.constData(), static_cast<unsigned long>(sql.size()));
}

void QDBConnector::statementDone(const QByteArray &value, bool isNull)
{
    if (m_step == int(m_settings.size()) + 1) {
        bool ok = false;
        const unsigned int seconds = value.toUInt(&ok);
        if (!isNull && ok && seconds > 0)
            m_ordinaryWait = seconds;
        else
            qWarning("QDBManager: the session's wait_timeout cannot be read; %u s is put back after each "
                     "transaction", m_ordinaryWait);
        return;
    }
    if (m_step != 0)
        return;
    if (!isNull && value == "1")
        m_sessionLock = m_lockName;
    else
        qWarning("QDBManager: the session cannot take its user lock (error 0): a statement given up on is "
                 "ended by the server's own limits only");
}

bool QDBConnector::statementFailed(unsigned int error)
{
    // The client library's own errors leave the connection of no use; the
    // server's refusals are said and the set-up goes on.
    if (qdb_connection_lost(error) || (error >= CR_MIN_ERROR && error <= CR_MAX_ERROR)) {
        failed(error, false);
        return false;
    }
    if (m_step == 0) {
        qWarning("QDBManager: the session cannot take its user lock (error %u): a statement given up on is "
                 "ended by the server's own limits only", error);
        return true;
    }
    if (m_step > int(m_settings.size())) {
        qWarning("QDBManager: the session's wait_timeout cannot be read (error %u); %u s is put back after "
                 "each transaction", error, m_ordinaryWait);
        return true;
    }
    const auto &[name, value] = m_settings[size_t(m_step - 1)];
    if (error == ER_UNKNOWN_SYSTEM_VARIABLE)
        m_unknownSettings.insert(name);
    if (name == kIdleSetting) {
        m_idleRefused = true;
        qWarning("QDBManager: the server does not take \"%s = %s\" (error %u); the session's wait_timeout "
                 "is lowered to it while a transaction is open", name.constData(), value.constData(), error);
        return true;
    }
    qWarning("QDBManager: the server does not take \"%s = %s\" (error %u); the session goes on without it",
             name.constData(), value.constData(), error);
    return true;
}

void QDBConnector::abandon()
{
    if (!m_mysql || !m_status)
        return;
    // On a shut socket every read and write fails at once; the bound only
    // guards against a library that would not take the hint. The failure
    // this leads to is the caller's to tell.
    const bool background = std::exchange(m_background, false);
    const int fd = mysql_get_socket(m_mysql);
    if (fd >= 0)
        ::shutdown(fd, SHUT_RDWR);
    for (int i = 0; m_status && i < 100; ++i)
        resume(m_status | MYSQL_WAIT_TIMEOUT);
    m_background = background;
    if (m_result) {
        mysql_free_result(m_result);
        m_result = nullptr;
    }
    m_status = 0;
}

void QDBConnector::failed(unsigned int error, bool outOfTime)
{
    m_status = 0;
    m_phase = Idle;
    m_error = error;
    if (m_mysql) {
        mysql_close(m_mysql);
        m_mysql = nullptr;
    }
    if (!m_background)
        return;
    // Once per outage; the error number only: the library's text names
    // the account.
    if (!m_outage)
        qWarning("QDBConnector: no database session (client error %u%s); trying again from the event loop",
                 error, outOfTime ? ", no answer in time" : "");
    m_outage = true;
}

bool QDBConnector::wait(int ms)
{
    if (m_phase == Ready)
        return true;
    const QDeadlineTimer deadline(ms);
    m_background = true;
    m_wanted = true;
    m_waiter.disarm();
    int status = m_status;
    if (m_phase == Idle)
        status = begin(backgroundSeconds());
    // Within the connect's own budget too.
    const QDeadlineTimer budget(qMax<qint64>(0, budgetMs() - m_started.elapsed()));
    while (status) {
        const QDeadlineTimer until = budget.deadline() < deadline.deadline() ? budget : deadline;
        const int events = qdb_wait_for(m_mysql, status, until);
        if (events < 0)
            break;
        status = resume(events);
    }
    if (status && budget.hasExpired()) {
        onBudget();
        return false;
    }
    if (m_phase == Ready) {
        m_budgetTimer.stop();
        m_waiter.drop();
        return true;
    }
    // Failed, or still on its way: the event loop takes it from here.
    follow(status);
    return false;
}

bool QDBConnector::connectNow()
{
    stop();
    m_background = false;
    int status = begin(m_params().connectTimeout);
    while (status) {
        // No deadline of its own: the library's time-outs bound each wait.
        const int events = qdb_wait_for(m_mysql, status, QDeadlineTimer(QDeadlineTimer::Forever));
        status = resume(events < 0 ? MYSQL_WAIT_TIMEOUT : events);
    }
    return m_phase == Ready;
}

void QDBConnector::follow(int status)
{
    m_waiter.disarm();
    if (status == 0) {
        m_budgetTimer.stop();
        m_waiter.drop();
        if (m_phase == Ready) {
            emit ready();
        } else if (m_wanted && !m_retryTimer.isActive()) {
            // Refused at once: a pause; waited: the next at once.
            m_retryTimer.start(int(qMax<qint64>(0, kRetryMs - m_started.elapsed())));
        }
        return;
    }
    if (!m_budgetTimer.isActive())
        m_budgetTimer.start(int(qMax<qint64>(0, budgetMs() - m_started.elapsed())));
    m_waiter.wait(m_mysql, status);
}

void QDBConnector::onBudget()
{
    if (!m_status)
        return;
    m_waiter.disarm();
    m_waiter.drop();
    m_budgetTimer.stop();
    abandon();
    failed(CR_SERVER_LOST, true);
    follow(0);
}
