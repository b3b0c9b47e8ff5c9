// The broadcast server's task list asked for by an action: see servertasks.h.
#include "servertasks.h"

#include "displaylistwatch.h"
#include "displayliststore.h"
#include "core/cmdpacket.h"

#include "qglobal.h"

#include <QEventLoop>
#include <QTimer>

int servertasks_cap_in_transaction()
{
    return qMax(500, int(qMin(g_global.db.idleTransactionSeconds(), 1000000u)) * 1000 - 500);
}

ServerTasks servertasks_check(int taskid, int capMs)
{
    DisplayListWatch *watch = DisplayListWatch::instance();
    if (watch == nullptr)
        return ServerTasks::NoAnswer;

    QEventLoop loop;
    ServerTasks result = ServerTasks::NoAnswer;
    bool asked = false;
    // Ours once sent; a request on its way when we came is let end first
    // (its answer may tell of the server before the caller's row was
    // locked), then ours goes.
    auto ask = [&] {
        asked = watch->request(DISPLAYLIST_TASK);
        return asked;
    };
    const QMetaObject::Connection arrived = QObject::connect(
        watch, &DisplayListWatch::arrived, &loop, [&](int list, const QList<DisplayInfoEntry> &rows) {
            if (list != DISPLAYLIST_TASK)
                return;
            if (!asked) {
                if (!ask())
                    loop.quit();   // no request can go: nothing to wait for
                return;
            }
            result = ServerTasks::NotListed;
            for (const DisplayInfoEntry &row : rows) {
                if (row.id == taskid) {
                    result = ServerTasks::Listed;
                    break;
                }
            }
            loop.quit();
        });
    const QMetaObject::Connection missed =
        QObject::connect(watch, &DisplayListWatch::missed, &loop, [&](int list) {
            if (list != DISPLAYLIST_TASK)
                return;
            if (!asked && ask())
                return;
            loop.quit();
        });
    QTimer cap;
    cap.setSingleShot(true);
    QObject::connect(&cap, &QTimer::timeout, &loop, [&] {
        result = ServerTasks::NoAnswer;
        loop.quit();
    });
    if (ask() || watch->onItsWay(DISPLAYLIST_TASK)) {
        cap.start(qMax(0, capMs));
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
    QObject::disconnect(arrived);
    QObject::disconnect(missed);
    return result;
}
