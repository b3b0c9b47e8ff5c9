#ifndef QFILETABLEVIEW_H
#define QFILETABLEVIEW_H

#include <QTableView>

class QStandardItemModel;

// The media table: one column of media names, one QTableFileItem per row
// carrying the media id. Shown by the file broadcast's media chooser, which
// loads it once, and by the media management page, which refreshes it.
class QFileTableView : public QTableView
{
    Q_OBJECT

public:
    explicit QFileTableView(QWidget *parent = nullptr);
    ~QFileTableView() override;

    // Rows from the chooser's media query (no "tts", no media without type).
    int loadMedia();
    // True when the last loadMedia() (the one of the constructor, at first)
    // could not read the media: the table is empty because of the
    // database, not because there are none.
    bool loadFailed() const { return m_loadFailed; }
    void addRow(int id, const QString &name);
    int updateRow(int id, const QString &name);
    // Brings the rows in line with the whole media table.
    int refresh();
    void clearRows();
    bool checkSelection();

    QStandardItemModel *fileModel() const { return m_model; }

private:
    // Runs `sql` (two result columns, id and name) and hands each row to
    // addRow or updateRow. 0 when a database step failed.
    int readMedia(const char *sql, bool update);

    QStandardItemModel *m_model;
    bool m_loadFailed = false;
};

#endif
