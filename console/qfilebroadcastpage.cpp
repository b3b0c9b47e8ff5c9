// QFilebroadcastPage: the file broadcast page (see qfilebroadcastpage.h).
// GUI thread only. Rows already written stay when a later step fails.
#include "qfilebroadcastpage.h"

#include "displayinfo.h"
#include "qfilelistwidget.h"
#include "qglobal.h"
#include "qskinbutton.h"
#include "qtabterminalinfo.h"

#include <QListWidget>
#include <QMessageBox>
#include <QTabWidget>

#include <cstring>

namespace {

QSkinButton *makeButton(QWidget *page, const QString &caption, int normal, int pressed, const char *key)
{
    auto *button = new QSkinButton(page);
    button->setText(caption);
    SkinItem *n = g_global.skinItem(normal);
    SkinItem *p = g_global.skinItem(pressed);
    button->setPixmap(n ? n->pixmap : nullptr, p ? p->pixmap : nullptr);
    QRect rect;
    if (g_global.getSkinRect(QStringLiteral("skin"), QString::fromLatin1(key), rect))
        button->setGeometry(rect);
    else
        button->setGeometry(8, 435, 236, 276);
    return button;
}

// The list of the selector's current tab, or null when it has no tab.
QListWidget *currentTabList()
{
    QTabTerminalInfo *selector = g_global.tabTerminalInfo;
    if (!selector || !selector->tabWidget())
        return nullptr;
    const int index = selector->tabWidget()->currentIndex();
    QList<GroupTab *> *tabs = selector->groupTabList();
    if (index < 0 || index >= tabs->size())
        return nullptr;
    return tabs->at(index)->list;
}

} // namespace

QFilebroadcastPage::QFilebroadcastPage(QWidget *parent)
    : QWidget(parent)
{
    m_startButton = makeButton(this, tr("StartFB"), 21, 22, "startfbbt");
    m_selectAllButton = makeButton(this, tr("SelectAll"), 35, 36, "selectallbt");
    m_cancelAllButton = makeButton(this, tr("CancelAll"), 37, 38, "cancelallbt");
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
    {
        QFileListWidget chooser(this);
        taskid = chooser.exec();
    }
    if (taskid <= 0)
        return 1; // cancelled, or no task was made

    // A failure to write the terminal rows has been reported by the
    // database layer; the server is told about the task all the same.
    selector->addSelectedToTask(taskid);
    displayinfo_format_taskstate(text, TASKSTATE_START, taskid);
    if (!displayinfo_send_to_server(text, static_cast<int>(strnlen(text, sizeof text)))) {
        g_global.messageBox(tr("Start task error!"), QMessageBox::Critical);
        return 0;
    }
    return 1;
}

int QFilebroadcastPage::slotselectallbtclicked()
{
    QListWidget *list = currentTabList();
    if (!list)
        return 0;
    list->selectAll();
    return 1;
}

int QFilebroadcastPage::slotcancelallbtclicked()
{
    QListWidget *list = currentTabList();
    if (!list)
        return 0;
    list->clearSelection();
    return 1;
}
