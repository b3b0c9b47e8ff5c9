// QTimeSettingPage: the date and time setting page (see qtimesettingpage.h).
#include "qtimesettingpage.h"

#include "qglobal.h"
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

// Every widget of the page falls back to this rectangle when its skin key
// cannot be read.
QRect pageRect(const char *key)
{
    QRect rect;
    if (g_global.getSkinRect("skin", key, rect))
        return rect;
    return QRect(8, 435, 236, 276);
}

QComboBox *numberCombo(int count)
{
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
    m_calendar->setMinimumDate(QDate(1900, 1, 1));
    m_calendar->setMaximumDate(QDate(3000, 1, 1));
    m_calendar->setGridVisible(true);
    m_calendar->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
    if (QLocale::system().language() != QLocale::Chinese)
        m_calendar->setLocale(QLocale(QLocale::English));
    // All seven weekday columns, weekends included, draw their text white.
    QTextCharFormat weekday;
    weekday.setForeground(QBrush(Qt::white, Qt::SolidPattern));
    for (int day = Qt::Monday; day <= Qt::Sunday; day++)
        m_calendar->setWeekdayTextFormat(static_cast<Qt::DayOfWeek>(day), weekday);
    m_calendar->setGeometry(pageRect("calender"));

    m_timeLabel = new QLabel(tr("Time :"));
    m_hourLabel = new QLabel(tr("Hour"));
    m_minuteLabel = new QLabel(tr("Minute"));
    m_secondLabel = new QLabel(tr("Second"));
    m_hourCombo = numberCombo(24);
    m_minuteCombo = numberCombo(60);
    m_secondCombo = numberCombo(60);
    setCurrentTime();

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
    m_timeBox->setGeometry(pageRect("timelayout"));

    m_setTimeButton = new QSkinButton(this);
    m_setTimeButton->setText(tr("SetTime"));
    SkinItem *normal = g_global.skinItem(33);
    SkinItem *pressed = g_global.skinItem(34);
    m_setTimeButton->setPixmap(normal ? normal->pixmap : nullptr, pressed ? pressed->pixmap : nullptr);
    m_setTimeButton->setGeometry(pageRect("settimebt"));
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
    return 1;
}
