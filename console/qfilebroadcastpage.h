#ifndef QFILEBROADCASTPAGE_H
#define QFILEBROADCASTPAGE_H

#include <QWidget>

class QSkinButton;

// The file broadcast page: start, select all and cancel all buttons beside
// the shared terminal selector, which the main page places on this page
// while it is shown. Start opens the media chooser, writes the task's
// terminal rows and tells the server to start the task.
class QFilebroadcastPage : public QWidget
{
    Q_OBJECT

public:
    explicit QFilebroadcastPage(QWidget *parent = nullptr);
    ~QFilebroadcastPage() override;

public slots:
    int slotstartFBbtclicked();
    int slotselectallbtclicked();
    int slotcancelallbtclicked();

private:
    QSkinButton *m_startButton;
    QSkinButton *m_selectAllButton;
    QSkinButton *m_cancelAllButton;
};

#endif
