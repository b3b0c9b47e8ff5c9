// Emergency page (GUI thread). Starting the emergency broadcast sets the
// emergency task's row to the start state, adds the selected terminals to
// it and sends the server the task notification. The state changes only
// from the one the press read (compare and set), so of several consoles
// pressing at once at most one starts the task, and a task that a start
// has set going refuses further presses (it says the task runs already).
// The state and the terminal rows are written in one transaction: a step
// that fails, or whose answer is lost, leaves the task as the press found
// it ("Start task error!", nothing sent). A COMMIT whose answer is lost is
// settled with the next session: the task found started then is announced
// and the operator told it runs, never reset (another console may have
// started it meanwhile). A notification
// that cannot be sent takes the start back (the task's earlier state and the
// terminal rows this press added, together, and only while the task is
// still in the start state this press wrote), so the server is not told of
// a started task it never heard of and the next press can start it; a
// take-back that fails is settled as an unanswered COMMIT. A
// failed read of the emergency task is said as such (after the database
// layer's own box), never as a missing task.
#include "qemergencypage.h"

#include "displayinfo.h"
#include "pagehelpers.h"
#include "qglobal.h"
#include "qskinbutton.h"
#include "qtabterminalinfo.h"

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
    // Nothing is written for a start the broadcast server cannot be told of.
    if (!displayinfo_check_target()) {
        g_global.messageBox(tr("Start task error!"), QMessageBox::Critical);
        return 0;
    }
    // A start of an earlier press whose COMMIT went unanswered is settled
    // first, so that what it may have left does not block this one. The
    // emergency task found started by it is announced, not reset (it may be
    // another console's start): the operator has been told that it runs.
    bool announced = false;
    if (!g_global.settleStarts(&announced)) {
        g_global.messageBox(tr("Start task error!"), QMessageBox::Critical);
        return 0;
    }
    if (announced)
        return 0;
    // The state to put back should the notification fail. A task that runs
    // already is not started again.
    int previousState = 0;
    if (!g_global.getTaskState(taskid, &previousState)) {
        g_global.messageBox(tr("Start task error!"), QMessageBox::Critical);
        return 0;
    }
    if (previousState == TASKSTATE_START) {
        g_global.messageBox(tr("The emergency task is running already!"), QMessageBox::Warning);
        return 0;
    }
    // The state (only over the one read: another console's start may have
    // won meanwhile) and the terminal rows in one transaction, so a row
    // that cannot be written, or a statement whose answer is lost, leaves
    // the task as it was.
    if (!g_global.db.begin()) {
        g_global.messageBox(tr("Start task error!"), QMessageBox::Critical);
        return 0;
    }
    bool failed = false;
    if (!g_global.changeTaskState(taskid, previousState, TASKSTATE_START, &failed)) {
        g_global.db.rollback();
        g_global.messageBox(failed ? tr("Start task error!") : tr("set emgtask state error!"),
                            QMessageBox::Critical);
        return 0;
    }
    QList<int> added;
    if (taskid != 0 && g_global.tabTerminalInfo != nullptr
        && !g_global.tabTerminalInfo->addSelectedToTask(taskid, &added)) {
        g_global.db.rollback();
        g_global.messageBox(tr("Start task error!"), QMessageBox::Critical);
        return 0;
    }
    if (!g_global.commitStart({taskid, false, previousState, added})) {
        g_global.messageBox(tr("Start task error!"), QMessageBox::Critical);
        return 0;
    }
    if (taskid == 0)
        return 1;

    displayinfo_format_taskstate(text, TASKSTATE_START, taskid);
    // To the target checked before the rows were written. A take-back
    // that fails is noted and settled with the next session.
    if (!displayinfo_send_to_server(text, static_cast<int>(strlen(text)))) {
        g_global.takeBackStart(taskid, previousState, added);
        g_global.messageBox(tr("Start task error!"), QMessageBox::Critical);
        return 0;
    }
    return 1;
}
