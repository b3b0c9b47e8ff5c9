// Steps shared by the console page tests; see qt_pagesteps.h.
#include "qt_pagesteps.h"

#include <QTableView>
#include <QTimer>
#include <QtTest>

#include "displaylistfeed.h"
#include "qterminallistwidget.h"
#include "serverpeer.h"

#include <chrono>

// Helpers for the console page tests. whenChooserOpen queues its step with a zero-delay timer, so
// the step runs from the first event loop that takes control, which is the chooser's modal loop
// when the page opens it next. If a check fails while the chooser still shows, the chooser is
// rejected so that loop ends. feedSettled polls every 5 ms until a deadline. receivedTasks
// collects task notifications up to a marker, then clears the peer's records.
void whenChooserOpen(QWidget *page, const std::function<void(QTerminalListWidget *)> &step)
{
    QTimer::singleShot(0, page, [page, step] {
        QTerminalListWidget *chooser = page->findChild<QTerminalListWidget *>();
        QVERIFY(chooser != nullptr);
        step(chooser);
        // A failed check inside the step must not leave the loop running.
        if (chooser->isVisible() && QTest::currentTestFailed())
            chooser->reject();
    });
}

void selectRows(QTableView *table, const QList<int> &rows)
{
    for (int row : rows)
        table->selectionModel()->select(table->model()->index(row, 0),
                                        QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

bool feedSettled(DisplayListFeed *feed, int ms)
{
    const QDeadlineTimer deadline(ms);
    while (feed->waiting() && !deadline.hasExpired())
        QTest::qWait(5);
    return !feed->waiting();
}

QStringList receivedTasks(serverpeer::Peer *peer)
{
    std::vector<serverpeer::Task> got;
    if (!peer->tasks_until_marker(&got, std::chrono::seconds(10)))
        return {QStringLiteral("marker lost")};
    QStringList out;
    for (const serverpeer::Task &t : got)
        out << QString::fromStdString(t.text);
    peer->clear();
    return out;
}
