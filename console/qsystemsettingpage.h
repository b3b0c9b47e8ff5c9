#ifndef QSYSTEMSETTINGPAGE_H
#define QSYSTEMSETTINGPAGE_H

#include <QWidget>

class QComboBox;
class QLabel;
class QPushButton;

// Volume setting page of the system navigation page: a combo of the volumes
// 0 to 100 and a "setvol" button, which applies the chosen volume as the
// system information page does. The running console sets the volume on the
// system information page; nothing creates this page. GUI thread only.
class QSystemSettingPage : public QWidget
{
    Q_OBJECT

public:
    explicit QSystemSettingPage(QWidget *parent = nullptr);
    ~QSystemSettingPage() override;

    // Makes the combo entry of QGlobal::volume current (none for a volume
    // outside 0 to 100).
    void setVolumeIndex();

    QComboBox *volumeCombo() const { return m_combo; }
    QPushButton *setButton() const { return m_setButton; }

protected slots:
    // The chosen volume becomes QGlobal::volume, key "volume" of
    // "config.ini" and the core's volume; the core reports its status to
    // the server. Returns 1.
    int slotsetvolumeclicked();

private:
    QPushButton *m_setButton;
    QLabel *m_volumeLabel;
    QComboBox *m_combo;
    QWidget *m_volumeBox;
};

#endif
