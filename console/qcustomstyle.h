// The console's application style: Fusion with the console's dark blue-grey
// palette, and push-button labels that take the bright-text colour as their
// Mid role while the button is pressed or checked.
//
// Start-up creates one with new, hands it to QApplication::setStyle (which
// owns it from then on) and sets the application palette to standardPalette().
// GUI thread only.
#ifndef KORVANE_QCUSTOMSTYLE_H
#define KORVANE_QCUSTOMSTYLE_H

#include <QColor>
#include <QPalette>
#include <QProxyStyle>

class QCustomStyle : public QProxyStyle
{
    Q_OBJECT

public:
    // Generating colour of the palette: Base, Button and Window.
    static const QColor consoleColor;
    // Highlight, Shadow and BrightText.
    static const QColor accentColor;

    QCustomStyle();
    ~QCustomStyle() override;

    // Widgets keep their own look: no per-widget polish of the base style.
    void polish(QWidget *widget) override;
    // Replaces whatever palette comes in with the console palette.
    void polish(QPalette &palette) override;
    // The console palette (QPalette() polished); what start-up installs.
    QPalette standardPalette() const override;
    void drawControl(ControlElement element, const QStyleOption *option,
                     QPainter *painter, const QWidget *widget = nullptr) const override;

    // Solid brush of colour for role in the Active, Disabled and Inactive groups.
    static void setRoleColor(QPalette &palette, int role, const QColor &color);

    // Keep the remaining polish overloads of the base visible.
    using QProxyStyle::polish;

private:
    // QPalette(consoleColor) with the console's roles set on top.
    static QPalette consolePalette();
};

#endif
