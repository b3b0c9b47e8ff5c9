#ifndef QSEEKCALLPAGE_H
#define QSEEKCALLPAGE_H

#include <QWidget>

class QSkinButton;
class QListWidget;

// Seek call page: pages the online terminals selected in the shared terminal
// selector through the terminal core (a warning, and failure, when none of
// the selected terminals is online), stops the call, and selects or clears
// the terminals of the selector's current tab.
class QSeekCallPage : public QWidget
{
    Q_OBJECT
public:
    explicit QSeekCallPage(QWidget *parent = nullptr);
    ~QSeekCallPage() override;

protected slots:
    int slotstartcallbtclicked();
    int slotstopcallbtclicked();
    int slotselectallbtclicked();
    int slotcancelallbtclicked();

private:
    QListWidget *currentTabList() const;

    QSkinButton *m_startCallButton;
    QSkinButton *m_stopCallButton;
    QSkinButton *m_selectAllButton;
    QSkinButton *m_cancelAllButton;
};

#endif
