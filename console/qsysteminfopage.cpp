// System information page (GUI thread). The figures are read at
// construction and by the main window's timed refresh while the page is
// visible; value cells are only written when their text changes. Database
// failures show the database manager's own boxes; the page shows none.
#include "qsysteminfopage.h"

#include "pagehelpers.h"
#include "qglobal.h"
#include "qdbmanager.h"
#include "core/udpclient.h"
#include "core/webhandle.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTableView>

#include <arpa/inet.h>
#include <mysql.h>

#include <cstring>

// Rows of the parameter table.
enum {
    ROW_STATE, ROW_CONNECTIONS, ROW_TASKS, ROW_BANDWIDTH, ROW_NAME, ROW_IP,
    ROW_UDPPORT, ROW_HTTPPORT, ROW_MAXCONNECTIONS, ROW_MAXBANDWIDTH, ROW_TERMINALS
};

static const int TEXT_BUFFER = 255;

QSystemInfoPage::QSystemInfoPage(QWidget *parent)
    : QWidget(parent)
{
    table = new QTableView(this);
    model = new QStandardItemModel(this);
    for (int r = 0; r < ParamRows; r++) {
        labels[r] = new QStandardItem();
        values[r] = new QStandardItem();
    }
    setButton = new QPushButton();
    volumeLabel = new QLabel();
    combo = new QComboBox();

    for (int i = 0; i <= 100; i++)
        combo->addItem(QString::number(i, 10), i);

    volumeLabel->setText(tr("Volume :"));
    setButton->setText(tr("setvol"));

    volumeBox = new QWidget(this);
    QHBoxLayout *row = new QHBoxLayout(volumeBox);
    row->addWidget(volumeLabel);
    row->addWidget(combo);
    row->addWidget(setButton);
    row->setSpacing(5);
    volumeBox->setGeometry(pagehelpers_skin_rect("ippos"));

    connect(setButton, &QPushButton::clicked, this, &QSystemInfoPage::slotsetvolumeclicked);

    model->setColumnCount(ColumnCount);
    model->setHeaderData(0, Qt::Horizontal, tr("Parameter"));
    model->setHeaderData(1, Qt::Horizontal, tr("ParameterInformation"));
    for (int r = 0; r < ParamRows; r++) {
        labels[r]->setEditable(false);
        values[r]->setEditable(false);
        model->appendRow(QList<QStandardItem *>() << labels[r] << values[r]);
    }

    labels[ROW_STATE]->setText(tr("systemstate"));
    labels[ROW_CONNECTIONS]->setText(tr("currentconnectioncount"));
    labels[ROW_TASKS]->setText(tr("runingtaskcount"));
    labels[ROW_BANDWIDTH]->setText(tr("currentbandwidth"));
    labels[ROW_NAME]->setText(tr("servername"));
    labels[ROW_IP]->setText(tr("serveripaddress"));
    labels[ROW_UDPPORT]->setText(tr("rtspport"));
    labels[ROW_HTTPPORT]->setText(tr("httpport"));
    labels[ROW_MAXCONNECTIONS]->setText(tr("maxcurrentionscount"));
    labels[ROW_MAXBANDWIDTH]->setText(tr("maxbandwidth(KB/S)"));
    labels[ROW_TERMINALS]->setText(tr("terminalcount"));

    loadParams();

    table->setModel(model);
    table->verticalHeader()->hide();
    table->resizeColumnsToContents();
    table->setSelectionMode(QAbstractItemView::NoSelection);
    table->horizontalHeader()->setStretchLastSection(true);
    table->setGeometry(pagehelpers_skin_rect("infotable"));
}

QSystemInfoPage::~QSystemInfoPage()
{
}

void QSystemInfoPage::setVolumeIndex()
{
    // An index outside 0..100 leaves the combo without a current entry.
    combo->setCurrentIndex(g_global.volume >= 0 && g_global.volume <= 100 ? g_global.volume : -1);
}

void QSystemInfoPage::refresh()
{
    loadParams();
    table->resizeColumnsToContents();
    table->horizontalHeader()->setStretchLastSection(true);
}

int QSystemInfoPage::loadParams()
{
    readServerParams();
    return readTerminalCount();
}

QString QSystemInfoPage::valueText(int row) const
{
    if (row < 0 || row >= ParamRows)
        return QString();
    return values[row]->data(Qt::DisplayRole).toString();
}

void QSystemInfoPage::setValueIfChanged(int row, const QString &text)
{
    if (values[row]->data(Qt::DisplayRole).toString() != text)
        values[row]->setData(text, Qt::DisplayRole);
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
    values[ROW_STATE]->setData(normal ? tr("normal") : tr("abnormal"), Qt::DisplayRole);
    for (int r = ROW_CONNECTIONS; r <= ROW_MAXBANDWIDTH; r++)
        setValueIfChanged(r, texts[r - ROW_CONNECTIONS]);
}

namespace {
// Result buffers of the parameter query: nine integers and two texts, each
// with its own length and NULL indicator.
struct ParamRow {
    int32_t ints[9];
    char name[TEXT_BUFFER];
    char ip[TEXT_BUFFER];
    unsigned long length[11];
    my_bool isnull[11];
};
}

// Text of an integer column: empty for NULL.
static QString intText(const ParamRow &r, int column, int value)
{
    return r.isnull[column] ? QString() : QString::number(value, 10);
}

// Text of a text column: empty for NULL, else its bytes as UTF-8.
static QString textOf(const ParamRow &r, int column, const char *buf)
{
    if (r.isnull[column])
        return QString();
    size_t len = r.length[column] < static_cast<unsigned long>(TEXT_BUFFER - 1)
        ? r.length[column] : TEXT_BUFFER - 1;
    return QString::fromUtf8(buf, static_cast<int>(strnlen(buf, len)));
}

int QSystemInfoPage::readServerParams()
{
    char sql[TEXT_BUFFER];
    memset(sql, 0, sizeof(sql));
    strncpy(sql, "SELECT workstate,currectconnectcount,taskcount,currentbandwidth,NAME,ip,udpport,PORT,"
                 "maxhttpconnections,maxbandwidth,udpport FROM serverbaseparam",
            sizeof(sql) - 1);

    ParamRow r;
    MYSQL_BIND result[11];
    memset(&r, 0, sizeof(r));
    // Columns 1-4 and 7-11 are integers (ints[0..8]), 5 and 6 texts.
    static const int intColumns[9] = { 0, 1, 2, 3, 6, 7, 8, 9, 10 };
    for (int i = 0; i < 9; i++) {
        const int c = intColumns[i];
        QDBManager::bindInt(result[c], &r.ints[i], &r.isnull[c], &r.length[c]);
    }
    QDBManager::bindTextResult(result[4], r.name, &r.length[4], &r.isnull[4]);
    QDBManager::bindTextResult(result[5], r.ip, &r.length[5], &r.isnull[5]);

    QDBManager &db = g_global.db;
    if (!db.prepare(sql, strlen(sql), nullptr, 0) || !db.execute() || !db.bindResult(result, 11)) {
        db.closeStmt();
        return 0;
    }
    if (db.numRows() == 0) {
        db.closeStmt();
        return 1;
    }
    for (;;) {
        // Fresh buffers for every row: a NULL column leaves its buffer as it was.
        memset(r.ints, 0, sizeof(r.ints));
        memset(r.name, 0, sizeof(r.name));
        memset(r.ip, 0, sizeof(r.ip));
        if (!db.fetch())
            break;

        // A text longer than its buffer: the row is not applied and the
        // reading ends here.
        if (db.rowTruncated())
            break;

        // Only a well-formed IPv4 address becomes the notification target.
        in_addr addr;
        if (!r.isnull[5] && inet_pton(AF_INET, r.ip, &addr) == 1)
            g_global.setServerIp(QByteArray(r.ip));
        // The control port of the core's next start: only a real port number.
        const int port = r.ints[8];
        if (!r.isnull[10] && port > 0 && port <= 65535)
            g_global.writeSetting("config", "port", port, g_global.configFile());

        // A NULL column shows as an empty cell (a NULL state as abnormal).
        const QString texts[9] = {
            intText(r, 1, r.ints[1]), intText(r, 2, r.ints[2]), intText(r, 3, r.ints[3]),
            textOf(r, 4, r.name), textOf(r, 5, r.ip), intText(r, 6, r.ints[4]),
            intText(r, 7, r.ints[5]), intText(r, 8, r.ints[6]), intText(r, 9, r.ints[7])
        };
        applyParamTexts(!r.isnull[0] && r.ints[0] != 0, texts);
    }
    db.closeStmt();
    return 1;
}

int QSystemInfoPage::readTerminalCount()
{
    char sql[TEXT_BUFFER];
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
    db.closeStmt();
    return 1;
}

int QSystemInfoPage::slotsetvolumeclicked()
{
    const int v = combo->currentData().toInt();
    g_global.volume = v;
    g_global.writeSetting("config", "volume", v, g_global.configFile());
    configmgr_set_volume(v);
    udpclient_send_status();
    return 1;
}
