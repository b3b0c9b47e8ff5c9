// QSkinButton: the picture button of the console's pages. A flat push button
// showing one skin image at rest and another while held down, with a caption
// label under it, both in a container widget whose parent is the page.
//
// The object itself has no parent and lives as long as its page; the images
// are not owned (they point into QGlobal's skin table). GUI thread only.
#ifndef KORVANE_QSKINBUTTON_H
#define KORVANE_QSKINBUTTON_H

#include <QObject>
#include <QPointer>
#include <QRect>

class QBitmap;
class QLabel;
class QPixmap;
class QPushButton;
class QVBoxLayout;
class QWidget;

class QSkinButton : public QObject
{
    Q_OBJECT

public:
    explicit QSkinButton(QWidget *parent);
    ~QSkinButton() override;

    void setText(const QString &text);
    // Stores both images and shows the normal one.
    void setPixmap(QPixmap *normal, QPixmap *pressed);
    // Push button and container both get the rectangle's size; the container
    // moves to its top-left corner.
    void setGeometry(const QRect &rect);
    void setGeometry(int x, int y, int w, int h);
    void enable();
    void disable();
    void setCheckable(bool checkable);
    // Only for a checkable button: checks it and shows the pressed image
    // when on, the normal image otherwise.
    void setChecked(bool on);
    void setMask(const QBitmap &mask);
    QWidget *widget() const;

signals:
    void clicked();
    void clicked(bool checked);

protected slots:
    void slotClicked();
    void slotPressed();
    void slotReleased();

private:
    void show(const QPixmap *image);

    QPixmap *m_normal = nullptr;
    QPixmap *m_pressed = nullptr;
    QPushButton *m_button;
    QLabel *m_caption;
    QVBoxLayout *m_layout;
    // Owned by the page through Qt parenthood; tracked so that a page
    // destroyed first is not deleted a second time.
    QPointer<QWidget> m_container;
};

#endif
