// QDBSessionEnder: see qdbsessionender.h.
//
// An attempt is a chain of steps on the side connection: the connect, then
// per session IS_USED_LOCK and (for one still held) KILL, then looks at the
// process list. Each step starts with step(), which also arms its bound
// (m_stepTimer); follow() waits for what the library asks (m_waiter) and
// resumes it; stepDone() takes what the step gave and starts the next.
// Nothing here waits on the GUI thread: a step that runs out is abandoned
// (its socket shut down, so the library gives it up at once).
#include "qdbsessionender.h"

#include "qdbconnector.h"

#include <errmsg.h>
#include <mysqld_error.h>

QDBSessionEnder::QDBSessionEnder(std::function<QDBEndParams()> params, std::function<unsigned long()> self,
                                 QObject *parent)
    : QObject(parent), m_params(std::move(params)), m_self(std::move(self))
{
    m_stepTimer.setSingleShot(true);
    m_pause.setSingleShot(true);
    m_retry.setSingleShot(true);
    connect(&m_waiter, &QDBSocketWaiter::happened, this, [this](int events) {
        if (m_phase != Idle && m_phase != Pausing)
            follow(m_side.resume(events));
    });
    connect(&m_stepTimer, &QTimer::timeout, this, [this] {
        if (m_phase == Idle || m_phase == Pausing)
            return;
        m_waiter.drop();
        m_side.abandon();
        linkFailed(CR_SERVER_LOST, true);
    });
    connect(&m_pause, &QTimer::timeout, this, [this] { step(Checking, m_checkSql); });
    connect(&m_retry, &QTimer::timeout, this, &QDBSessionEnder::attempt);
}

QDBSessionEnder::~QDBSessionEnder()
{
    stop();
}

void QDBSessionEnder::remember(const QDBLostSession &session)
{
    for (const QDBLostSession &s : m_lost) {
        if (s.lock == session.lock)
            return;
    }
    if (m_lost.size() >= size_t(kKept)) {
        qWarning("QDBManager: session %lu is no longer remembered for ending: too many lost sessions",
                 m_lost.front().id);
        m_lost.erase(m_lost.begin());
    }
    m_lost.push_back(session);
    qInfo("QDBManager: session %lu is ended once the server can be reached", session.id);
    if (m_phase == Idle && !m_retry.isActive())
        m_retry.start(m_retryMs);
}

void QDBSessionEnder::tryNow()
{
    m_retryMs = kFirstRetryMs;
    if (m_phase == Idle && !m_lost.empty())
        m_retry.start(0);
}

void QDBSessionEnder::stop()
{
    m_retry.stop();
    m_pause.stop();
    m_stepTimer.stop();
    // The notifiers go before the socket they watch.
    m_waiter.drop();
    m_side.close();
    m_batch.clear();
    m_killed.clear();
    m_phase = Idle;
}

void QDBSessionEnder::attempt()
{
    if (m_phase != Idle || m_lost.empty())
        return;
    m_bounds = m_params();
    m_batch = m_lost;
    m_next = 0;
    m_killed.clear();
    step(Connecting);
}

void QDBSessionEnder::step(Phase phase, const QByteArray &sql)
{
    m_phase = phase;
    const unsigned int seconds = phase == Connecting ? m_bounds.connectTimeout + m_bounds.readTimeout
                                                     : m_bounds.readTimeout;
    m_stepTimer.start(int(qMin(seconds, 3600u)) * 1000);
    follow(phase == Connecting ? m_side.start(m_bounds.server, m_bounds.connectTimeout, m_bounds.readTimeout)
                               : m_side.statementStart(sql));
}

void QDBSessionEnder::follow(int status)
{
    if (status) {
        m_waiter.wait(m_side.handle(), status);
        return;
    }
    m_stepTimer.stop();
    m_waiter.disarm();
    stepDone();
}

void QDBSessionEnder::stepDone()
{
    if (m_phase == Connecting) {
        if (!m_side.isOpen()) {
            linkFailed(m_side.error(), false);
            return;
        }
        askNext();
        return;
    }
    QByteArray value;
    bool none = true;
    unsigned int error = m_side.statementResult(&value, &none);
    if (error && qdb_connection_lost(error)) {
        linkFailed(error, false);
        return;
    }
    if (m_phase == Checking) {
        if (error) {
            linkFailed(error, false);
            return;
        }
        const QList<QByteArray> running = none ? QList<QByteArray>() : value.split(',');
        if (!running.isEmpty() && !m_leave.hasExpired()) {
            m_phase = Pausing;
            m_pause.start(kCheckEveryMs);
            return;
        }
        for (const auto &[s, holder] : m_killed) {
            if (running.contains(QByteArray::number(holder)))
                qWarning("QDBManager: session %lu still runs on the server %lld ms after it was ended", s.id,
                         static_cast<long long>(leaveMs()));
            else
                qInfo("QDBManager: session %lu has ended on the server", s.id);
            forget(s.lock);
        }
        m_killed.clear();
        finish();
        return;
    }
    const QDBLostSession &s = m_batch[m_next];
    if (m_phase == Asking && !error) {
        bool ok = false;
        const qulonglong holder = value.toULongLong(&ok);
        if (none) {
            qInfo("QDBManager: session %lu is no longer on the server", s.id);
            forget(s.lock);
            ++m_next;
            askNext();
            return;
        }
        // Never the console's own session, nor a holder that is no number.
        if (ok && holder != m_self()) {
            m_killed.emplace_back(s, holder);
            step(Killing, "KILL CONNECTION " + QByteArray::number(holder));
            return;
        }
        error = CR_UNKNOWN_ERROR;
    }
    if (m_phase == Killing && error == ER_NO_SUCH_THREAD)
        error = 0;   // gone meanwhile: looked for with the others
    if (error) {
        // The server refused this one: kept, and the others go on.
        if (m_phase == Killing)
            m_killed.pop_back();
        qWarning("QDBManager: session %lu could not be ended on the server (error %u)", s.id, error);
    }
    ++m_next;
    askNext();
}

void QDBSessionEnder::askNext()
{
    if (m_next < m_batch.size()) {
        step(Asking, "SELECT IS_USED_LOCK('" + m_batch[m_next].lock + "')");
        return;
    }
    if (m_killed.empty()) {
        finish();
        return;
    }
    // Once ended, a session is gone from the process list only after the
    // server has undone its transaction and let go of its locks.
    QByteArray ids;
    for (const auto &k : m_killed)
        ids += (ids.isEmpty() ? "" : ",") + QByteArray::number(k.second);
    m_checkSql = "SELECT GROUP_CONCAT(ID) FROM information_schema.PROCESSLIST WHERE ID IN (" + ids + ")";
    m_leave = QDeadlineTimer(leaveMs());
    step(Checking, m_checkSql);
}

void QDBSessionEnder::linkFailed(unsigned int error, bool outOfTime)
{
    m_stepTimer.stop();
    m_waiter.drop();
    const char *late = outOfTime ? ", no answer in time" : "";
    if (m_phase == Connecting) {
        for (const QDBLostSession &s : m_batch)
            qWarning("QDBManager: session %lu could not be ended on the server: no second connection "
                     "(client error %u%s)", s.id, error, late);
    } else {
        // Ended or not, the sessions at hand stay remembered: the next
        // attempt finds out (a lock nobody holds is forgotten then). Those
        // not reached yet are kept without a word.
        for (const auto &k : m_killed)
            qWarning("QDBManager: session %lu could not be ended on the server (error %u%s)", k.first.id, error,
                     late);
        if (m_phase == Asking && m_next < m_batch.size())
            qWarning("QDBManager: session %lu could not be ended on the server (error %u%s)", m_batch[m_next].id,
                     error, late);
    }
    m_killed.clear();
    finish();
}

void QDBSessionEnder::finish()
{
    m_stepTimer.stop();
    m_pause.stop();
    m_waiter.drop();
    m_side.close();
    m_batch.clear();
    m_phase = Idle;
    scheduleNext();
}

qint64 QDBSessionEnder::leaveMs() const
{
    return qMax<qint64>(kEndWaitMs, qint64(m_bounds.readTimeout) * 1000);
}

void QDBSessionEnder::forget(const QByteArray &lock)
{
    for (auto it = m_lost.begin(); it != m_lost.end(); ++it) {
        if (it->lock == lock) {
            m_lost.erase(it);
            return;
        }
    }
}

void QDBSessionEnder::scheduleNext()
{
    if (m_lost.empty()) {
        m_retryMs = kFirstRetryMs;
        return;
    }
    m_retry.start(m_retryMs);
    m_retryMs = qMin(m_retryMs * 2, kLastRetryMs);
}
