// One table's display list, asked for and taken without waiting: see
// displaylistfeed.h.
#include "displaylistfeed.h"

#include "displaylistwatch.h"
#include "pagehelpers.h"

#include <QLabel>

DisplayListFeed::DisplayListFeed(int list, QLabel *note, QObject *parent)
    : QObject(parent), m_list(list), m_note(note)
{
    pagehelpers_style_note(m_note, QStringLiteral("listnote"));
    // No list yet: an empty table says so wherever it is shown.
    showNoListNote();
    // The single-shot timer reruns fetch; only onMissed arms it, so there is at most one pending
    // retry.
    m_again.setSingleShot(true);
    connect(&m_again, &QTimer::timeout, this, &DisplayListFeed::fetch);
    DisplayListWatch *watch = DisplayListWatch::instance();
    // The watch is shared, so every feed hears every list's news; the handlers drop what is not
    // m_list.
    connect(watch, &DisplayListWatch::arrived, this, &DisplayListFeed::onArrived);
    connect(watch, &DisplayListWatch::missed, this, &DisplayListFeed::onMissed);
}

void DisplayListFeed::fetch()
{
    m_waiting = true;
    // A fetch cancels any armed retry, so this feed has one request on its way.
    m_again.stop();
    // Once a request has gone unanswered, the "did not answer" note stays up during the retry
    // instead of being replaced.
    if (!m_shownAt.isValid() && !m_unanswered)
        showNoListNote();
    DisplayListWatch::instance()->request(m_list);
}

void DisplayListFeed::setAskAgain(bool on)
{
    m_askAgain = on;
    // Turning it on arms nothing; the next miss does.
    if (!on)
        m_again.stop();
}

void DisplayListFeed::showNoListNote()
{
    m_note->setText(tr("Asking the broadcast server for the list. No list has been received yet."));
    m_note->show();
    m_note->raise();
}

void DisplayListFeed::onArrived(int list, const QList<DisplayInfoEntry> &rows)
{
    // A feed that did not ask ignores answers to other feeds' requests for the same list.
    if (list != m_list || !(m_waiting || m_unanswered))
        return;
    m_waiting = false;
    m_unanswered = false;
    m_again.stop();
    // The next miss's note names this time.
    m_shownAt = QDateTime::currentDateTime();
    m_note->hide();
    emit rowsArrived(rows);
}

void DisplayListFeed::onMissed(int list)
{
    if (list != m_list || !m_waiting)
        return;
    m_waiting = false;
    m_unanswered = true;
    if (m_shownAt.isValid()) {
        m_note->setText(tr("The broadcast server did not answer. The list shown is from %1.")
                            .arg(pagehelpers_note_time(m_shownAt)));
    } else {
        m_note->setText(tr("The broadcast server did not answer. No list has been received yet."));
    }
    m_note->show();
    m_note->raise();
    if (m_askAgain) {
        // Not more often than the refresh period, counted from the list's
        // last request (whoever sent it).
        const qint64 since = DisplayListWatch::instance()->sinceRequest(m_list);
        const qint64 period = displayinfo_list_refresh();
        // With a period of 10000, since 3000 waits 7000 and since 12000 waits 0; a negative since
        // waits the full period.
        const qint64 wait = since < 0 ? period : qMax<qint64>(0, period - since);
        m_again.start(static_cast<int>(wait));
    }
}
