#ifndef QTERMINALCONFIG_H
#define QTERMINALCONFIG_H

#include <QWidget>

class QSkinButton;

// Terminal management page: deletes the terminals selected in the shared
// terminal selector, whose tab widget the terminal management navigation
// page places on this page. Nothing in the running console creates it.
// GUI thread only.
class QTerminalConfig : public QWidget
{
    Q_OBJECT

public:
    explicit QTerminalConfig(QWidget *parent = nullptr);
    ~QTerminalConfig() override;

    QSkinButton *deleteButton() const { return m_deleteButton; }

protected slots:
    // After the operator confirms, deletes the selected terminals' rows
    // from table terminal. 1 when the deletion ran; 0 when nothing was
    // selected or the operator cancelled. The selector is not refreshed.
    int slotdeletebtclicked();

private:
    QSkinButton *m_deleteButton;
};

#endif
