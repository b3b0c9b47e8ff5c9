// One table's display list, asked for and taken without waiting: see
// displaylistfeed.h.
#include "displaylistfeed.h"

#include "displaylistwatch.h"

#include <QLabel>

DisplayListFeed::DisplayListFeed(int list, QLabel *note, QObject *parent)
    : QObject(parent), m_list(list), m_note(note)
{
    m_note->setObjectName(QStringLiteral("listnote"));
    m_note->setStyleSheet(QStringLiteral("QLabel#listnote { background: #fff1b8; color: #5c3c00;"
                                         " border: 1px solid #d4a017; padding: 4px; }"));
    m_note->setWordWrap(true);
    m_note->hide();
    DisplayListWatch *watch = DisplayListWatch::instance();
    connect(watch, &DisplayListWatch::arrived, this, &DisplayListFeed::onArrived);
    connect(watch, &DisplayListWatch::missed, this, &DisplayListFeed::onMissed);
}

void DisplayListFeed::fetch()
{
    m_waiting = true;
    DisplayListWatch::instance()->request(m_list);
}

void DisplayListFeed::onArrived(int list, const QList<DisplayInfoEntry> &rows)
{
    if (list != m_list || !(m_waiting || m_unanswered))
        return;
    m_waiting = false;
    m_unanswered = false;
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
        // The time of day, with the date once the rows are from another day.
        const bool today = m_shownAt.date() == QDate::currentDate();
        const QString when = m_shownAt.toString(today ? QStringLiteral("HH:mm:ss")
                                                      : QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        m_note->setText(tr("The broadcast server did not answer. The list shown is from %1.").arg(when));
    }
    else
        m_note->setText(tr("The broadcast server did not answer. No list has been received yet."));
    m_note->show();
    m_note->raise();
}
