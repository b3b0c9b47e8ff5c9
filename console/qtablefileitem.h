#ifndef QTABLEFILEITEM_H
#define QTABLEFILEITEM_H

#include <QStandardItem>

// One row item of the console's tables: the media table, the task tables and
// the terminal tables. Besides its text it carries the database id of the
// row, a second key (the task type), a state flag the page draws from, and
// the mark that the refreshing tables use to find rows that disappeared.
class QTableFileItem : public QStandardItem
{
public:
    QTableFileItem();
    explicit QTableFileItem(const QString &text);
    ~QTableFileItem() override;

    int id = 0;
    int type = 0;
    int flag = 0;
    int alive = 0;
};

#endif
