#ifndef PAGEHELPERS_H
#define PAGEHELPERS_H

// Small pieces the operation pages build alike: skin buttons and skin
// rectangles with the page fallback, the one-column row tables and their
// rows. GUI thread only. Texts stay translated by the calling class, so each
// page keeps its own translation context.

#include <QModelIndexList>
#include <QRect>

class QAbstractItemModel;
class QComboBox;
class QDateTime;
class QLabel;
class QPushButton;
class QListWidget;
class QSkinButton;
class QStandardItemModel;
class QString;
class QTableFileItem;
class QTableView;
class QWidget;

// The rectangle of a skin key, or the page fallback (8, 435, 236 x 276)
// when the key cannot be read.
QRect pagehelpers_skin_rect(const char *key);

// One skin button of an operation page: caption, images of skin items
// `normal` and `pressed`, and the rectangle of skin key `key`.
QSkinButton *pagehelpers_make_button(QWidget *page, const QString &caption, int normal,
                                     int pressed, const char *key);

// The volume row of the system pages: `label`, `combo` filled with the
// volumes 0 to 100 (entry i holds volume i) and `button`, side by side in a
// new child of `page` placed at skin key "ippos". Returns that child.
QWidget *pagehelpers_volume_row(QWidget *page, QLabel *label, QComboBox *combo, QPushButton *button);

// Puts `model` into `table` with the row tables' look: columns sized to
// their contents, no row header, one whole row selectable at a time, last
// column stretched.
void pagehelpers_setup_row_table(QTableView *table, QAbstractItemModel *model);

// Removes (and deletes) every row of `model`.
void pagehelpers_clear_rows(QStandardItemModel *model);

// The operator's row across a refill of a one-column row table: the id
// (QTableFileItem::id) of the row selected in `table` (false when none is),
// and after the refill the row with that id selected and current again
// (false, nothing selected, when the refilled rows no longer hold it).
bool pagehelpers_selected_id(QTableView *table, QStandardItemModel *model, int *id);
bool pagehelpers_select_id(QTableView *table, QStandardItemModel *model, int id);

// One read-only terminal row: busy terminals (flag not 0) show in red.
QTableFileItem *pagehelpers_terminal_item(int id, const QString &name, int flag);

// The label of a page's note, over the foot of its table (`tableRect`).
QLabel *pagehelpers_note_label(QWidget *page, const QRect &tableRect);

// Places `note` over the foot of `tableRect` (in its parent's coordinates),
// as pagehelpers_note_label does; for a note whose table changes size.
void pagehelpers_place_note(QLabel *note, const QRect &tableRect);

// Gives `note` the look of a page's note: named `name`, yellow with a dark
// border, its text wrapped.
void pagehelpers_style_note(QLabel *note, const QString &name);

// A page's note in the look of the list pages' note: the label of
// pagehelpers_note_label named `name`, yellow with a dark border, its text
// wrapped, hidden until the page shows it.
QLabel *pagehelpers_make_note(QWidget *page, const QRect &tableRect, const QString &name);

// When what a note speaks of was read: the time of day ("HH:mm:ss"), with
// the date in front ("yyyy-MM-dd HH:mm:ss") once it is from another day.
QString pagehelpers_note_time(const QDateTime &at);

// Locks the display-list store's mutex and takes the selected indexes of
// `table`. True with the mutex held; with nothing selected the mutex is
// released, `emptyWarning` shown and false returned.
bool pagehelpers_lock_selection(QTableView *table, const QString &emptyWarning,
                                QModelIndexList *selected);

// The terminal list of the shared selector's current tab, or nullptr when
// there is no selector or no current tab.
QListWidget *pagehelpers_current_tab_list();

// The untranslated name of a task type (1 to 7), or nullptr for another
// type; the caller translates it in its own context.
const char *pagehelpers_task_type_text(unsigned int type);

#endif
