// The GUI thread's display-list requests and their answers: see
// displaylistwatch.h. Everything but hook() runs on the GUI thread.
#include "displaylistwatch.h"

#include "qglobal.h"
#include "core/udpclient.h"

#include <QCoreApplication>
#include <QMutexLocker>
#include <QPointer>

DisplayListWatch *DisplayListWatch::instance()
{
    static QPointer<DisplayListWatch> watch;
    if (watch.isNull())
        watch = new DisplayListWatch(g_global.displayListStore(), QCoreApplication::instance());
    return watch.data();
}

DisplayListWatch::DisplayListWatch(DisplayListStore *store, QObject *parent)
    : QObject(parent), m_store(store)
{
    for (int list = 0; list < DISPLAYLIST_COUNT; list++) {
        m_bound[list] = -1;
        m_reached[list] = -1;
        m_waits[list].setSingleShot(true);
        // "Did not answer" only once the whole wait has passed (a coarse
        // timer may fire up to 5 % early).
        m_waits[list].setTimerType(Qt::PreciseTimer);
        connect(&m_waits[list], &QTimer::timeout, this, [this, list] { emit missed(list); });
    }
    QMutexLocker lock(&m_store->mutex);
    m_store->hookContext = this;
    m_store->completed = &DisplayListWatch::hook;
    m_store->progressed = &DisplayListWatch::progressHook;
}

DisplayListWatch::~DisplayListWatch()
{
    // After this no completion is queued to us; one queued already is
    // dropped with the object.
    QMutexLocker lock(&m_store->mutex);
    if (m_store->hookContext == this) {
        m_store->completed = nullptr;
        m_store->progressed = nullptr;
        m_store->hookContext = nullptr;
    }
}

bool DisplayListWatch::request(int list)
{
    if (list < 0 || list >= DISPLAYLIST_COUNT || onItsWay(list))
        return false;
    m_waits[list].start(displayinfo_list_wait());
    m_asked[list].start();
    m_begun[list] = false;
    m_bound[list] = -1;
    m_reached[list] = -1;
    udpclient_request_displaylist(list);
    return true;
}

qint64 DisplayListWatch::sinceRequest(int list) const
{
    if (list < 0 || list >= DISPLAYLIST_COUNT || !m_asked[list].isValid())
        return -1;
    return m_asked[list].elapsed();
}

bool DisplayListWatch::onItsWay(int list) const
{
    return list >= 0 && list < DISPLAYLIST_COUNT && m_waits[list].isActive();
}

void DisplayListWatch::hook(void *context, int list)
{
    DisplayListWatch *watch = static_cast<DisplayListWatch *>(context);
    QMetaObject::invokeMethod(watch, [watch, list] { watch->completed(list); }, Qt::QueuedConnection);
}

void DisplayListWatch::progressHook(void *context, int list, bool begins, int end, int total)
{
    DisplayListWatch *watch = static_cast<DisplayListWatch *>(context);
    QMetaObject::invokeMethod(
        watch, [watch, list, begins, end, total] { watch->progressed(list, begins, end, total); },
        Qt::QueuedConnection);
}

qint64 DisplayListWatch::answerBound(int total, int wait)
{
    const qint64 chunks = total <= 0 ? 1 : (static_cast<qint64>(total) + DISPLAYINFO_MAX_CHUNK - 1) / DISPLAYINFO_MAX_CHUNK;
    return qMin<qint64>(chunks, listBoundWaits) * wait;
}

void DisplayListWatch::progressed(int list, bool begins, int end, int total)
{
    // Only a request on its way waits; its answer, going on, holds it.
    if (!m_waits[list].isActive())
        return;
    if (begins && !m_begun[list]) {
        // The answer to the request begins (a chunk of an older answer may
        // have come before it).
        m_begun[list] = true;
    } else if (end <= m_reached[list]) {
        return;   // begun again, or on over rows that came already: extends nothing
    }
    m_reached[list] = end;
    const int wait = displayinfo_list_wait();
    if (m_bound[list] < 0)
        m_bound[list] = answerBound(total, wait);
    // Another list wait from this chunk, never past the answer's bound.
    const qint64 left = m_bound[list] - m_asked[list].elapsed();
    m_waits[list].start(static_cast<int>(qBound(qint64(0), qMin(qint64(wait), left), qint64(wait))));
}

void DisplayListWatch::completed(int list)
{
    QList<DisplayInfoEntry> rows;
    {
        // The last whole answer: a newer one begun since is not read (its
        // own completion, if it comes, follows).
        QMutexLocker lock(&m_store->mutex);
        // No whole answer: the store was emptied since (tests, start-up).
        if (m_store->whole[list] == nullptr)
            return;
        displayinfo_copy_rows(m_store, list, &rows);
    }
    m_waits[list].stop();
    emit arrived(list, rows);
}
