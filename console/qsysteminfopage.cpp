// System information page (GUI thread). The figures are read at
// construction, by the main window's timed refresh while the page is
// visible, and when the page is shown with figures older than one refresh
// period; value cells are only written when their text changes. Database
// failures show the database manager's own boxes; the page shows no box of
// its own, but a note over the table's foot while the figures are old: the
// database did not answer, and the time of the oldest figure shown (its
// date too when that is another day), or that none has been read yet.
#include "qsysteminfopage.h"

#include "pagehelpers.h"
#include "qglobal.h"
#include "qdbmanager.h"
#include "serverrow.h"
#include "core/udpclient.h"
#include "core/webhandle.h"

#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QShowEvent>
#include <QStandardItemModel>
#include <QTableView>

#include <mysql.h>

#include <cstring>

// Rows of the parameter table.
enum {
    ROW_STATE, ROW_CONNECTIONS, ROW_TASKS, ROW_BANDWIDTH, ROW_NAME, ROW_IP,
    ROW_UDPPORT, ROW_HTTPPORT, ROW_MAXCONNECTIONS, ROW_MAXBANDWIDTH, ROW_TERMINALS
};

QSystemInfoPage::QSystemInfoPage(QWidget *parent)
    : QWidget(parent)
{
    m_table = new QTableView(this);
    m_model = new QStandardItemModel(this);
    for (int r = 0; r < ParamRows; r++) {
        m_labels[r] = new QStandardItem();
        m_values[r] = new QStandardItem();
    }
    m_setButton = new QPushButton();
    m_volumeLabel = new QLabel();
    m_combo = new QComboBox();

    m_volumeLabel->setText(tr("Volume :"));
    m_setButton->setText(tr("setvol"));
    m_volumeBox = pagehelpers_volume_row(this, m_volumeLabel, m_combo, m_setButton);

    connect(m_setButton, &QPushButton::clicked, this, &QSystemInfoPage::slotsetvolumeclicked);

    m_model->setColumnCount(ColumnCount);
    m_model->setHeaderData(0, Qt::Horizontal, tr("Parameter"));
    m_model->setHeaderData(1, Qt::Horizontal, tr("ParameterInformation"));
    for (int r = 0; r < ParamRows; r++) {
        m_labels[r]->setEditable(false);
        m_values[r]->setEditable(false);
        m_model->appendRow(QList<QStandardItem *>() << m_labels[r] << m_values[r]);
    }

    m_labels[ROW_STATE]->setText(tr("systemstate"));
    m_labels[ROW_CONNECTIONS]->setText(tr("currentconnectioncount"));
    m_labels[ROW_TASKS]->setText(tr("runingtaskcount"));
    m_labels[ROW_BANDWIDTH]->setText(tr("currentbandwidth"));
    m_labels[ROW_NAME]->setText(tr("servername"));
    m_labels[ROW_IP]->setText(tr("serveripaddress"));
    m_labels[ROW_UDPPORT]->setText(tr("rtspport"));
    m_labels[ROW_HTTPPORT]->setText(tr("httpport"));
    m_labels[ROW_MAXCONNECTIONS]->setText(tr("maxcurrentionscount"));
    m_labels[ROW_MAXBANDWIDTH]->setText(tr("maxbandwidth(KB/S)"));
    m_labels[ROW_TERMINALS]->setText(tr("terminalcount"));

    const QRect tableRect = pagehelpers_skin_rect("infotable");
    m_note = pagehelpers_make_note(this, tableRect, QStringLiteral("infonote"));

    loadParams();

    m_table->setModel(m_model);
    m_table->verticalHeader()->hide();
    m_table->resizeColumnsToContents();
    m_table->setSelectionMode(QAbstractItemView::NoSelection);
    m_table->horizontalHeader()->setStretchLastSection(true);
    m_table->setGeometry(tableRect);
    m_note->raise();
}

QSystemInfoPage::~QSystemInfoPage()
{
}

void QSystemInfoPage::setVolumeIndex()
{
    // An index outside 0..100 leaves the combo without a current entry.
    m_combo->setCurrentIndex(g_global.volume >= 0 && g_global.volume <= 100 ? g_global.volume : -1);
}

void QSystemInfoPage::refresh()
{
    loadParams();
    m_table->resizeColumnsToContents();
    m_table->horizontalHeader()->setStretchLastSection(true);
}

int QSystemInfoPage::loadParams()
{
    const bool params = readServerParams() != 0;
    const int count = readTerminalCount();
    m_countReadOk = count != 0;
    showReadState(params && count != 0);
    return count;
}

int QSystemInfoPage::s_freshMs = 10000;

void QSystemInfoPage::setFreshFor(int ms)
{
    s_freshMs = ms;
}

QDateTime QSystemInfoPage::oldestReadAt() const
{
    // The oldest figure shown decides: nothing makes one look newer than it
    // is, and figures of which a part was never read count as never read.
    if (!m_paramsReadAt.isValid() || !m_countReadAt.isValid())
        return QDateTime();
    return qMin(m_paramsReadAt, m_countReadAt);
}

void QSystemInfoPage::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Back on the page after a while: the figures are read again at once,
    // as the timed refresh reads them, rather than standing as current until
    // its next tick. Figures read within one refresh period are kept.
    const QDateTime from = oldestReadAt();
    if (from.isValid() && from.msecsTo(QDateTime::currentDateTime()) < s_freshMs)
        return;
    QDBManager::RefreshScope quiet(g_global.db);
    refresh();
}

void QSystemInfoPage::showReadState(bool whole)
{
    if (whole) {
        m_note->hide();
        return;
    }
    const QDateTime from = oldestReadAt();
    // The database answered, but without the server's whole row.
    const bool noRow = m_noServerRow && m_countReadOk;
    if (from.isValid())
        m_note->setText((noRow ? tr("The database holds no readable row of the broadcast server. "
                                    "The figures shown are from %1.")
                               : tr("The database did not answer. The figures shown are from %1."))
                            .arg(pagehelpers_note_time(from)));
    else
        m_note->setText(noRow ? tr("The database holds no readable row of the broadcast server. "
                                   "No figures have been read yet.")
                              : tr("The database did not answer. No figures have been read yet."));
    m_note->show();
    m_note->raise();
}

QString QSystemInfoPage::valueText(int row) const
{
    if (row < 0 || row >= ParamRows)
        return QString();
    return m_values[row]->data(Qt::DisplayRole).toString();
}

void QSystemInfoPage::setValueIfChanged(int row, const QString &text)
{
    if (m_values[row]->data(Qt::DisplayRole).toString() != text)
        m_values[row]->setData(text, Qt::DisplayRole);
}

void QSystemInfoPage::setParamRows(int workstate, int connections, int tasks, int bandwidth,
                                   const QString &name, const QString &ip, int udpport,
                                   int httpport, int maxconnections, int maxbandwidth)
{
    const QString texts[9] = {
        QString::number(connections, 10), QString::number(tasks, 10),
        QString::number(bandwidth, 10), name, ip, QString::number(udpport, 10),
        QString::number(httpport, 10), QString::number(maxconnections, 10),
        QString::number(maxbandwidth, 10)
    };
    applyParamTexts(workstate != 0, texts);
}

void QSystemInfoPage::applyParamTexts(bool normal, const QString texts[9])
{
    // The state cell is written on every reading, the others only on change.
    m_values[ROW_STATE]->setData(normal ? tr("normal") : tr("abnormal"), Qt::DisplayRole);
    for (int r = ROW_CONNECTIONS; r <= ROW_MAXBANDWIDTH; r++)
        setValueIfChanged(r, texts[r - ROW_CONNECTIONS]);
}

int QSystemInfoPage::readServerParams()
{
    ServerRow row;
    const ServerRowRead read = serverrow_read(&row);
    // No row, or one not read whole, is a failed reading like a failed
    // statement: nothing is taken, and the note says so.
    m_noServerRow = read == ServerRowRead::NoRow || read == ServerRowRead::Cut;
    if (read != ServerRowRead::Whole)
        return 0;
    // The reader has taken the address as the notification target.
    if (row.controlPort != 0)
        g_global.writeSetting("config", "port", row.controlPort, g_global.configFile());
    applyParamTexts(row.normal, row.texts);
    m_paramsReadAt = QDateTime::currentDateTime();
    return 1;
}

int QSystemInfoPage::readTerminalCount()
{
    char sql[QDBManager::kTextBuffer];
    memset(sql, 0, sizeof(sql));
    strncpy(sql, "SELECT COUNT(*) FROM terminal", sizeof(sql) - 1);

    int32_t count = 0;
    unsigned long length = 0;
    my_bool isnull = 0;
    MYSQL_BIND result[1];
    QDBManager::bindInt(result[0], &count, &isnull, &length);

    QDBManager &db = g_global.db;
    if (!db.prepare(sql, strlen(sql), nullptr, 0) || !db.execute() || !db.bindResult(result, 1)) {
        db.closeStmt();
        return 0;
    }
    if (db.numRows() != 0 && db.fetch())
        setValueIfChanged(ROW_TERMINALS, QString::number(count, 10));
    const bool failed = db.numRows() != 0 && db.fetchFailed();
    db.closeStmt();
    if (failed)
        return 0;
    m_countReadAt = QDateTime::currentDateTime();
    return 1;
}

int QSystemInfoPage::slotsetvolumeclicked()
{
    const int v = m_combo->currentData().toInt();
    g_global.volume = v;
    g_global.writeSetting("config", "volume", v, g_global.configFile());
    configmgr_set_volume(v);
    udpclient_send_status();
    return 1;
}
