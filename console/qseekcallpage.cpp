// Seek call page. Everything runs on the GUI thread; the page keeps no state
// besides its buttons: a call is not remembered, so StopCall may be pressed
// at any time and StartCall again while a call runs. StartCall calls the
// selected terminals the selector shows online; when that is none of them,
// it says so and fails rather than reporting a call that went nowhere.
#include "qseekcallpage.h"

#include "displayinfo.h"
#include "pagehelpers.h"
#include "qglobal.h"
#include "qskinbutton.h"
#include "qtabterminalinfo.h"
#include "core/cmdpacket.h"

#include <QListWidget>
#include <QMessageBox>

#include <cstring>

QSeekCallPage::QSeekCallPage(QWidget *parent)
    : QWidget(parent)
{
    m_startCallButton = pagehelpers_make_button(this, tr("StartCall"), 21, 22, "startcallbt");
    m_stopCallButton = pagehelpers_make_button(this, tr("StopCall"), 23, 24, "stopcallbt");
    m_selectAllButton = pagehelpers_make_button(this, tr("SelectAll"), 35, 36, "selectallbt");
    m_cancelAllButton = pagehelpers_make_button(this, tr("CancelAll"), 37, 38, "cancelallbt");

    connect(m_startCallButton, qOverload<>(&QSkinButton::clicked), this, &QSeekCallPage::slotstartcallbtclicked);
    connect(m_stopCallButton, qOverload<>(&QSkinButton::clicked), this, &QSeekCallPage::slotstopcallbtclicked);
    connect(m_selectAllButton, qOverload<>(&QSkinButton::clicked), this, &QSeekCallPage::slotselectallbtclicked);
    connect(m_cancelAllButton, qOverload<>(&QSkinButton::clicked), this, &QSeekCallPage::slotcancelallbtclicked);
}

QSeekCallPage::~QSeekCallPage()
{
    delete m_startCallButton;
    delete m_stopCallButton;
    delete m_selectAllButton;
    delete m_cancelAllButton;
}

// Sends one seek call list: the first of a call as SELECT_SEEKCALL, every
// later one as SELECT_SEEKCALL_NEXT.
static void sendSeekList(selectlist_data *list, int count, bool *sent)
{
    list->count = count;
    displayinfo_send_selectlist(*sent ? SELECT_SEEKCALL_NEXT : SELECT_SEEKCALL, list);
    *sent = true;
}

int QSeekCallPage::slotstartcallbtclicked()
{
    selectlist_data list;
    memset(&list, 0, sizeof(list));

    QTabTerminalInfo *selector = g_global.tabTerminalInfo;
    if (selector == nullptr || !selector->checkSelection())
        return 0;

    bool sent = false;
    int count = 0;
    const QList<TerminalItem *> &items = *selector->terminalItemList();
    for (int i = 0; i < items.size(); i++) {
        const TerminalItem *t = items.at(i);
        QListWidgetItem *entry = t->item;
        if (entry == nullptr || entry->listWidget() == nullptr || !entry->isSelected()
            || t->netstate != 1)
            continue;
        if (count == SELECTLIST_MAXENTRIES) {
            sendSeekList(&list, count, &sent);
            memset(&list, 0, sizeof(list));
            count = 0;
        }
        list.entries[count].id = t->id;
        count++;
        // A terminal's items stand together: send each terminal once.
        while (i + 1 < items.size() && items.at(i + 1)->id == t->id)
            i++;
    }
    if (count > 0)
        sendSeekList(&list, count, &sent);
    if (!sent) {
        // Selected, but none of them online: a call to nobody is no call.
        g_global.messageBox(tr("None of the selected terminals is online: nobody was called."),
                            QMessageBox::Warning);
        return 0;
    }
    return 1;
}

int QSeekCallPage::slotstopcallbtclicked()
{
    displayinfo_stop_call();
    return 1;
}

QListWidget *QSeekCallPage::currentTabList() const
{
    return pagehelpers_current_tab_list();
}

int QSeekCallPage::slotselectallbtclicked()
{
    if (QListWidget *list = currentTabList())
        list->selectAll();
    return 1;
}

int QSeekCallPage::slotcancelallbtclicked()
{
    if (QListWidget *list = currentTabList())
        list->clearSelection();
    return 1;
}
