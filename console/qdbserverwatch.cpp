// QDBServerWatch: see qdbserverwatch.h. The probe's connect runs in steps
// (QDBSideConnection::start/resume): each step says what the library waits
// for, and follow() turns that into a socket notifier or a timer whose
// signal resumes the connect.
#include "qdbserverwatch.h"

#include <QSocketNotifier>

#include <utility>

QDBServerWatch::QDBServerWatch(std::function<QDBServer()> server, QObject *parent)
    : QObject(parent), m_server(std::move(server))
{
    m_libraryTimer.setSingleShot(true);
    m_probeTimer.setSingleShot(true);
    m_retryTimer.setSingleShot(true);
    connect(&m_libraryTimer, &QTimer::timeout, this, [this] { resumeProbe(MYSQL_WAIT_TIMEOUT); });
    connect(&m_probeTimer, &QTimer::timeout, this, [this] {
        dropProbe();
        probeAgain();
    });
    connect(&m_retryTimer, &QTimer::timeout, this, &QDBServerWatch::probe);
}

QDBServerWatch::~QDBServerWatch()
{
    stop();
}

void QDBServerWatch::watch()
{
    if (m_watching)
        return;
    m_watching = true;
    probe();
}

void QDBServerWatch::stop()
{
    m_watching = false;
    m_retryTimer.stop();
    dropProbe();
}

bool QDBServerWatch::check(int ms)
{
    QDBSideConnection side;
    const bool answers = side.open(m_server(), QDeadlineTimer(ms)) || side.serverAnswered();
    if (answers)
        stop();
    return answers;
}

void QDBServerWatch::probe()
{
    if (!m_watching)
        return;
    dropProbe();
    m_probe = std::make_unique<QDBSideConnection>();
    m_probeStarted.start();
    m_probeTimer.start(kProbeMs);
    follow(m_probe->start(m_server(), kProbeMs / 1000));
}

void QDBServerWatch::follow(int status)
{
    m_libraryTimer.stop();
    if (!m_probe)
        return;
    if (status == 0) {
        const bool answers = m_probe->isOpen() || m_probe->serverAnswered();
        dropProbe();
        if (answers) {
            m_watching = false;
            emit answered();
        } else {
            probeAgain();
        }
        return;
    }
    const int fd = m_probe->socket();
    if (fd >= 0 && (!m_read || m_read->socket() != fd)) {
        dropProbeNotifiers();
        m_read = new QSocketNotifier(fd, QSocketNotifier::Read, this);
        m_write = new QSocketNotifier(fd, QSocketNotifier::Write, this);
        connect(m_read, &QSocketNotifier::activated, this, [this] { resumeProbe(MYSQL_WAIT_READ); });
        connect(m_write, &QSocketNotifier::activated, this, [this] { resumeProbe(MYSQL_WAIT_WRITE); });
    }
    if (m_read) {
        m_read->setEnabled(status & (MYSQL_WAIT_READ | MYSQL_WAIT_EXCEPT));
        m_write->setEnabled(status & MYSQL_WAIT_WRITE);
    }
    if (status & MYSQL_WAIT_TIMEOUT)
        m_libraryTimer.start(int(m_probe->timeoutMs()));
}

void QDBServerWatch::probeAgain()
{
    // Probes start kRetryMs apart at least: a server that refuses at once is
    // not asked in a loop, and one that let a probe wait (and may have just
    // come back) is asked again at once.
    m_retryTimer.start(int(qMax<qint64>(0, kRetryMs - m_probeStarted.elapsed())));
}

void QDBServerWatch::resumeProbe(int events)
{
    if (!m_probe)
        return;
    // One step at a time: the notifiers wait again only for what the
    // library asks next.
    if (m_read) {
        m_read->setEnabled(false);
        m_write->setEnabled(false);
    }
    follow(m_probe->resume(events));
}

void QDBServerWatch::dropProbeNotifiers()
{
    // A notifier may be the one whose signal is being delivered.
    for (QSocketNotifier **n : {&m_read, &m_write}) {
        if (*n) {
            (*n)->setEnabled(false);
            (*n)->deleteLater();
            *n = nullptr;
        }
    }
}

void QDBServerWatch::dropProbe()
{
    m_libraryTimer.stop();
    m_probeTimer.stop();
    dropProbeNotifiers();
    m_probe.reset();
}
