// QCustomStyle: a proxy over Fusion. The palette is built from scratch in
// polish(QPalette&), so standardPalette() and every palette the application
// derives from the style end up as the console palette. Only the push-button
// label is drawn differently; everything else goes to Fusion unchanged.
#include "qcustomstyle.h"

#include <QStyleFactory>
#include <QStyleOptionButton>

const QColor QCustomStyle::consoleColor(43, 62, 79);
const QColor QCustomStyle::accentColor(63, 89, 134);

// The proxy takes ownership of the Fusion style made here and forwards to it every call not
// overridden below.
QCustomStyle::QCustomStyle()
    : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion")))
{
}

QCustomStyle::~QCustomStyle() = default;

void QCustomStyle::polish(QWidget *widget)
{
    Q_UNUSED(widget);
}

void QCustomStyle::polish(QPalette &palette)
{
    // The incoming palette is discarded rather than adjusted, so whatever the application passes
    // through polish comes back as the console palette.
    palette = consolePalette();
}

QPalette QCustomStyle::standardPalette() const
{
    return consolePalette();
}

QPalette QCustomStyle::consolePalette()
{
    // The one-colour constructor derives every role from consoleColor; the lines after it override
    // only the roles the console needs.
    QPalette palette(consoleColor);

    palette.setBrush(QPalette::All, QPalette::Highlight, QBrush(accentColor));
    palette.setBrush(QPalette::All, QPalette::Base, QBrush(consoleColor));
    palette.setBrush(QPalette::All, QPalette::Shadow, QBrush(accentColor));

    setRoleColor(palette, QPalette::Button, consoleColor);
    setRoleColor(palette, QPalette::Window, consoleColor);

    palette.setBrush(QPalette::All, QPalette::BrightText, QBrush(accentColor));
    palette.setBrush(QPalette::All, QPalette::WindowText, QBrush(Qt::white));
    palette.setBrush(QPalette::All, QPalette::ButtonText, QBrush(Qt::white));

    // Qt 4's QColor::dark(200): the HSV value halved.
    const QBrush disabled(palette.brush(QPalette::Window).color().darker(200));
    // Taken after Window is set, so this is consoleColor at half brightness (HSV value 79 becomes
    // 39). These Disabled brushes also replace the Disabled Button brush that setRoleColor set.
    palette.setBrush(QPalette::Disabled, QPalette::WindowText, disabled);
    palette.setBrush(QPalette::Disabled, QPalette::Text, disabled);
    palette.setBrush(QPalette::Disabled, QPalette::ButtonText, disabled);
    palette.setBrush(QPalette::Disabled, QPalette::Base, disabled);
    palette.setBrush(QPalette::Disabled, QPalette::Button, disabled);
    palette.setBrush(QPalette::Disabled, QPalette::Mid, disabled);
    return palette;
}

void QCustomStyle::setRoleColor(QPalette &palette, int role, const QColor &color)
{
    // Any int is cast unchecked, so callers must pass a real QPalette::ColorRole.
    const QPalette::ColorRole r = static_cast<QPalette::ColorRole>(role);
    const QBrush brush(color);
    palette.setBrush(QPalette::Active, r, brush);
    palette.setBrush(QPalette::Disabled, r, brush);
    palette.setBrush(QPalette::Inactive, r, brush);
}

void QCustomStyle::drawControl(ControlElement element, const QStyleOption *option,
                               QPainter *painter, const QWidget *widget) const
{
    if (element != CE_PushButtonLabel) {
        QProxyStyle::drawControl(element, option, painter, widget);
        return;
    }

    // A default option stays in place when the option is not a button option.
    QStyleOptionButton label;
    if (const QStyleOptionButton *button = qstyleoption_cast<const QStyleOptionButton *>(option))
        label = *button;

    // Only the local copy is changed, so the widget's own palette keeps its Mid role; disabled
    // buttons keep the normal label even when pressed.
    if (label.palette.currentColorGroup() != QPalette::Disabled
        && (label.state & (State_Sunken | State_On))) {
        label.palette.setBrush(QPalette::All, QPalette::Mid,
                               label.palette.brush(QPalette::BrightText));
    }
    QProxyStyle::drawControl(CE_PushButtonLabel, &label, painter, widget);
}
