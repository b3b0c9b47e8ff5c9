// QSystemPage: the "system" navigation page (see qsystempage.h). GUI thread.
#include "qsystempage.h"

#include "qmainpage.h"
#include "qsysteminfopage.h"
#include "qsystemsettingpage.h"
#include "qtimesettingpage.h"

#include <QListWidget>
#include <QStackedWidget>

QSystemPage::QSystemPage(QWidget *parent)
    : QWidget(parent)
{
    m_iconList = qmainpage_new_icon_list(this);
    createIcons();
    qmainpage_style_list(m_iconList);
    m_iconList->setGeometry(qmainpage_skin_rect("systemlist"));

    m_pageStack = qmainpage_new_stack(this, "systempage");
    m_systemInfoPage = new QSystemInfoPage();
    m_pageStack->addWidget(m_systemInfoPage);

    // Selecting row 0 fires the currentItemChanged connection made in createIcons, so changePage
    // runs once for the first page.
    m_iconList->setCurrentRow(0);
}

QSystemPage::~QSystemPage() = default;

void QSystemPage::createIcons()
{
    qmainpage_add_item(m_iconList, 16, tr("SystemInfo"));
    connect(m_iconList, &QListWidget::currentItemChanged, this, &QSystemPage::changePage);
}

void QSystemPage::changePage(QListWidgetItem *current, QListWidgetItem *previous)
{
    // Nothing is reset when qmainpage_switch_page reports that no switch took place.
    if (!qmainpage_switch_page(m_iconList, m_pageStack, current, previous))
        return;
    // Stack indexes 1 (volume setting) and 2 (date and time setting) reset
    // their pages; this page adds no such pages itself.
    const int index = m_pageStack->currentIndex();
    // qobject_cast yields null for a widget of another type, so a widget at index 1 or 2 that is
    // not the expected page is left alone.
    if (index == 1) {
        if (auto *page = qobject_cast<QSystemSettingPage *>(m_pageStack->widget(1)))
            page->setVolumeIndex();
    } else if (index == 2) {
        if (auto *page = qobject_cast<QTimeSettingPage *>(m_pageStack->widget(2)))
            page->resetDateTime();
    }
}

void QSystemPage::refreshCurrentPage()
{
    // Only the system information page reads the database on the timed refresh, and only while it
    // is the page shown.
    if (m_pageStack->currentIndex() == 0)
        m_systemInfoPage->refresh();
}
