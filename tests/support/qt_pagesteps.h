// Steps shared by the console page tests: rows selected in a table view,
// and a check run from inside the modal terminal chooser of a page.
#ifndef KORVANE_QT_PAGESTEPS_H
#define KORVANE_QT_PAGESTEPS_H

#include <QList>

#include <functional>

class QTableView;
class QTerminalListWidget;
class QWidget;

// Runs `step` once the modal chooser of `page` is open (from its own loop).
// A failed check inside the step closes the chooser so the loop ends.
void whenChooserOpen(QWidget *page, const std::function<void(QTerminalListWidget *)> &step);

// Adds the given rows (whole rows) to the selection of `table`.
void selectRows(QTableView *table, const QList<int> &rows);

#endif
