#ifndef DISPLAYLISTWATCH_H
#define DISPLAYLISTWATCH_H

// The GUI thread's side of the display-list store: it asks the server for a
// list through the core and says when the list has come or did not come in
// time, without ever waiting for it.
//
// - At most one request per list is on its way: from its sending until the
//   list completes or the list wait (displayinfo_list_wait, 5000 ms) runs
//   out. The wait runs from the request and again from each chunk that
//   takes its answer further (the store's progress hook): a chunk that goes
//   on in order past the furthest row the answer had reached since the
//   request (the answer's first beginning after the request starts it
//   afresh). So a long answer whose chunks keep coming is waited for until
//   it is whole and not asked for anew meanwhile (a new request would make
//   the server begin it again). An answer that begins again (a second
//   beginning after the request) and its chunks over rows that came
//   already extend nothing, so an answer that keeps beginning again runs
//   out one list wait after its last new rows. And an answer has a
//   bound in all, counted from the request and fixed by the first chunk
//   that comes after it: the chunks its declared total needs
//   (DISPLAYINFO_MAX_CHUNK rows each) times the list wait, at most
//   listBoundWaits list waits, the chunks of the rows the store keeps
//   (DISPLAYINFO_MAX_TOTAL). An answer not whole by then is not answered
//   (`missed`), however its chunks keep coming (a server declaring a total
//   it never reaches). A request asked for meanwhile sends nothing and
//   shares the answer, so a long outage piles nothing up, and a lost
//   datagram or a late answer does not stop a later refresh from asking
//   again.
// - The UDP thread tells the watch which list it completed through the
//   store's completion hook, as a queued call; the watch copies that list's
//   last whole answer once, under the store's mutex, and hands the same
//   rows to everyone listening (`arrived`); a newer answer begun meanwhile
//   is not read. A chunk of another list, a refused or passed-over chunk or
//   the first chunks of an answer tell nobody anything (they only hold the
//   wait of a request on its way).
// - A whole list that comes without a request (or after its wait ran out)
//   is announced as well; listeners decide whether they want it.
//
// One watch serves the store of g_global (instance()); it lives as long as
// the application object and unhooks itself from the store when destroyed,
// so a completion queued to it then reaches nothing.

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QTimer>

#include "displayinfo.h"
#include "displayliststore.h"

class DisplayListWatch : public QObject
{
    Q_OBJECT
public:
    // The watch over g_global's store, made on first use (GUI thread, with
    // the application object in place).
    static DisplayListWatch *instance();

    explicit DisplayListWatch(DisplayListStore *store, QObject *parent = nullptr);
    ~DisplayListWatch() override;

    // Asks the server for list `list` unless a request for it is on its way;
    // true when a request was sent.
    bool request(int list);
    bool onItsWay(int list) const;
    // Milliseconds since list `list` was last asked for; -1 before the first.
    qint64 sinceRequest(int list) const;
    // At most this many list waits for one answer in all: the chunks that
    // the rows the store keeps need (34).
    static constexpr int listBoundWaits = (DISPLAYINFO_MAX_TOTAL + DISPLAYINFO_MAX_CHUNK - 1) / DISPLAYINFO_MAX_CHUNK;
    // The bound of an answer declaring `total` rows, in milliseconds from
    // the request: the chunks it needs times `wait`, at most
    // listBoundWaits times `wait`, at least one `wait`.
    static qint64 answerBound(int total, int wait);

signals:
    // List `list` has come whole: `rows` as it stands in the store.
    void arrived(int list, const QList<DisplayInfoEntry> &rows);
    // The request for `list` was not answered with a whole list in time:
    // nothing of its answer came for the list wait.
    void missed(int list);

private:
    // Storing thread, store mutex held: queue word to the GUI thread.
    static void hook(void *context, int list);
    static void progressHook(void *context, int list, bool begins, int end, int total);
    void completed(int list);                    // GUI thread, queued from hook
    // GUI thread, queued from progressHook.
    void progressed(int list, bool begins, int end, int total);

    DisplayListStore *m_store;
    QTimer m_waits[DISPLAYLIST_COUNT];   // running while a request is on its way
    QElapsedTimer m_asked[DISPLAYLIST_COUNT];   // started at each request sent
    bool m_begun[DISPLAYLIST_COUNT] = {};       // an answer began since the last request
    // The furthest row the answer reached since the request (the end of
    // its furthest chunk); -1 before its first chunk.
    int m_reached[DISPLAYLIST_COUNT];
    // The answer's bound from the request in milliseconds; -1 until the
    // first chunk after the request.
    qint64 m_bound[DISPLAYLIST_COUNT];
};

#endif
