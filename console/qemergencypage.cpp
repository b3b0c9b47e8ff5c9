// Emergency page (GUI thread). Starting the emergency broadcast sets the
// emergency task's row to the start state, adds the selected terminals to
// it and sends the server the task notification. The state changes only
// from the one the press read (compare and set), so of several consoles
// pressing at once at most one starts the task, and a task that a start
// has set going refuses further presses ("set emgtask state error!"). A
// failing database step leaves what earlier steps wrote. A notification
// that cannot be sent takes the start back (the task's earlier state and the
// terminal rows this press added, together, and only while the task is
// still in the start state this press wrote), so the server is not told of
// a started task it never heard of and the next press can start it. A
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
    // The state to put back should the notification fail. A task whose
    // state cannot be read, that runs already, or whose state another
    // console has changed since it was read here is not started.
    int previousState = 0;
    if (!g_global.getTaskState(taskid, &previousState) || previousState == TASKSTATE_START
        || !g_global.changeTaskState(taskid, previousState, TASKSTATE_START)) {
        g_global.messageBox(tr("set emgtask state error!"), QMessageBox::Critical);
        return 0;
    }
    if (taskid == 0)
        return 1;

    QList<int> added;
    if (g_global.tabTerminalInfo != nullptr)
        g_global.tabTerminalInfo->addSelectedToTask(taskid, &added);

    displayinfo_format_taskstate(text, TASKSTATE_START, taskid);
    if (!displayinfo_send_to_server(text, static_cast<int>(strlen(text)))) {
        g_global.takeBackStart(taskid, previousState, added);
        g_global.messageBox(tr("Start task error!"), QMessageBox::Critical);
        return 0;
    }
    return 1;
}
