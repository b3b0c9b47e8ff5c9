// QTimeSettingPage: the date and time setting page (see qtimesettingpage.h).
#include "qtimesettingpage.h"

#include "pagehelpers.h"
#include "qskinbutton.h"

#include <QCalendarWidget>
#include <QComboBox>
#include <QDate>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QTextCharFormat>
#include <QTime>

namespace {

// Fills items 0 to count-1 in order, each shown as its decimal number and holding the same value
// as data, so an item's index equals its number: count 24 gives "0" to "23".
QComboBox *numberCombo(int count)
{
    // No parent here; the combo is reparented to m_timeBox when the row layout adds it.
    auto *combo = new QComboBox();
    for (int i = 0; i < count; i++)
        combo->addItem(QString::number(i, 10), i);
    return combo;
}

} // namespace

QTimeSettingPage::QTimeSettingPage(QWidget *parent)
    : QWidget(parent)
{
    m_calendar = new QCalendarWidget(this);
    // Dates before 1900-01-01 or after 3000-01-01 cannot be selected.
    m_calendar->setMinimumDate(QDate(1900, 1, 1));
    m_calendar->setMaximumDate(QDate(3000, 1, 1));
    m_calendar->setGridVisible(true);
    m_calendar->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
    // A system set to Chinese keeps the calendar's default locale; any other language gets English
    // month and day names.
    if (QLocale::system().language() != QLocale::Chinese)
        m_calendar->setLocale(QLocale(QLocale::English));
    // All seven weekday columns, weekends included, draw their text white.
    QTextCharFormat weekday;
    weekday.setForeground(QBrush(Qt::white, Qt::SolidPattern));
    for (int day = Qt::Monday; day <= Qt::Sunday; day++)
        m_calendar->setWeekdayTextFormat(static_cast<Qt::DayOfWeek>(day), weekday);
    m_calendar->setGeometry(pagehelpers_skin_rect("calender"));

    m_timeLabel = new QLabel(tr("Time :"));
    m_hourLabel = new QLabel(tr("Hour"));
    m_minuteLabel = new QLabel(tr("Minute"));
    m_secondLabel = new QLabel(tr("Second"));
    m_hourCombo = numberCombo(24);
    m_minuteCombo = numberCombo(60);
    m_secondCombo = numberCombo(60);
    // Must run only after all three combos exist, since it selects by index: at 14:05:09 it
    // selects items 14, 5 and 9.
    setCurrentTime();

    // The labels, created without a parent, become children of this box through its layout.
    m_timeBox = new QWidget(this);
    auto *row = new QHBoxLayout(m_timeBox);
    row->setSpacing(10);
    row->addWidget(m_timeLabel);
    row->addWidget(m_hourCombo);
    row->addWidget(m_hourLabel);
    row->addWidget(m_minuteCombo);
    row->addWidget(m_minuteLabel);
    row->addWidget(m_secondCombo);
    row->addWidget(m_secondLabel);
    m_timeBox->setGeometry(pagehelpers_skin_rect("timelayout"));

    m_setTimeButton = pagehelpers_make_button(this, tr("SetTime"), 33, 34, "settimebt");
    connect(m_setTimeButton, qOverload<>(&QSkinButton::clicked), this,
            &QTimeSettingPage::slotsettimebtclicked);
}

QTimeSettingPage::~QTimeSettingPage()
{
    delete m_setTimeButton;
}

void QTimeSettingPage::setCurrentTime()
{
    const QTime now = QTime::currentTime();
    m_hourCombo->setCurrentIndex(now.hour());
    m_minuteCombo->setCurrentIndex(now.minute());
    m_secondCombo->setCurrentIndex(now.second());
}

void QTimeSettingPage::resetDateTime()
{
    m_calendar->setSelectedDate(QDate::currentDate());
    setCurrentTime();
}

int QTimeSettingPage::slotsettimebtclicked()
{
    // Reads neither the calendar nor the combos.
    return 1;
}
