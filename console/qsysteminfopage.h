#ifndef QSYSTEMINFOPAGE_H
#define QSYSTEMINFOPAGE_H

#include <QDateTime>
#include <QWidget>

class QComboBox;
class QLabel;
class QPushButton;
class QStandardItem;
class QStandardItemModel;
class QTableView;

// System information page: the broadcast server's operating figures from
// table serverbaseparam and the number of terminals, plus the console's
// playback volume. Each reading also takes over the server's address as the
// task notification target and stores the server's control port for the
// terminal core's next start. A reading that fails (the database did not
// answer, or it holds no row of the server that can be read whole) keeps the
// figures shown and says on the page, over the table's foot, why and from
// when the figures are; the next whole reading takes the note away.
class QSystemInfoPage : public QWidget
{
    Q_OBJECT
public:
    enum { ParamRows = 11, ColumnCount = 2 };

    explicit QSystemInfoPage(QWidget *parent = nullptr);
    ~QSystemInfoPage() override;

    void setVolumeIndex();
    void refresh();
    int loadParams();
    int readServerParams();
    int readTerminalCount();
    void setParamRows(int workstate, int connections, int tasks, int bandwidth,
                      const QString &name, const QString &ip, int udpport, int httpport,
                      int maxconnections, int maxbandwidth);

    // The text of row r's value cell (tests and the refresh compare).
    QString valueText(int row) const;
    QComboBox *volumeCombo() const { return m_combo; }

    // How long figures count as fresh when the page is shown again (the
    // main window's refresh period; tests shorten it).
    static void setFreshFor(int ms);

protected:
    // A page shown with figures older than that reads them at once.
    void showEvent(QShowEvent *event) override;

protected slots:
    int slotsetvolumeclicked();

    // The note over the table's foot, shown while the last reading failed.
    QLabel *note() const { return m_note; }

private:
    // Shows or hides the note after a reading: `whole` when both parts of
    // it were read.
    void showReadState(bool whole);
    // When the oldest figure shown was read (invalid: none ever was).
    QDateTime oldestReadAt() const;
    void setValueIfChanged(int row, const QString &text);
    void applyParamTexts(bool normal, const QString texts[9]);

    QTableView *m_table;
    QStandardItemModel *m_model;
    QStandardItem *m_labels[ParamRows];
    QStandardItem *m_values[ParamRows];
    QPushButton *m_setButton;
    QLabel *m_volumeLabel;
    QComboBox *m_combo;
    QWidget *m_volumeBox;
    QLabel *m_note;
    // When the server's figures and the terminal count were last read
    // (invalid: never).
    QDateTime m_paramsReadAt;
    QDateTime m_countReadAt;
    // The last reading found no whole row of the server (the database
    // answered), and the last terminal count was read.
    bool m_noServerRow = false;
    bool m_countReadOk = false;
    static int s_freshMs;
};

#endif
