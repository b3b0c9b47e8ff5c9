// Steps shared by the console page tests: rows selected in a table view,
// a check run from inside the modal terminal chooser of a page, and the
// wait for a page's display list.
#ifndef KORVANE_QT_PAGESTEPS_H
#define KORVANE_QT_PAGESTEPS_H

#include <QList>
#include <QStringList>

#include <functional>

namespace serverpeer {
class Peer;
}

class DisplayListFeed;
class QTableView;
class QTerminalListWidget;
class QWidget;

// Runs `step` once the modal chooser of `page` is open (from its own loop).
// A failed check inside the step closes the chooser so the loop ends.
void whenChooserOpen(QWidget *page, const std::function<void(QTerminalListWidget *)> &step);

// Waits until `feed` no longer waits for its list (the list came or its
// wait ran out), at most `ms`; true when it stopped waiting in time.
bool feedSettled(DisplayListFeed *feed, int ms = 20000);

// Adds the given rows (whole rows) to the selection of `table`.
void selectRows(QTableView *table, const QList<int> &rows);

// The task notifications `peer` received so far, in order, then forgotten:
// a marker sent last from a socket of the test's own arrives after every
// earlier one. {"marker lost"} when the marker did not come in 10 s.
QStringList receivedTasks(serverpeer::Peer *peer);

#endif
