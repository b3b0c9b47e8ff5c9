// QDBSocketWaiter: see qdbsocketwaiter.h.
#include "qdbsocketwaiter.h"

#include <QSocketNotifier>

QDBSocketWaiter::QDBSocketWaiter(QObject *parent)
    : QObject(parent)
{
    m_libraryTimer.setSingleShot(true);
    // Disarmed before the signal, so a slot that calls wait() for the next step starts with
    // nothing else armed.
    connect(&m_libraryTimer, &QTimer::timeout, this, [this] {
        disarm();
        emit happened(MYSQL_WAIT_TIMEOUT);
    });
}

QDBSocketWaiter::~QDBSocketWaiter()
{
    drop();
}

void QDBSocketWaiter::wait(MYSQL *m, int status)
{
    disarm();
    const int fd = mysql_get_socket(m);
    // Both notifiers are rebuilt only when the socket differs from the one they watch, as after a
    // new connect.
    if (fd >= 0 && (!m_read || m_read->socket() != fd)) {
        drop();
        m_read = new QSocketNotifier(fd, QSocketNotifier::Read, this);
        m_write = new QSocketNotifier(fd, QSocketNotifier::Write, this);
        connect(m_read, &QSocketNotifier::activated, this, [this] {
            disarm();
            emit happened(MYSQL_WAIT_READ);
        });
        connect(m_write, &QSocketNotifier::activated, this, [this] {
            disarm();
            emit happened(MYSQL_WAIT_WRITE);
        });
    }
    if (m_read) {
        // There is no exception notifier: MYSQL_WAIT_EXCEPT is waited for by the read notifier and
        // reported as MYSQL_WAIT_READ.
        m_read->setEnabled(status & (MYSQL_WAIT_READ | MYSQL_WAIT_EXCEPT));
        m_write->setEnabled(status & MYSQL_WAIT_WRITE);
    }
    // The library's own time-out, in milliseconds, runs on the single-shot timer, which reports
    // MYSQL_WAIT_TIMEOUT.
    if (status & MYSQL_WAIT_TIMEOUT)
        m_libraryTimer.start(int(mysql_get_timeout_value_ms(m)));
}

void QDBSocketWaiter::disarm()
{
    // One step at a time: the notifiers wait again only for what the
    // library asks next.
    m_libraryTimer.stop();
    if (m_read) {
        m_read->setEnabled(false);
        m_write->setEnabled(false);
    }
}

void QDBSocketWaiter::drop()
{
    // The time-out timer is stopped too, so nothing fires after the socket is let go.
    m_libraryTimer.stop();
    // A notifier may be the one whose signal is being delivered.
    for (QSocketNotifier **n : {&m_read, &m_write}) {
        if (*n) {
            (*n)->setEnabled(false);
            (*n)->deleteLater();
            *n = nullptr;
        }
    }
}
