// QSystemSettingPage: the volume setting page (see qsystemsettingpage.h).
#include "qsystemsettingpage.h"

#include "pagehelpers.h"
#include "qglobal.h"
#include "core/udpclient.h"
#include "core/webhandle.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

QSystemSettingPage::QSystemSettingPage(QWidget *parent)
    : QWidget(parent)
{
    m_setButton = new QPushButton(tr("setvol"));
    m_volumeLabel = new QLabel(tr("Volume :"));
    m_combo = new QComboBox();
    // Entry i holds volume i, so the entry index equals the volume.
    for (int i = 0; i <= 100; i++)
        m_combo->addItem(QString::number(i, 10), i);

    m_volumeBox = new QWidget(this);
    auto *row = new QHBoxLayout(m_volumeBox);
    row->addWidget(m_volumeLabel);
    row->addWidget(m_combo);
    row->addWidget(m_setButton);
    row->setSpacing(5);
    m_volumeBox->setGeometry(pagehelpers_skin_rect("ippos"));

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
