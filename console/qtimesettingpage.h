#ifndef QTIMESETTINGPAGE_H
#define QTIMESETTINGPAGE_H

#include <QWidget>

class QCalendarWidget;
class QComboBox;
class QLabel;
class QSkinButton;

// Date and time setting page of the system navigation page: a calendar,
// hour, minute and second combos and a "SetTime" button. The button applies
// nothing: neither the clock nor any setting changes. Nothing creates this
// page. GUI thread only.
class QTimeSettingPage : public QWidget
{
    Q_OBJECT

public:
    explicit QTimeSettingPage(QWidget *parent = nullptr);
    ~QTimeSettingPage() override;

    // Selects today in the calendar and the current time in the combos.
    void resetDateTime();

    QCalendarWidget *calendar() const { return m_calendar; }
    QComboBox *hourCombo() const { return m_hourCombo; }
    QComboBox *minuteCombo() const { return m_minuteCombo; }
    QComboBox *secondCombo() const { return m_secondCombo; }
    QSkinButton *setTimeButton() const { return m_setTimeButton; }

protected slots:
    // Returns 1 and does nothing else.
    int slotsettimebtclicked();

private:
    void setCurrentTime();

    QCalendarWidget *m_calendar;
    QLabel *m_timeLabel;
    QLabel *m_hourLabel;
    QLabel *m_minuteLabel;
    QLabel *m_secondLabel;
    QComboBox *m_hourCombo;
    QComboBox *m_minuteCombo;
    QComboBox *m_secondCombo;
    QWidget *m_timeBox;
    QSkinButton *m_setTimeButton;
};

#endif
