// Emergency page (GUI thread). Starting the emergency broadcast sets the
// emergency task's row to the start state, adds the selected terminals to
// it and sends the server the task notification. The press reads the state
// with the task's row locked and writes the state, the terminal rows and
// reads the server's address in that one transaction, so of several
// consoles pressing at once one starts the task and the others find it
// started; a step that fails, or whose answer is lost, leaves the task as
// the press found it ("Start task error!", nothing sent).
//
// A task found in the start state is not taken as running on the
// database's word: some console wrote it, and that console may have died
// before it told the server. With the row still locked, the broadcast
// server's own task list says (servertasks_check):
//   - it lists the task: it runs ("running already"), nothing is sent;
//   - a whole list leaves it out: nothing plays it, and the press starts
//     it as any start does (this operator's terminals added, the server
//     told, and the operator told so);
//   - no list comes: the operator is told that the database holds the task
//     as running and the broadcast server did not answer; nothing changes.
// Each press (and each settling) of the task holds, after the task's row,
// a named lock of the database server until it has told the server or
// given up (QGlobal::StartLock): the row lock ends with the COMMIT, the
// start lock only after the notification, so a second console looks at the
// server's list only after the first has told it: each start is ordered
// once.
//
// A COMMIT whose answer is lost is noted and settled with the next session
// by the same rule (QGlobal::settleStarts); a press settles its own task
// itself. A notification that cannot be sent takes the start back (the
// task's earlier state and the terminal rows this press added, together,
// and only while the task is still in the start state), so the next press
// can start it; a take-back that fails is settled as an unanswered COMMIT.
// A failed read of the emergency task is said as such (after the database
// layer's own box), never as a missing task.
#include "qemergencypage.h"

#include "displayinfo.h"
#include "pagehelpers.h"
#include "qglobal.h"
#include "qskinbutton.h"
#include "qtabterminalinfo.h"
#include "servertasks.h"

#include <QMessageBox>

#include <cstring>

QEmergencyPage::QEmergencyPage(QWidget *parent)
    : QWidget(parent)
{
    m_startButton = pagehelpers_make_button(this, tr("StartEMG"), 21, 22, "startspeechbt");
    connect(m_startButton, qOverload<>(&QSkinButton::clicked), this, &QEmergencyPage::slotstartemgbtclicked);
}

QEmergencyPage::~QEmergencyPage()
{
    delete m_startButton;
}

int QEmergencyPage::slotstartemgbtclicked()
{
    QDBManager::PressScope press(g_global.db);   // one database box for the press
    int taskid = 0;
    char text[32];
    memset(text, 0, sizeof(text));

    // "No emergency task!" only when the database said there is none; a
    // task that could not be read is not called missing.
    bool readFailed = false;
    if (!g_global.getEmgTaskId(&taskid, &readFailed)) {
        if (readFailed)
            g_global.messageBox(tr("The emergency task could not be read."), QMessageBox::Critical);
        else
            g_global.messageBox(tr("No emergency task!"), QMessageBox::Warning);
        return 0;
    }
    // Starts of earlier presses whose COMMIT went unanswered are settled
    // first, so that what they may have left does not block this one; one
    // of this task is settled by this press, below.
    bool announced = false;
    if (!g_global.settleStarts(&announced, taskid)) {
        g_global.messageBox(tr("Start task error!"), QMessageBox::Critical);
        return 0;
    }
    if (!g_global.db.begin()) {
        g_global.messageBox(tr("Start task error!"), QMessageBox::Critical);
        return 0;
    }
    // From here to the end of the transaction the task's row is locked.
    int previousState = 0;
    bool failed = false;
    if (!g_global.lockTaskState(taskid, &previousState, &failed)) {
        g_global.db.rollback();
        g_global.messageBox(failed ? tr("Start task error!") : tr("set emgtask state error!"),
                            QMessageBox::Critical);
        return 0;
    }
    // And from here until this press has told the server or given up, the
    // task's start lock, which outlasts the COMMIT: let go before the
    // rollback and the page's box on every way out.
    QGlobal::StartLock order(g_global.db, taskid);
    if (!order.take()) {
        g_global.db.rollback();
        g_global.messageBox(tr("Start task error!"), QMessageBox::Critical);
        return 0;
    }
    const bool foundStarted = previousState == TASKSTATE_START;
    if (foundStarted) {
        switch (servertasks_check(taskid, servertasks_cap_in_transaction())) {
        case ServerTasks::Listed:
            order.release();
            g_global.db.rollback();
            g_global.forgetStart(taskid);
            g_global.messageBox(tr("The emergency task is running already!"), QMessageBox::Warning);
            return 0;
        case ServerTasks::NoAnswer:
            order.release();
            g_global.db.rollback();
            g_global.messageBox(tr("The database holds the emergency task as running, and the broadcast server "
                                   "did not answer."),
                                QMessageBox::Critical);
            return 0;
        case ServerTasks::NotListed:
            break;   // nothing plays it: started below, the state left as it is
        }
    } else {
        // Whatever an earlier press of this console left of this task is
        // not in the database.
        g_global.forgetStart(taskid);
        if (!g_global.changeTaskState(taskid, previousState, TASKSTATE_START, &failed)) {
            order.release();
            g_global.db.rollback();
            g_global.messageBox(failed ? tr("Start task error!") : tr("set emgtask state error!"),
                                QMessageBox::Critical);
            return 0;
        }
    }
    QList<int> added;
    if (taskid != 0 && g_global.tabTerminalInfo != nullptr
        && !g_global.tabTerminalInfo->addSelectedToTask(taskid, &added)) {
        order.release();
        g_global.db.rollback();
        g_global.messageBox(tr("Start task error!"), QMessageBox::Critical);
        return 0;
    }
    // The server's address as it stands at the COMMIT.
    if (taskid != 0 && !displayinfo_take_target()) {
        order.release();
        g_global.db.rollback();
        g_global.messageBox(tr("Start task error!"), QMessageBox::Critical);
        return 0;
    }
    if (!g_global.commitStart({taskid, false, previousState, added})) {
        order.release();
        g_global.messageBox(tr("Start task error!"), QMessageBox::Critical);
        return 0;
    }
    if (taskid == 0)
        return 1;

    displayinfo_format_taskstate(text, TASKSTATE_START, taskid);
    // A take-back that fails is noted and settled with the next session.
    // Taken back before the lock goes: another console's start of the task
    // found started cannot come between and be undone by it.
    if (!displayinfo_send_to_server(text, static_cast<int>(strlen(text)))) {
        g_global.takeBackStart(taskid, previousState, added);
        order.release();
        g_global.messageBox(tr("Start task error!"), QMessageBox::Critical);
        return 0;
    }
    order.release();
    g_global.forgetStart(taskid);
    if (foundStarted)
        g_global.messageBox(tr("The broadcast server was not running the emergency task: it has been started."),
                            QMessageBox::Information);
    return 1;
}
