#ifndef DISPLAYLISTFEED_H
#define DISPLAYLISTFEED_H

// Feeds one table with a display list (GUI thread): fetch() asks for the
// list and returns at once; when the list has come whole, `rowsArrived`
// hands its rows to the table's owner, who replaces its rows with them. A
// list that does not come in time leaves the table as it is and shows the
// feed's note, which says that the broadcast server did not answer and how
// old the rows shown are; the note goes when a list comes. Until its first
// list has come the note says that none has been received yet, so that an
// empty table without a note is always the server's own answer. Only a
// feed that asked takes a list: one that is waiting for it, or one whose
// note says that its last request was not answered. A feed told to ask
// again (setAskAgain) asks again after each unanswered request, once the
// list's last request is displayinfo_list_refresh() old.

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QTimer>

#include "displayinfo.h"

class QLabel;

class DisplayListFeed : public QObject
{
    Q_OBJECT
public:
    // `note` (hidden here) is the owner's label that carries the note.
    DisplayListFeed(int list, QLabel *note, QObject *parent);

    // Asks for the list (one request per list on its way, shared).
    void fetch();
    bool waiting() const { return m_waiting; }
    // True while the note says the last request was not answered.
    bool unanswered() const { return m_unanswered; }
    // Ask again after an unanswered request (for as long as the feed lives).
    void setAskAgain(bool on);

signals:
    void rowsArrived(const QList<DisplayInfoEntry> &rows);

private:
    void onArrived(int list, const QList<DisplayInfoEntry> &rows);
    void onMissed(int list);
    void showNoListNote();

    int m_list;
    QLabel *m_note;
    bool m_waiting = false;
    bool m_unanswered = false;
    QDateTime m_shownAt;   // when the rows shown came; invalid before the first list
    bool m_askAgain = false;
    QTimer m_again;        // single shot: the next request after an unanswered one
};

#endif
