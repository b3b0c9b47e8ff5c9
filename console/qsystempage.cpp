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
    m_iconList = new QListWidget(this);
    QPalette palette;
    palette.setBrush(QPalette::All, QPalette::Base, QBrush(QColor(63, 89, 114)));
    m_iconList->setPalette(palette);
    createIcons();
    qmainpage_style_list(m_iconList);
    m_iconList->setGeometry(qmainpage_skin_rect("systemlist"));

    m_pageStack = new QStackedWidget(this);
    m_pageStack->setGeometry(qmainpage_skin_rect("systempage"));
    m_systemInfoPage = new QSystemInfoPage();
    m_pageStack->addWidget(m_systemInfoPage);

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
    QListWidgetItem *item = current ? current : previous;
    if (!item)
        return;
    m_pageStack->setCurrentIndex(m_iconList->row(item));
    // Stack indexes 1 (volume setting) and 2 (date and time setting) reset
    // their pages; this page adds no such pages itself.
    const int index = m_pageStack->currentIndex();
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
    if (m_pageStack->currentIndex() == 0)
        m_systemInfoPage->refresh();
}
