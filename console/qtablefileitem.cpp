/*
 * Builds the console's table row items, which cannot be edited in place.
 */
#include "qtablefileitem.h"

QTableFileItem::QTableFileItem()
{
    setEditable(false);
}

QTableFileItem::QTableFileItem(const QString &text)
    : QStandardItem(text)
{
    setEditable(false);
}

QTableFileItem::~QTableFileItem() = default;
