#ifndef QEMERGENCYPAGE_H
#define QEMERGENCYPAGE_H

#include <QWidget>

class QSkinButton;

// Emergency page: starts the emergency task kept in the database on the
// terminals selected in the shared terminal selector and tells the server.
class QEmergencyPage : public QWidget
{
    Q_OBJECT
public:
    explicit QEmergencyPage(QWidget *parent = nullptr);
    ~QEmergencyPage() override;

protected slots:
    int slotstartemgbtclicked();

private:
    QSkinButton *m_startButton;
};

#endif
