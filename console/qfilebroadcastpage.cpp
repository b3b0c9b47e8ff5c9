// QFilebroadcastPage: the file broadcast page (see qfilebroadcastpage.h).
// GUI thread only. The chooser writes the task with its media and terminal
// rows in one transaction: a row that cannot be written leaves none of them
// ("Start task error!", nothing sent). When the notification cannot be sent,
// the task this press created
// goes again with its media and terminal rows, so no started task is left
// behind that the server was never told of: all of it in one transaction,
// and only while the task is still in the start state this press wrote (a
// task someone else has moved on meanwhile stays as it is).
#include "qfilebroadcastpage.h"

#include "displayinfo.h"
#include "pagehelpers.h"
#include "qfilelistwidget.h"
#include "qglobal.h"
#include "qskinbutton.h"
#include "qtabterminalinfo.h"

#include <QListWidget>
#include <QMessageBox>

#include <cstring>
#include <memory>

QFilebroadcastPage::QFilebroadcastPage(QWidget *parent)
    : QWidget(parent)
{
    m_startButton = pagehelpers_make_button(this, tr("StartFB"), 21, 22, "startfbbt");
    m_selectAllButton = pagehelpers_make_button(this, tr("SelectAll"), 35, 36, "selectallbt");
    m_cancelAllButton = pagehelpers_make_button(this, tr("CancelAll"), 37, 38, "cancelallbt");
    connect(m_startButton, qOverload<>(&QSkinButton::clicked), this,
            &QFilebroadcastPage::slotstartFBbtclicked);
    connect(m_selectAllButton, qOverload<>(&QSkinButton::clicked), this,
            &QFilebroadcastPage::slotselectallbtclicked);
    connect(m_cancelAllButton, qOverload<>(&QSkinButton::clicked), this,
            &QFilebroadcastPage::slotcancelallbtclicked);
}

QFilebroadcastPage::~QFilebroadcastPage()
{
    delete m_startButton;
    delete m_selectAllButton;
    delete m_cancelAllButton;
}

int QFilebroadcastPage::slotstartFBbtclicked()
{
    char text[32] = {0};
    QTabTerminalInfo *selector = g_global.tabTerminalInfo;
    if (!selector || !selector->checkSelection())
        return 0;

    int taskid = 0;
    bool failed = false;
    {
        // The chooser reads the media as it is made: one database box for
        // the press, then this page's own word; an empty chooser is never
        // opened for media that could not be read.
        std::unique_ptr<QFileListWidget> chooser;
        {
            QDBManager::PressScope press(g_global.db);
            chooser = std::make_unique<QFileListWidget>(this);
        }
        if (chooser->mediaFailed()) {
            g_global.messageBox(tr("The media could not be read."), QMessageBox::Critical);
            return 0;
        }
        chooser->setTaskRows([selector](int id) { return selector->addSelectedToTask(id) != 0; });
        taskid = chooser->exec();
        failed = chooser->startFailed();
    }
    if (failed) {
        // The task, media or terminal rows could not all be written: none
        // stays, and the server is told nothing.
        g_global.messageBox(tr("Start task error!"), QMessageBox::Critical);
        return 0;
    }
    if (taskid <= 0)
        return 1; // cancelled, or no task was made

    QDBManager::PressScope press(g_global.db);   // the take-back below: one box at most
    displayinfo_format_taskstate(text, TASKSTATE_START, taskid);
    if (!displayinfo_send_to_server(text, static_cast<int>(strnlen(text, sizeof text)))) {
        g_global.deleteTask(taskid, TASKSTATE_START);
        g_global.messageBox(tr("Start task error!"), QMessageBox::Critical);
        return 0;
    }
    return 1;
}

int QFilebroadcastPage::slotselectallbtclicked()
{
    QListWidget *list = pagehelpers_current_tab_list();
    if (!list)
        return 0;
    list->selectAll();
    return 1;
}

int QFilebroadcastPage::slotcancelallbtclicked()
{
    QListWidget *list = pagehelpers_current_tab_list();
    if (!list)
        return 0;
    list->clearSelection();
    return 1;
}
