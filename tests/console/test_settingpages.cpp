// Volume and date/time setting pages: the volume page's effects on the
// global volume, "config.ini", the terminal core and the status the server
// peer receives; the time page's widgets and its button that applies
// nothing; the system navigation page resetting both pages.
#include <QtTest>

#include "qglobal.h"
#include "qskinbutton.h"
#include "qsystempage.h"
#include "qsystemsettingpage.h"
#include "qtimesettingpage.h"
#include "core/cmdpacket.h"
#include "core/webhandle.h"
#include "support/qt_boxrecorder.h"
#include "support/qt_dbfixture.h"
#include "support/serverpeer.h"

#include <QCalendarWidget>
#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QStackedWidget>
#include <QTextCharFormat>

#include <cstring>
#include <memory>

using namespace std::chrono_literals;

static int invokeInt(QObject *object, const char *slot)
{
    int result = -1;
    QMetaObject::invokeMethod(object, slot, Qt::DirectConnection, Q_RETURN_ARG(int, result));
    return result;
}

// The seconds since midnight shown by the three combos.
static int comboSeconds(QTimeSettingPage &page)
{
    return page.hourCombo()->currentData().toInt() * 3600 + page.minuteCombo()->currentData().toInt() * 60 +
           page.secondCombo()->currentData().toInt();
}

// True when `shown` lies within a few seconds before `after` (wrapping at
// midnight).
static bool nearNow(int shown, int after)
{
    const int diff = ((after - shown) % 86400 + 86400) % 86400;
    return diff <= 5;
}

class TestSettingPages : public QObject
{
    Q_OBJECT

private:
    QString oldDir;
    QtDbFixture db;
    std::unique_ptr<serverpeer::Peer> peer;
    std::unique_ptr<serverpeer::CoreSetup> core;
    BoxRecorder *boxes = nullptr;

    QByteArray configBytes() const
    {
        g_global.flushSettings();
        QFile ini("config.ini");
        return ini.open(QIODevice::ReadOnly) ? ini.readAll() : QByteArray();
    }
    QVariant configValue(const char *key) const
    {
        g_global.flushSettings();
        return QSettingsFile::valueIn("config.ini", "config", QString::fromLatin1(key));
    }
    terminal_status lastStatus() const
    {
        terminal_status status;
        std::memset(&status, 0, sizeof status);
        const auto got = peer->received_cmd(CMD_SYNCTERMINAL);
        if (!got.empty())
            std::memcpy(&status, got.back().packet.data, sizeof status);
        return status;
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(db.ready(), qPrintable(db.error()));
        // The core's peer on 127.0.0.2, the core bound to 127.0.0.1; the
        // console works in the core's folder, so both use one "config.ini".
        peer.reset(new serverpeer::Peer());
        QVERIFY(peer->start_with_free_core_port());
        core.reset(new serverpeer::CoreSetup(peer->ip(), peer->port()));
        oldDir = QDir::currentPath();
        QVERIFY(QDir::setCurrent(QString::fromStdString(core->dir())));
        {
            QSettings settings("config.ini", QSettings::IniFormat);
            settings.setValue("config/volume", 80);
        }
        g_global.init();
        QCOMPARE(g_global.volume, 80);
        configmgr_set_volume(g_global.volume);
    }
    void cleanupTestCase()
    {
        g_global.db.closeDB();
        QDir::setCurrent(oldDir);
        core.reset();
        peer.reset();
    }
    void init()
    {
        boxes = new BoxRecorder;
        peer->clear();
    }
    void cleanup()
    {
        delete boxes;
        boxes = nullptr;
    }

    // The volume page's widgets: 101 entries whose user data is their
    // volume, laid out from skin key "ippos".
    void volumePageWidgets()
    {
        QSystemSettingPage page;
        QComboBox *combo = page.volumeCombo();
        QCOMPARE(combo->count(), 101);
        for (int i : {0, 1, 57, 100}) {
            QCOMPARE(combo->itemText(i), QString::number(i));
            QCOMPARE(combo->itemData(i).toInt(), i);
        }
        QCOMPARE(page.setButton()->text(), QString("setvol"));
        QWidget *box = combo->parentWidget();
        QCOMPARE(box->parentWidget(), static_cast<QWidget *>(&page));
        QCOMPARE(box->geometry(), QRect(3, 400, 400, 60));
        QLabel *label = box->findChild<QLabel *>();
        QVERIFY(label);
        QCOMPARE(label->text(), QString("Volume :"));
    }

    // Setting the volume: the global value, "config.ini" (other keys kept),
    // the core's volume and a status report carrying it at the peer; an
    // unchanged entry is applied and reported again; a global volume
    // outside 0..100 leaves no entry current and setvol applies 0.
    void setVolume()
    {
        QSystemSettingPage page;
        g_global.volume = 35;
        page.setVolumeIndex();
        QCOMPARE(page.volumeCombo()->currentIndex(), 35);

        page.volumeCombo()->setCurrentIndex(42);
        page.setButton()->click();
        QCOMPARE(g_global.volume, 42);
        QCOMPARE(configValue("volume").toInt(), 42);
        QCOMPARE(configValue("ipaddr").toString(), QString::fromStdString(peer->ip()));
        QCOMPARE(configValue("port").toInt(), peer->port());
        QCOMPARE(configmgr_get_volume(), 42);
        QVERIFY(peer->wait_cmd(CMD_SYNCTERMINAL, 1, 10s));
        QCOMPARE(int(lastStatus().volume), 42);
        QCOMPARE(std::memcmp(peer->received_cmd(CMD_SYNCTERMINAL).back().packet.data, configmgr_get_status(),
                             sizeof(terminal_status)), 0);

        QCOMPARE(invokeInt(&page, "slotsetvolumeclicked"), 1);
        QVERIFY(peer->wait_cmd(CMD_SYNCTERMINAL, 2, 10s));
        QCOMPARE(int(lastStatus().volume), 42);

        g_global.volume = 150;
        page.setVolumeIndex();
        QCOMPARE(page.volumeCombo()->currentIndex(), -1);
        QCOMPARE(invokeInt(&page, "slotsetvolumeclicked"), 1);
        QCOMPARE(g_global.volume, 0);
        QCOMPARE(configValue("volume").toInt(), 0);
        QCOMPARE(configmgr_get_volume(), 0);
        QVERIFY(peer->wait_cmd(CMD_SYNCTERMINAL, 3, 10s));
        QCOMPARE(int(lastStatus().volume), 0);

        // The volume that the next start reads back.
        page.volumeCombo()->setCurrentIndex(64);
        page.setButton()->click();
        g_global.volume = -1;
        g_global.init();
        QCOMPARE(g_global.volume, 64);
        QCOMPARE(boxes->count(), 0);
    }

    // The time page's widgets: calendar range, grid, no week numbers, white
    // weekday texts, English unless the system speaks Chinese; combos of
    // hours, minutes and seconds at the current time; skin geometry.
    void timePageWidgets()
    {
        QTimeSettingPage page;
        const int now = QTime::currentTime().msecsSinceStartOfDay() / 1000;
        QCalendarWidget *cal = page.calendar();
        QCOMPARE(cal->minimumDate(), QDate(1900, 1, 1));
        QCOMPARE(cal->maximumDate(), QDate(3000, 1, 1));
        QVERIFY(cal->isGridVisible());
        QCOMPARE(cal->verticalHeaderFormat(), QCalendarWidget::NoVerticalHeader);
        if (QLocale::system().language() != QLocale::Chinese)
            QCOMPARE(cal->locale().language(), QLocale::English);
        else
            QCOMPARE(cal->locale().language(), QLocale::Chinese);
        for (int day = Qt::Monday; day <= Qt::Sunday; ++day) {
            const QTextCharFormat format = cal->weekdayTextFormat(static_cast<Qt::DayOfWeek>(day));
            QCOMPARE(format.foreground().color(), QColor(Qt::white));
            QCOMPARE(format.foreground().style(), Qt::SolidPattern);
        }
        QCOMPARE(cal->geometry(), QRect(3, 2, 624, 260));

        QCOMPARE(page.hourCombo()->count(), 24);
        QCOMPARE(page.minuteCombo()->count(), 60);
        QCOMPARE(page.secondCombo()->count(), 60);
        QCOMPARE(page.hourCombo()->itemData(23).toInt(), 23);
        QCOMPARE(page.secondCombo()->itemText(59), QString("59"));
        QVERIFY(nearNow(comboSeconds(page), QTime::currentTime().msecsSinceStartOfDay() / 1000) ||
                nearNow(comboSeconds(page), now));

        QWidget *row = page.hourCombo()->parentWidget();
        QCOMPARE(row->geometry(), QRect(3, 270, 624, 60));
        QStringList labels;
        for (QLabel *label : row->findChildren<QLabel *>())
            labels << label->text();
        QCOMPARE(labels, (QStringList{"Time :", "Hour", "Minute", "Second"}));
        QCOMPARE(page.setTimeButton()->widget()->geometry(), QRect(683, 39, 62, 77));
        QCOMPARE(page.setTimeButton()->widget()->findChild<QLabel *>()->text(), QString("SetTime"));

        // No date outside 1900-01-01 .. 3000-01-01 can be selected.
        cal->setSelectedDate(QDate(1899, 12, 31));
        QVERIFY(cal->selectedDate() >= QDate(1900, 1, 1));
        cal->setSelectedDate(QDate(3000, 1, 2));
        QVERIFY(cal->selectedDate() <= QDate(3000, 1, 1));
    }

    // "SetTime" applies nothing: no box, "config.ini" untouched, the clock
    // still today; resetDateTime brings back today and the current time.
    void setTimeAppliesNothing()
    {
        QTimeSettingPage page;
        const QByteArray before = configBytes();
        page.calendar()->setSelectedDate(QDate(1950, 6, 1));
        page.hourCombo()->setCurrentIndex((QTime::currentTime().hour() + 5) % 24);
        page.setTimeButton()->widget()->findChild<QPushButton *>()->click();
        QCOMPARE(invokeInt(&page, "slotsettimebtclicked"), 1);
        QCOMPARE(boxes->count(), 0);
        QCOMPARE(configBytes(), before);
        QVERIFY(QDate::currentDate().year() >= 2024);
        QCOMPARE(page.calendar()->selectedDate(), QDate(1950, 6, 1));

        page.resetDateTime();
        const int after = QTime::currentTime().msecsSinceStartOfDay() / 1000;
        QVERIFY(page.calendar()->selectedDate() == QDate::currentDate() ||
                page.calendar()->selectedDate() == QDate::currentDate().addDays(-1));
        QVERIFY(nearNow(comboSeconds(page), after));
    }

    // The system navigation page resets a volume page on its stack index 1
    // and a time page on index 2 when they become current.
    void systemPageResetsSettingPages()
    {
        QVERIFY2(db.reload(), qPrintable(db.error()));
        QVERIFY(db.connectConsole());
        QSystemPage system;
        auto *volume = new QSystemSettingPage();
        auto *time = new QTimeSettingPage();
        system.pageStack()->addWidget(volume);
        system.pageStack()->addWidget(time);
        system.iconList()->addItem("volume");
        system.iconList()->addItem("time");

        g_global.volume = 33;
        system.iconList()->setCurrentRow(1);
        QCOMPARE(system.pageStack()->currentIndex(), 1);
        QCOMPARE(volume->volumeCombo()->currentIndex(), 33);

        time->calendar()->setSelectedDate(QDate(2001, 2, 3));
        time->hourCombo()->setCurrentIndex((QTime::currentTime().hour() + 7) % 24);
        system.iconList()->setCurrentRow(2);
        const int after = QTime::currentTime().msecsSinceStartOfDay() / 1000;
        QCOMPARE(system.pageStack()->currentIndex(), 2);
        QVERIFY(time->calendar()->selectedDate() == QDate::currentDate() ||
                time->calendar()->selectedDate() == QDate::currentDate().addDays(-1));
        QVERIFY(nearNow(comboSeconds(*time), after));

        // Back on the system information page nothing else is touched.
        g_global.volume = 12;
        system.iconList()->setCurrentRow(0);
        QCOMPARE(volume->volumeCombo()->currentIndex(), 33);
        QCOMPARE(boxes->count(), 0);
    }
};

QTEST_MAIN(TestSettingPages)
#include "test_settingpages.moc"
