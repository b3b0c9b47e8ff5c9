// QSkinButton: image switching follows the push button's own pressed()
// and released() signals, so the picture and the clicked() signal always
// agree with what the push button did (a disabled button does neither).
#include "qskinbutton.h"

#include <QBitmap>
#include <QIcon>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

QSkinButton::QSkinButton(QWidget *parent)
    : QObject(nullptr),
      m_button(new QPushButton),
      m_caption(new QLabel),
      m_layout(new QVBoxLayout),
      m_container(new QWidget)
{
    m_container->setParent(parent);

    m_button->setFlat(true);
    m_caption->setAlignment(Qt::AlignCenter);

    m_layout->addWidget(m_button);
    m_layout->addWidget(m_caption);
    // The only margin is 5 pixels at the bottom, and there is no gap between picture and caption.
    m_layout->setContentsMargins(0, 0, 0, 5);
    m_layout->setSpacing(0);
    m_container->setLayout(m_layout);

    connect(m_button, &QPushButton::pressed, this, &QSkinButton::slotPressed);
    connect(m_button, &QPushButton::released, this, &QSkinButton::slotReleased);
    connect(m_button, &QPushButton::clicked, this, &QSkinButton::slotClicked);
}

// If the page was destroyed first, the QPointer reads null and the delete does nothing.
QSkinButton::~QSkinButton()
{
    // The container owns the push button, the caption and the layout.
    delete m_container.data();
}

void QSkinButton::setText(const QString &text)
{
    m_caption->setText(text);
}

void QSkinButton::setPixmap(QPixmap *normal, QPixmap *pressed)
{
    m_normal = normal;
    m_pressed = pressed;
    show(m_normal);
}

void QSkinButton::setGeometry(const QRect &rect)
{
    const int w = rect.width();
    const int h = rect.height();
    m_button->setFixedSize(w, h);
    m_container->move(rect.left(), rect.top());
    m_container->setFixedSize(w, h);
}

void QSkinButton::setGeometry(int x, int y, int w, int h)
{
    setGeometry(QRect(x, y, w, h));
}

void QSkinButton::enable()
{
    m_button->setEnabled(true);
}

void QSkinButton::disable()
{
    m_button->setDisabled(true);
}

void QSkinButton::setCheckable(bool checkable)
{
    m_button->setCheckable(checkable);
}

void QSkinButton::setChecked(bool on)
{
    // A button that is not checkable ignores the call and keeps its current image.
    if (!m_button->isCheckable())
        return;
    m_button->setChecked(on);
    // Setting the check state emits neither pressed() nor released(), so the image is switched
    // here.
    show(on ? m_pressed : m_normal);
}

void QSkinButton::setMask(const QBitmap &mask)
{
    m_button->setMask(mask);
}

QWidget *QSkinButton::widget() const
{
    return m_container.data();
}

void QSkinButton::slotClicked()
{
    // A checkable button reports its state after the toggle through clicked(bool); any other
    // button emits the parameterless overload.
    if (m_button->isCheckable())
        emit clicked(m_button->isChecked());
    else
        emit clicked();
}

void QSkinButton::slotPressed()
{
    // While the button is checked the pressed image stays, so pressing it does not change the
    // picture.
    if (m_button->isCheckable() && m_button->isChecked())
        return;
    show(m_pressed);
}

void QSkinButton::slotReleased()
{
    if (m_button->isCheckable() && m_button->isChecked())
        return;
    show(m_normal);
}

void QSkinButton::show(const QPixmap *image)
{
    // A null image, for example before setPixmap() is called, clears the icon.
    if (!image) {
        m_button->setIcon(QIcon());
        return;
    }
    m_button->setIcon(QIcon(*image));
    // The icon is drawn at the image's own size rather than at the style's default icon size.
    m_button->setIconSize(image->size());
}
