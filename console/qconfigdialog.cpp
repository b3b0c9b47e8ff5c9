// QConfigDialog: the login (see qconfigdialog.h).
//
// The password is hashed (MD5, as book_admin stores it) and both the
// password and its digest go to the server only as bound parameters; neither
// is logged or stored. The database account itself comes from the account
// file read by QGlobal::setDBHost.
#include "qconfigdialog.h"

#include "qdbmanager.h"
#include "qglobal.h"

#include <QCryptographicHash>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QStringList>
#include <QVBoxLayout>

#include <cstdio>
#include <cstring>

QConfigDialog::QConfigDialog(QWidget *parent)
    : QDialog(parent)
{
    confirmButton = new QPushButton(tr("Confirm"));
    userLabel = new QLabel(tr("user"));
    passwdLabel = new QLabel(tr("passwd"));
    ipaddrLabel = new QLabel(tr("ipaddr"));

    userEdit = new QLineEdit();
    userEdit->setMaxLength(50);
    passwdEdit = new QLineEdit();
    passwdEdit->setMaxLength(16);
    passwdEdit->setEchoMode(QLineEdit::Password);
    ipaddrEdit = new QLineEdit();
    ipaddrEdit->setInputMask(QStringLiteral("000.000.000.000; "));
    ipaddrEdit->setText(QString::fromUtf8(g_global.serverIp));
    ipaddrEdit->setCursorPosition(0);

    QGridLayout *grid = new QGridLayout();
    grid->addWidget(userLabel, 0, 0, Qt::AlignCenter);
    grid->addWidget(userEdit, 0, 1, Qt::AlignCenter);
    grid->addWidget(passwdLabel, 1, 0, Qt::AlignCenter);
    grid->addWidget(passwdEdit, 1, 1, Qt::AlignCenter);
    grid->addWidget(ipaddrLabel, 2, 0, Qt::AlignCenter);
    grid->addWidget(ipaddrEdit, 2, 1, Qt::AlignCenter);

    QVBoxLayout *layout = new QVBoxLayout();
    layout->addLayout(grid);
    layout->addWidget(confirmButton);
    setLayout(layout);

    setWindowTitle(tr("Korvane Program"));
    connect(confirmButton, &QPushButton::clicked, this, &QConfigDialog::slotconfirmbtclicked);
}

QConfigDialog::~QConfigDialog() = default;

QByteArray QConfigDialog::md5Hex(const QByteArray &data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex();
}

QByteArray QConfigDialog::standardAddress(const QString &typed)
{
    const QStringList groups = typed.trimmed().split(QLatin1Char('.'));
    if (groups.size() != 4)
        return QByteArray();
    QByteArray address;
    for (int i = 0; i < groups.size(); ++i) {
        const QString &group = groups.at(i);
        if (group.isEmpty() || group.size() > 3)
            return QByteArray();
        int value = 0;
        for (const QChar c : group) {
            if (c.unicode() < '0' || c.unicode() > '9')
                return QByteArray();
            value = value * 10 + (c.unicode() - '0');
        }
        if (value > 255)
            return QByteArray();
        if (i > 0)
            address += '.';
        address += QByteArray::number(value);
    }
    return address;
}

int QConfigDialog::slotconfirmbtclicked()
{
    // The address in its standard form before anything uses or stores it:
    // the database client's resolver would read "010" as octal (8), and the
    // core and the task notification cannot read leading zeros at all. No
    // address: nothing is tried or stored, and the dialog stays open.
    const QByteArray address = standardAddress(ipaddrEdit->text());
    if (address.isEmpty()) {
        g_global.messageBox(tr("Failure to create connection,Please retype!"), QMessageBox::Critical);
        return 0;
    }
    // Without a complete account there is nothing to try: the box has said
    // what is missing, and the dialog stays open.
    if (!g_global.setDBHost(address.constData()))
        return 0;
    if (!g_global.db.connectDB()) {
        g_global.messageBox(tr("Failure to create connection,Please retype!"), QMessageBox::Critical);
        return 0;
    }

    // Also when only the form differs: a stored "127.000.000.001" becomes
    // "127.0.0.1". An unchanged address that came from config.ini is handed
    // in too: the file may have lost it since the console read it (removed,
    // replaced), and writeSetting makes no call on a file known to hold it.
    // The built-in address the dialog opened with is not stored.
    if (address != QByteArray(g_global.serverIp)
        || g_global.holdsSetting(QStringLiteral("config"), QStringLiteral("ipaddr"),
                                 g_global.configFile())) {
        g_global.setServerIp(address);
        g_global.writeSetting(QStringLiteral("config"), QStringLiteral("ipaddr"),
                              QString::fromLatin1(address), g_global.configFile());
    }

    const QByteArray digest = md5Hex(passwdEdit->text().toUtf8());
    if (checkAccount(userEdit->text(), digest)) {
        accept();
        return 1;
    }
    reject();
    return 0;
}

int QConfigDialog::checkAccount(const QString &user, QByteArray md5hex)
{
    char sql[255] = {};
    std::snprintf(sql, sizeof sql, "%s",
                  "SELECT ctrlwind,enable FROM book_admin where username = ? AND userpwd = ?");
    QDBManager::TextParam userParam, digestParam;
    MYSQL_BIND params[2];
    QDBManager::bindText(params[0], userParam, user.toUtf8());
    QDBManager::bindText(params[1], digestParam, md5hex);

    int ctrlwind = 0, enable = 0;
    my_bool ctrlwindNull = 0, enableNull = 0;
    MYSQL_BIND results[2];
    QDBManager::bindInt(results[0], &ctrlwind, &ctrlwindNull);
    QDBManager::bindInt(results[1], &enable, &enableNull);

    QDBManager &db = g_global.db;
    if (!db.prepare(sql, static_cast<unsigned long>(std::strlen(sql)), params, 2)
        || !db.execute() || !db.bindResult(results, 2)) {
        db.closeStmt();
        return 0;
    }
    // A NULL console number or switch reads as 0: no permission / disabled.
    const bool found = db.numRows() > 0 && db.fetch();
    db.closeStmt();
    // The digest and the typed password are of no further use.
    std::memset(digestParam.data, 0, sizeof digestParam.data);
    if (!found) {
        g_global.messageBox(tr("Invalid account or password!"), QMessageBox::Warning);
        return 0;
    }
    if (ctrlwind == 0) {
        g_global.messageBox(tr("No permission!"), QMessageBox::Warning);
        return 0;
    }
    if (enable == 0) {
        g_global.messageBox(tr("Account is disabled!"), QMessageBox::Warning);
        return 0;
    }
    if (!checkLogged(ctrlwind))
        return 0;
    m_sourceId = ctrlwind;
    g_global.writeSetting(QStringLiteral("config"), QStringLiteral("sourceid"), ctrlwind,
                          g_global.configFile());
    return 1;
}

int QConfigDialog::checkLogged(int ctrlwind)
{
    char mac[32] = {};
    std::snprintf(mac, sizeof mac, "ff:ff:ff:ff:%02x:%02x", (ctrlwind >> 8) & 0xff, ctrlwind & 0xff);

    char sql[255] = {};
    std::snprintf(sql, sizeof sql, "%s", "SELECT netstate FROM terminal WHERE mac = ?");
    QDBManager::TextParam macParam;
    MYSQL_BIND params[1];
    QDBManager::bindText(params[0], macParam, QByteArray(mac));

    int netstate = 0;
    my_bool netstateNull = 0;
    MYSQL_BIND results[1];
    QDBManager::bindInt(results[0], &netstate, &netstateNull);

    QDBManager &db = g_global.db;
    if (!db.prepare(sql, static_cast<unsigned long>(std::strlen(sql)), params, 1)
        || !db.execute() || !db.bindResult(results, 1)) {
        db.closeStmt();
        return 0;
    }
    if (db.numRows() == 0) {
        db.closeStmt();
        return 1;   // this console has never registered
    }
    const bool fetched = db.fetch();
    db.closeStmt();
    if (!fetched)
        return 0;
    if (netstate != 0) {
        g_global.messageBox(tr("Account have been logged."), QMessageBox::Warning);
        return 0;
    }
    return 1;
}
