// QSystemSettingPage: the volume setting page (see qsystemsettingpage.h).
#include "qsystemsettingpage.h"

#include "pagehelpers.h"
#include "qglobal.h"
#include "core/udpclient.h"
#include "core/webhandle.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>

QSystemSettingPage::QSystemSettingPage(QWidget *parent)
    : QWidget(parent)
{
    m_setButton = new QPushButton(tr("setvol"));
    m_volumeLabel = new QLabel(tr("Volume :"));
    m_combo = new QComboBox();
    // Entry i holds volume i, so the entry index equals the volume.
    m_volumeBox = pagehelpers_volume_row(this, m_volumeLabel, m_combo, m_setButton);

    connect(m_setButton, &QPushButton::clicked, this, &QSystemSettingPage::slotsetvolumeclicked);
}

QSystemSettingPage::~QSystemSettingPage() = default;

void QSystemSettingPage::setVolumeIndex()
{
    const int volume = g_global.volume;
    m_combo->setCurrentIndex(volume >= 0 && volume <= 100 ? volume : -1);
}

int QSystemSettingPage::slotsetvolumeclicked()
{
    // No current entry reads as volume 0.
    const int v = m_combo->currentData().toInt();
    g_global.volume = v;
    g_global.writeSetting("config", "volume", v, g_global.configFile());
    configmgr_set_volume(v);
    udpclient_send_status();
    return 1;
}
