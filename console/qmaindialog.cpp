// QMainDialog: the main window (see qmaindialog.h). Everything runs on the
// GUI thread; the refresh runs inside the timer slot, so the window does
// not repaint while a page waits for a display list.
#include "qmaindialog.h"

#include "core/udpclient.h"
#include "qfilemgrpage.h"
#include "qglobal.h"
#include "qmainpage.h"
#include "qskinbutton.h"
#include "qsystempage.h"
#include "qterminalmgrpage.h"

#include <QDateTime>
#include <QKeyEvent>

#include "corethreads.h"
#include <QLabel>
#include <QPixmap>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace {

enum NavIndex { MainNav = 0, SystemNav = 1, FileMgrNav = 2, TerminalMgrNav = 3 };

} // namespace

// Only the main page is added to the stack here, so it sits at index 0 (MainNav); the other
// NavIndex cases also require the stack's current widget to be their page before refreshing.
QMainDialog::QMainDialog(QWidget *parent)
    : QDialog(parent)
{
    // A default palette whose window brush becomes skin item 0's pixmap when one is loaded;
    // without it the default palette is still applied.
    QPalette palette;
    SkinItem *background = g_global.skinItem(0);
    if (background && background->pixmap)
        palette.setBrush(QPalette::All, backgroundRole(), QBrush(*background->pixmap));
    setPalette(palette);

    // The stack is placed at the "pages" skin rectangle, or at the fallback (254, 101, 765 x 655)
    // when that key cannot be read.
    m_navStack = new QStackedWidget(this);
    m_mainPage = new QMainPage();
    m_navStack->addWidget(m_mainPage);
    m_navStack->setGeometry(qmainpage_skin_rect("pages"));

    // Calling the slot directly makes the main page current and moves the shared terminal selector
    // onto it; m_mainPage must already be set, or the slot returns without doing anything.
    slotmainpagebtclicked();

    setWindowTitle(tr("Korvane Program"));

    // The refresh runs every 10000 ms on the GUI thread, through timeupdate.
    connect(&m_refreshTimer, &QTimer::timeout, this, &QMainDialog::timeupdate);
    m_refreshTimer.start(10000);

    m_clock = new QWidget(this);
    auto *layout = new QVBoxLayout(m_clock);
    // Binding by reference to the pointer fills m_clockLabels itself; each label is reparented to
    // m_clock when the layout adds it.
    for (QLabel *&label : m_clockLabels) {
        label = new QLabel();
        layout->addWidget(label);
        label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    }
    m_clock->setGeometry(qmainpage_skin_rect("timepos"));

    // A QTimer's first timeout comes one interval after start, so the labels stay empty for the
    // first second.
    connect(&m_clockTimer, &QTimer::timeout, this, &QMainDialog::clockupdate);
    m_clockTimer.start(1000);
}

QMainDialog::~QMainDialog()
{
    stopCoreThreads();
    m_refreshTimer.stop();
    m_clockTimer.stop();
    // Deleting a child widget removes it from its parent, so these buttons are not deleted a
    // second time when the dialog's children are destroyed.
    delete m_mainPageButton;
    delete m_systemButton;
    delete m_fileMgrButton;
    delete m_terminalMgrButton;
}

QLabel *QMainDialog::clockLabel(int index) const
{
    // Index 0 is the date label, 1 the weekday and 2 the hour and minute; any other index gives
    // null.
    return index >= 0 && index < 3 ? m_clockLabels[index] : nullptr;
}

void QMainDialog::createNavButtons()
{
    struct Button {
        QSkinButton **field;
        const char *caption;
        int normal;
        int pressed;
        const char *key;
        void (QMainDialog::*slot)();
    };
    const Button buttons[4] = {
        {&m_mainPageButton, QT_TR_NOOP("mainpage"), 1, 2, "mainpagebt", &QMainDialog::slotmainpagebtclicked},
        {&m_systemButton, QT_TR_NOOP("system"), 3, 4, "systembt", &QMainDialog::slotsystembtclicked},
        {&m_fileMgrButton, QT_TR_NOOP("filemgr"), 5, 6, "filemgrbt", &QMainDialog::slotfilemgrbtclicked},
        {&m_terminalMgrButton, QT_TR_NOOP("terminalmgr"), 7, 8, "terminalmgrbt",
         &QMainDialog::slotterminalmgrbtclicked},
    };
    for (const Button &b : buttons) {
        // Deleting the previous button lets a second call replace the four buttons instead of
        // stacking new ones; on the first call the field is null and delete does nothing.
        delete *b.field;
        auto *button = new QSkinButton(this);
        button->setText(tr(b.caption));
        SkinItem *n = g_global.skinItem(b.normal);
        SkinItem *p = g_global.skinItem(b.pressed);
        button->setPixmap(n ? n->pixmap : nullptr, p ? p->pixmap : nullptr);
        button->setGeometry(qmainpage_skin_rect(b.key));
        // qOverload<> selects QSkinButton's clicked signal that takes no arguments, which then
        // calls the member slot stored in the table.
        connect(button, qOverload<>(&QSkinButton::clicked), this, b.slot);
        *b.field = button;
    }
}

void QMainDialog::clockupdate()
{
    const QString weekdays[7] = {tr("Monday"), tr("Tuesday"),  tr("Wednesday"), tr("Thursday"),
                                 tr("Friday"), tr("Saturday"), tr("Sunday")};
    const QDateTime now = QDateTime::currentDateTime();
    const QDate date = now.date();
    const QTime time = now.time();
    m_clockLabels[0]->setText(date.toString(QStringLiteral("yyyy")) + tr("Year") +
                              date.toString(QStringLiteral("MM")) + tr("Month") +
                              date.toString(QStringLiteral("dd")) + tr("Day"));
    // dayOfWeek gives 1 for Monday through 7 for Sunday, and 0 for an invalid date, which leaves
    // the label empty; for example, 3 selects weekdays[2], Wednesday.
    const int day = date.dayOfWeek();
    m_clockLabels[1]->setText(day >= 1 && day <= 7 ? weekdays[day - 1] : QString());
    m_clockLabels[2]->setText(time.toString(QStringLiteral("hh")) + tr("Hour") +
                              time.toString(QStringLiteral("mm")) + tr("Minute"));
}

void QMainDialog::timeupdate()
{
    // A refresh is no operator's action: a database trouble it meets is
    // shown once, not every 10 seconds.
    QDBManager::RefreshScope quiet(g_global.db);
    // The quiet scope is held until the switch ends, so it covers whichever page refresh runs.
    switch (m_navStack->currentIndex()) {
    case MainNav:
        if (m_mainPage && m_navStack->currentWidget() == m_mainPage)
            m_mainPage->refreshCurrentPage();
        break;
    case SystemNav:
        if (m_systemPage && m_navStack->currentWidget() == m_systemPage)
            m_systemPage->refreshCurrentPage();
        break;
    case FileMgrNav:
        if (m_fileMgrPage && m_navStack->currentWidget() == m_fileMgrPage)
            m_fileMgrPage->refreshCurrentPage();
        break;
    case TerminalMgrNav:
        if (m_terminalMgrPage && m_navStack->currentWidget() == m_terminalMgrPage)
            m_terminalMgrPage->refreshCurrentPage();
        break;
    default:
        break;
    }
}

void QMainDialog::slotmainpagebtclicked()
{
    if (!m_mainPage)
        return;
    m_navStack->setCurrentWidget(m_mainPage);
    // This only moves the selector onto the page when the page's current index is 0 to 2.
    m_mainPage->showTerminalSelector();
}

void QMainDialog::slotsystembtclicked()
{
    if (m_systemPage)
        m_navStack->setCurrentWidget(m_systemPage);
}

void QMainDialog::slotfilemgrbtclicked()
{
    if (m_fileMgrPage)
        m_navStack->setCurrentWidget(m_fileMgrPage);
}

void QMainDialog::slotterminalmgrbtclicked()
{
    if (!m_terminalMgrPage)
        return;
    m_navStack->setCurrentWidget(m_terminalMgrPage);
    m_terminalMgrPage->showTerminalSelector();
}

void QMainDialog::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape)
        return; // Escape neither rejects nor closes the main window
    QDialog::keyPressEvent(event);
}
