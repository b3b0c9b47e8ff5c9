// QConfigDialog: the login dialog. The operator types the server address,
// an account name and a password; the console connects to the database at
// that address, checks the account in book_admin, refuses a console that is
// already online, and on success stores the address and the console number
// in "config.ini" for the terminal core (the address in its standard
// dotted form). Accepted only by a successful login; a failed account check
// rejects it. GUI thread only.
#ifndef KORVANE_QCONFIGDIALOG_H
#define KORVANE_QCONFIGDIALOG_H

#include <QByteArray>
#include <QDialog>
#include <QString>

class QLabel;
class QLineEdit;
class QPushButton;

class QConfigDialog : public QDialog
{
    Q_OBJECT

public:
    explicit QConfigDialog(QWidget *parent = nullptr);
    ~QConfigDialog() override;

    static QByteArray md5Hex(const QByteArray &data);
    // The standard dotted form of an IPv4 address typed as four groups of
    // one to three decimal digits: each group read as a decimal number,
    // leading zeros dropped ("127.000.000.010" is "127.0.0.10", never the
    // octal reading 127.0.0.8). Empty for anything else (a group over 255,
    // an empty group, other than four groups, another character).
    static QByteArray standardAddress(const QString &typed);
    int checkAccount(const QString &user, QByteArray md5hex);
    int checkLogged(int ctrlwind);
    // The console number of the account that logged in (0 before that):
    // what the terminal core runs as, whatever config.ini could keep.
    int sourceId() const { return m_sourceId; }

    QPushButton *confirmButton;
    QLabel *userLabel;
    QLabel *passwdLabel;
    QLabel *ipaddrLabel;
    QLineEdit *userEdit;
    QLineEdit *passwdEdit;
    QLineEdit *ipaddrEdit;

public slots:
    int slotconfirmbtclicked();

private:
    int m_sourceId = 0;
};

#endif
