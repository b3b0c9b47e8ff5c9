#ifndef QMAINDIALOG_H
#define QMAINDIALOG_H

#include <QDialog>
#include <QTimer>

class QFileMgrPage;
class QKeyEvent;
class QLabel;
class QMainPage;
class QSkinButton;
class QStackedWidget;
class QSystemPage;
class QTerminalMgrPage;

// The console's main window after login: the skin background, a clock in
// the header band and the navigation stack holding the main page. A
// 10-second timer refreshes the visible operation page; a 1-second timer
// updates the clock. Escape does not close it.
class QMainDialog : public QDialog
{
    Q_OBJECT

public:
    explicit QMainDialog(QWidget *parent = nullptr);
    ~QMainDialog() override;

    // Builds the four header buttons that switch between the navigation
    // pages (main, system, media management, terminal management).
    void createNavButtons();

    QStackedWidget *navigationStack() const { return m_navStack; }
    QMainPage *mainPage() const { return m_mainPage; }
    QLabel *clockLabel(int index) const;
    QTimer *refreshTimer() { return &m_refreshTimer; }
    QTimer *clockTimer() { return &m_clockTimer; }

protected slots:
    void clockupdate();
    void timeupdate();
    void slotmainpagebtclicked();
    void slotsystembtclicked();
    void slotfilemgrbtclicked();
    void slotterminalmgrbtclicked();

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    QSkinButton *m_mainPageButton = nullptr;
    QSkinButton *m_systemButton = nullptr;
    QSkinButton *m_fileMgrButton = nullptr;
    QSkinButton *m_terminalMgrButton = nullptr;
    QStackedWidget *m_navStack = nullptr;
    QMainPage *m_mainPage = nullptr;
    QSystemPage *m_systemPage = nullptr;
    QFileMgrPage *m_fileMgrPage = nullptr;
    QTerminalMgrPage *m_terminalMgrPage = nullptr;
    QTimer m_refreshTimer;
    QTimer m_clockTimer;
    QWidget *m_clock = nullptr;
    QLabel *m_clockLabels[3] = {nullptr, nullptr, nullptr};
};

#endif
