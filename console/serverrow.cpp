// serverrow: the one reader of the server's row of serverbaseparam (see
// serverrow.h). GUI thread only.
#include "serverrow.h"

#include "displayinfo.h"
#include "qdbmanager.h"
#include "qglobal.h"

#include <arpa/inet.h>
#include <mysql.h>

#include <cstring>

namespace {

// Columns of the query, in its order (udpport is read twice: as the shown
// port and as the core's control port).
enum ParamColumn {
    COL_WORKSTATE, COL_CONNECTIONS, COL_TASKS, COL_BANDWIDTH, COL_NAME, COL_IP,
    COL_UDPPORT, COL_HTTPPORT, COL_MAXCONNECTIONS, COL_MAXBANDWIDTH, COL_CONTROLPORT,
    COL_COUNT
};

// Result buffers, by column: integers in `ints` (the text columns' entries
// unused), the two texts in their own buffers, each column with its own
// length and NULL indicator.
struct ParamBuffers {
    int32_t ints[COL_COUNT];
    char name[QDBManager::kTextBuffer];
    char ip[QDBManager::kTextBuffer];
    unsigned long length[COL_COUNT];
    my_bool isnull[COL_COUNT];
};

// Text of an integer column: empty for NULL.
QString intText(const ParamBuffers &r, int column)
{
    return r.isnull[column] ? QString() : QString::number(r.ints[column], 10);
}

// Text of a text column: empty for NULL, else its bytes as UTF-8.
QString textOf(const ParamBuffers &r, int column, const char *buf)
{
    if (r.isnull[column])
        return QString();
    size_t len = r.length[column] < QDBManager::kTextBuffer - 1 ? r.length[column] : QDBManager::kTextBuffer - 1;
    return QString::fromUtf8(buf, static_cast<int>(strnlen(buf, len)));
}

void takeRow(const ParamBuffers &r, ServerRow *row)
{
    row->normal = !r.isnull[COL_WORKSTATE] && r.ints[COL_WORKSTATE] != 0;
    const QString texts[ServerRow::Texts] = {
        intText(r, COL_CONNECTIONS), intText(r, COL_TASKS), intText(r, COL_BANDWIDTH),
        textOf(r, COL_NAME, r.name), textOf(r, COL_IP, r.ip), intText(r, COL_UDPPORT),
        intText(r, COL_HTTPPORT), intText(r, COL_MAXCONNECTIONS), intText(r, COL_MAXBANDWIDTH)
    };
    for (int i = 0; i < ServerRow::Texts; i++)
        row->texts[i] = texts[i];
    // Only a well-formed IPv4 address can be a notification target.
    in_addr addr;
    row->ip = !r.isnull[COL_IP] && inet_pton(AF_INET, r.ip, &addr) == 1 ? QByteArray(r.ip) : QByteArray();
    // The control port of the core's next start: only a real port number.
    const int port = r.ints[COL_CONTROLPORT];
    row->controlPort = !r.isnull[COL_CONTROLPORT] && port > 0 && port <= 65535 ? port : 0;
}

} // namespace

ServerRowRead serverrow_read(ServerRow *row)
{
    char sql[QDBManager::kTextBuffer];
    memset(sql, 0, sizeof(sql));
    strncpy(sql, "SELECT workstate,currectconnectcount,taskcount,currentbandwidth,NAME,ip,udpport,PORT,"
                 "maxhttpconnections,maxbandwidth,udpport FROM serverbaseparam",
            sizeof(sql) - 1);

    ParamBuffers r;
    MYSQL_BIND result[COL_COUNT];
    memset(&r, 0, sizeof(r));
    for (int c = 0; c < COL_COUNT; c++) {
        if (c == COL_NAME)
            QDBManager::bindTextResult(result[c], r.name, &r.length[c], &r.isnull[c]);
        else if (c == COL_IP)
            QDBManager::bindTextResult(result[c], r.ip, &r.length[c], &r.isnull[c]);
        else
            QDBManager::bindInt(result[c], &r.ints[c], &r.isnull[c], &r.length[c]);
    }

    QDBManager &db = g_global.db;
    if (!db.prepare(sql, strlen(sql), nullptr, 0) || !db.execute() || !db.bindResult(result, COL_COUNT)) {
        db.closeStmt();
        return ServerRowRead::Failed;
    }
    // Every row is read before anything is taken: the last is the server's,
    // and one that cannot be read whole spoils the reading.
    ServerRow last;
    int rows = 0;
    bool cut = false;
    for (;;) {
        // Fresh buffers for every row: a NULL column leaves its buffer as it was.
        memset(r.ints, 0, sizeof(r.ints));
        memset(r.name, 0, sizeof(r.name));
        memset(r.ip, 0, sizeof(r.ip));
        if (!db.fetch())
            break;
        if (db.rowTruncated()) {
            cut = true;
            break;
        }
        takeRow(r, &last);
        rows++;
    }
    // A fetch that failed is a failed reading, not the end of the rows.
    const bool failed = !cut && db.fetchFailed();
    db.closeStmt();
    if (failed)
        return ServerRowRead::Failed;
    if (cut)
        return ServerRowRead::Cut;
    if (rows == 0)
        return ServerRowRead::NoRow;
    *row = last;
    if (!row->ip.isEmpty())
        displayinfo_set_target(row->ip);
    return ServerRowRead::Whole;
}
