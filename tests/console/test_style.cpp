// The application style (palette as start-up installs it, the pressed
// push-button label, no per-widget polish) and the skin button (images per
// state, press, release and click, geometry, ownership).
#include <QApplication>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QStyleFactory>
#include <QStyleOptionButton>
#include <QVBoxLayout>
#include <QtTest>

#include "qcustomstyle.h"
#include "qskinbutton.h"

namespace {

// Colour the palette checks expect in the Window, Button and Base roles; its darker(200) form is
// what the Disabled text and button roles must hold.
const QColor kConsole(43, 62, 79);
// Colour the palette checks expect in the Highlight, Shadow and BrightText roles, including
// Disabled Highlight.
const QColor kAccent(63, 89, 134);

// Base style for QCustomStyle that records what it is asked to draw.
class RecordingStyle : public QProxyStyle
{
public:
    // Copy of one drawControl request, taken by value so the checks can read it after the caller's
    // option is gone.
    struct Call {
        ControlElement element;
        int type;
        QStyle::State state;
        QPalette palette;
        QString text;
        QStyleOptionButton::ButtonFeatures features;
        QSize iconSize;
    };

    // Fusion underneath so the forwarded calls still draw; QProxyStyle takes ownership of the
    // style created here.
    RecordingStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

    void drawControl(ControlElement element, const QStyleOption *option, QPainter *painter,
                     const QWidget *widget) const override
    {
        // A null option is recorded with type -1 and a default state and palette. The button-only
        // fields stay empty unless the cast below finds a QStyleOptionButton.
        Call call{element, option ? option->type : -1, option ? option->state : QStyle::State(),
                  option ? option->palette : QPalette(), QString(), {}, QSize()};
        if (const auto *button = qstyleoption_cast<const QStyleOptionButton *>(option)) {
            call.text = button->text;
            call.features = button->features;
            call.iconSize = button->iconSize;
        }
        // Recorded before forwarding, so the list keeps the order in which QCustomStyle passed
        // requests down.
        calls.append(call);
        QProxyStyle::drawControl(element, option, painter, widget);
    }

    // Mutable because drawControl is const. It grows for the whole life of the style, so tests
    // count calls from a fresh recorder.
    mutable QList<Call> calls;
};

// The default size, 62 by 77, is the size the skin button tests give their buttons, so the icon
// shows unscaled.
QPixmap solid(const QColor &colour, const QSize &size = QSize(62, 77))
{
    QPixmap pixmap(size);
    pixmap.fill(colour);
    return pixmap;
}

// Takes the first QPushButton found under the container; the layout test shows the container holds
// exactly one.
QPushButton *pushButtonOf(QSkinButton &skin)
{
    return skin.widget()->findChild<QPushButton *>();
}

// Colour at the centre of the image the push button shows, and its size.
QColor shownColour(QPushButton *button)
{
    // Renders the icon at the button's current icon size. The centre pixel tells the red normal
    // image from the green pressed image. Without an icon the image is null and an invalid QColor
    // comes back.
    const QImage image = button->icon().pixmap(button->iconSize()).toImage();
    if (image.isNull())
        return QColor();
    return image.pixelColor(image.width() / 2, image.height() / 2);
}

} // namespace

// Two groups of slots: the first checks QCustomStyle through its palette, its polish and the label
// it forwards; the second drives QSkinButton through its widgets.
class TestStyle : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void applicationPalette();
    void polishReplacesAnyPalette();
    void widgetsAreNotPolished();
    void pushButtonLabel_data();
    void pushButtonLabel();
    void labelFromNonButtonOption();
    void otherControlsUnchanged();

    void skinButtonLayout();
    void skinButtonGeometry();
    void skinButtonPressReleaseClick();
    void skinButtonDisabled();
    void skinButtonCheckable();
    void skinButtonDestroysItsWidgets();
    void skinButtonOutlivingItsPage();
};

// The style goes in first because the palette is then taken from that style's standardPalette.
void TestStyle::initTestCase()
{
    // As start-up does it.
    QApplication::setStyle(new QCustomStyle);
    QApplication::setPalette(QApplication::style()->standardPalette());
}

void TestStyle::applicationPalette()
{
    // qobject_cast yields null if something other than QCustomStyle is installed.
    auto *style = qobject_cast<QCustomStyle *>(QApplication::style());
    QVERIFY(style);
    QCOMPARE(style->baseStyle()->name(), QStringLiteral("fusion"));

    // darker(200) halves the HSV value. kConsole's value is 79, its largest component, so the
    // check expects 39.
    const QColor disabled = kConsole.darker(200);
    QCOMPARE(disabled.value(), kConsole.value() / 2);

    QWidget fresh;
    // The application palette, a new widget's palette and the palette for the QPushButton class
    // must all agree; a class-specific palette set elsewhere would fail here.
    const QPalette palettes[] = {QApplication::palette(), fresh.palette(),
                                 QApplication::palette("QPushButton")};
    for (const QPalette &p : palettes) {
        for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive}) {
            QCOMPARE(p.color(g, QPalette::WindowText), QColor(Qt::white));
            QCOMPARE(p.color(g, QPalette::ButtonText), QColor(Qt::white));
            QCOMPARE(p.color(g, QPalette::Window), kConsole);
            QCOMPARE(p.color(g, QPalette::Button), kConsole);
            QCOMPARE(p.color(g, QPalette::Base), kConsole);
            QCOMPARE(p.color(g, QPalette::Highlight), kAccent);
            QCOMPARE(p.color(g, QPalette::Shadow), kAccent);
            QCOMPARE(p.color(g, QPalette::BrightText), kAccent);
        }
        // In the Disabled group these roles all take the halved colour, while Window and Highlight
        // keep their active colours.
        for (QPalette::ColorRole r : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText,
                                      QPalette::Base, QPalette::Button, QPalette::Mid})
            QCOMPARE(p.color(QPalette::Disabled, r), disabled);
        QCOMPARE(p.color(QPalette::Disabled, QPalette::Window), kConsole);
        QCOMPARE(p.color(QPalette::Disabled, QPalette::Highlight), kAccent);
        // Window, WindowText and Button must be fully opaque in every group.
        for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Disabled, QPalette::Inactive})
            for (QPalette::ColorRole r : {QPalette::Window, QPalette::WindowText, QPalette::Button})
                QCOMPARE(p.color(g, r).alpha(), 255);
    }
}

void TestStyle::polishReplacesAnyPalette()
{
    QCustomStyle style;
    // Red, green and a yellow Mid, none of them console colours, so any colour polish kept would
    // show up below.
    QPalette incoming(Qt::red, Qt::green);
    incoming.setColor(QPalette::Mid, Qt::yellow);
    style.polish(incoming);
    // A replaced palette may share its data with the standard palette or equal it after a copy, so
    // either result is accepted.
    QVERIFY(incoming.isCopyOf(style.standardPalette()) || incoming == style.standardPalette());
    QCOMPARE(incoming.color(QPalette::Active, QPalette::Window), kConsole);
    // Mid must be the value that QPalette derives from kConsole, not the incoming yellow.
    QCOMPARE(incoming.color(QPalette::Active, QPalette::Mid), QPalette(kConsole).color(QPalette::Active, QPalette::Mid));

    QPalette role;
    // setRoleColor must write all three colour groups, each as a solid brush.
    QCustomStyle::setRoleColor(role, QPalette::Link, Qt::magenta);
    for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Disabled, QPalette::Inactive}) {
        QCOMPARE(role.color(g, QPalette::Link), QColor(Qt::magenta));
        QCOMPARE(role.brush(g, QPalette::Link).style(), Qt::SolidPattern);
    }
}

void TestStyle::widgetsAreNotPolished()
{
    // Fusion marks buttons for hover effects when it polishes them; the
    // console style leaves widgets as they are.
    QPushButton byFusion;
    // The factory returns a new style; QScopedPointer deletes it at the end of the test.
    QScopedPointer<QStyle> fusion(QStyleFactory::create(QStringLiteral("Fusion")));
    fusion->polish(&byFusion);
    QVERIFY(byFusion.testAttribute(Qt::WA_Hover));

    QPushButton byConsole;
    // ensurePolished runs the installed QCustomStyle's polish on this button.
    byConsole.ensurePolished();
    QCOMPARE(byConsole.style(), QApplication::style());
    QVERIFY(!byConsole.testAttribute(Qt::WA_Hover));
}

void TestStyle::pushButtonLabel_data()
{
    // State and colour group are stored as ints in the data table and cast back in the test.
    QTest::addColumn<int>("state");
    QTest::addColumn<int>("group");
    QTest::addColumn<bool>("changed");
    // The label colour changes only when the button is enabled and either sunken or on. The
    // disabled rows keep Mid.
    QTest::newRow("raised") << int(QStyle::State_Enabled | QStyle::State_Raised)
                            << int(QPalette::Active) << false;
    QTest::newRow("sunken") << int(QStyle::State_Enabled | QStyle::State_Sunken)
                            << int(QPalette::Active) << true;
    QTest::newRow("checked") << int(QStyle::State_Enabled | QStyle::State_On)
                             << int(QPalette::Active) << true;
    QTest::newRow("sunken, inactive window") << int(QStyle::State_Enabled | QStyle::State_Sunken)
                                             << int(QPalette::Inactive) << true;
    QTest::newRow("sunken, disabled") << int(QStyle::State_Sunken)
                                      << int(QPalette::Disabled) << false;
    QTest::newRow("checked, disabled") << int(QStyle::State_On)
                                       << int(QPalette::Disabled) << false;
}

void TestStyle::pushButtonLabel()
{
    QFETCH(int, state);
    QFETCH(int, group);
    QFETCH(bool, changed);

    QCustomStyle style;
    // setBaseStyle takes ownership of the recorder, so the test never deletes it.
    auto *recorder = new RecordingStyle;
    style.setBaseStyle(recorder);

    QStyleOptionButton option;
    option.state = QStyle::State(state);
    option.rect = QRect(0, 0, 80, 24);
    option.text = QStringLiteral("Go");
    option.features = QStyleOptionButton::Flat;
    option.iconSize = QSize(62, 77);
    // Mid is red in every group, so an unchanged label shows red.
    QPalette palette;
    palette.setColor(QPalette::Mid, Qt::red);
    // A different BrightText per group shows which group the replacement colour came from.
    palette.setColor(QPalette::Active, QPalette::BrightText, Qt::blue);
    palette.setColor(QPalette::Inactive, QPalette::BrightText, Qt::green);
    palette.setColor(QPalette::Disabled, QPalette::BrightText, Qt::cyan);
    // With the current group set, a row such as "sunken, inactive window" must yield green, the
    // Inactive BrightText.
    palette.setCurrentColorGroup(QPalette::ColorGroup(group));
    option.palette = palette;

    QImage target(80, 24, QImage::Format_ARGB32);
    QPainter painter(&target);
    style.drawControl(QStyle::CE_PushButtonLabel, &option, &painter);

    // Exactly one request reaches the base style. The checks below show it is still a button
    // option with the same state, text, features and icon size.
    QCOMPARE(recorder->calls.size(), 1);
    const RecordingStyle::Call &call = recorder->calls.first();
    QCOMPARE(call.element, QStyle::CE_PushButtonLabel);
    QCOMPARE(call.type, int(QStyleOption::SO_Button));
    QCOMPARE(call.state, QStyle::State(state));
    QCOMPARE(call.text, QStringLiteral("Go"));
    QCOMPARE(call.features, QStyleOptionButton::ButtonFeatures(QStyleOptionButton::Flat));
    QCOMPARE(call.iconSize, QSize(62, 77));
    // Example: "sunken" expects blue in Mid; "raised" and both disabled rows expect red.
    const QColor expected = changed ? palette.color(QPalette::ColorGroup(group), QPalette::BrightText)
                                    : QColor(Qt::red);
    // The replacement goes into every group of the forwarded palette, not only into the current
    // one.
    for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Disabled, QPalette::Inactive})
        QCOMPARE(call.palette.color(g, QPalette::Mid), expected);
    // The caller's option is left alone.
    QCOMPARE(option.palette.color(QPalette::Mid), QColor(Qt::red));
}

void TestStyle::labelFromNonButtonOption()
{
    QCustomStyle style;
    auto *recorder = new RecordingStyle;
    style.setBaseStyle(recorder);

    // A plain QStyleOption, not a button option, with a red palette that must not reach the base
    // style.
    QStyleOption plain;
    plain.state = QStyle::State_Sunken;
    plain.palette = QPalette(Qt::red);
    QImage target(40, 20, QImage::Format_ARGB32);
    QPainter painter(&target);
    style.drawControl(QStyle::CE_PushButtonLabel, &plain, &painter);
    style.drawControl(QStyle::CE_PushButtonLabel, nullptr, &painter);

    // Both the plain option and the null option are forwarded. Each call carries a
    // QStyleOptionButton built from defaults, so state, text and palette match an empty one.
    QCOMPARE(recorder->calls.size(), 2);
    for (const RecordingStyle::Call &call : std::as_const(recorder->calls)) {
        const QStyleOptionButton empty;
        QCOMPARE(call.type, int(QStyleOption::SO_Button));
        QCOMPARE(call.state, empty.state);
        QVERIFY(call.text.isEmpty());
        QCOMPARE(call.palette.color(QPalette::Window), empty.palette.color(QPalette::Window));
    }
}

void TestStyle::otherControlsUnchanged()
{
    QCustomStyle style;
    auto *recorder = new RecordingStyle;
    style.setBaseStyle(recorder);

    QStyleOptionButton option;
    option.state = QStyle::State_Enabled | QStyle::State_Sunken;
    option.rect = QRect(0, 0, 80, 24);
    QPalette palette;
    palette.setColor(QPalette::Mid, Qt::red);
    palette.setColor(QPalette::BrightText, Qt::blue);
    option.palette = palette;
    QImage target(80, 24, QImage::Format_ARGB32);
    QPainter painter(&target);
    // A bevel request on a sunken button, the case that would change a label, goes through as it
    // is.
    style.drawControl(QStyle::CE_PushButtonBevel, &option, &painter);

    QVERIFY(!recorder->calls.isEmpty());
    QCOMPARE(recorder->calls.first().element, QStyle::CE_PushButtonBevel);
    // Mid stays red even though BrightText is set and the button is sunken.
    QCOMPARE(recorder->calls.first().palette.color(QPalette::Mid), QColor(Qt::red));
}

void TestStyle::skinButtonLayout()
{
    QWidget page;
    // The container becomes a child of the page, while the skin object itself has no QObject
    // parent.
    QSkinButton skin(&page);
    QWidget *container = skin.widget();
    QVERIFY(container);
    QCOMPARE(container->parentWidget(), &page);
    QVERIFY(skin.parent() == nullptr);

    QPushButton *button = pushButtonOf(skin);
    auto *caption = container->findChild<QLabel *>();
    QVERIFY(button && caption);
    QVERIFY(button->isFlat());
    QVERIFY(button->text().isEmpty());
    QCOMPARE(caption->alignment(), Qt::Alignment(Qt::AlignCenter));

    auto *layout = qobject_cast<QVBoxLayout *>(container->layout());
    QVERIFY(layout);
    QCOMPARE(layout->count(), 2);
    QCOMPARE(layout->itemAt(0)->widget(), button);
    QCOMPARE(layout->itemAt(1)->widget(), caption);
    // No margin except 5 pixels at the bottom, and no spacing between the image button and the
    // caption.
    QCOMPARE(layout->contentsMargins(), QMargins(0, 0, 0, 5));
    QCOMPARE(layout->spacing(), 0);

    skin.setText(QStringLiteral("StartFB"));
    QCOMPARE(caption->text(), QStringLiteral("StartFB"));

    QPixmap normal = solid(Qt::red, QSize(40, 30));
    QPixmap pressed = solid(Qt::green, QSize(40, 30));
    skin.setPixmap(&normal, &pressed);
    // The icon size follows the pixmap size, and the normal image is shown first.
    QCOMPARE(button->iconSize(), QSize(40, 30));
    QCOMPARE(shownColour(button), QColor(Qt::red));
}

void TestStyle::skinButtonGeometry()
{
    QWidget page;
    page.resize(1000, 700);
    QSkinButton skin(&page);
    QPushButton *button = pushButtonOf(skin);

    // The right edge is 683 + 62 − 1 = 744 and the bottom is 217 + 77 − 1 = 293.
    skin.setGeometry(683, 217, 62, 77);
    QCOMPARE(skin.widget()->geometry(), QRect(QPoint(683, 217), QPoint(744, 293)));
    // Minimum and maximum both equal the given size, so the layout cannot stretch either widget.
    QCOMPARE(button->minimumSize(), QSize(62, 77));
    QCOMPARE(button->maximumSize(), QSize(62, 77));
    QCOMPARE(skin.widget()->minimumSize(), QSize(62, 77));
    QCOMPARE(skin.widget()->maximumSize(), QSize(62, 77));

    // The page fallback rectangle, given as a QRect.
    skin.setGeometry(QRect(8, 435, 236, 276));
    // The QRect overload places and sizes the container the same way, and the button takes the
    // whole rectangle.
    QCOMPARE(skin.widget()->pos(), QPoint(8, 435));
    QCOMPARE(skin.widget()->size(), QSize(236, 276));
    QCOMPARE(button->size(), QSize(236, 276));
}

void TestStyle::skinButtonPressReleaseClick()
{
    QWidget page;
    page.resize(800, 600);
    QSkinButton skin(&page);
    QPixmap normal = solid(Qt::red);
    QPixmap pressed = solid(Qt::green);
    skin.setText(QStringLiteral("StartCall"));
    skin.setPixmap(&normal, &pressed);
    skin.setGeometry(683, 217, 62, 77);
    // The page is shown and exposed so the synthesised mouse events reach a visible button.
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));

    QPushButton *button = pushButtonOf(skin);
    // One spy for each clicked overload; qOverload picks the signature.
    QSignalSpy clicked(&skin, qOverload<>(&QSkinButton::clicked));
    QSignalSpy clickedChecked(&skin, qOverload<bool>(&QSkinButton::clicked));
    const QPoint centre = button->rect().center();

    QCOMPARE(shownColour(button), QColor(Qt::red));
    // A press alone swaps in the pressed image and emits no click.
    QTest::mousePress(button, Qt::LeftButton, {}, centre);
    QCOMPARE(shownColour(button), QColor(Qt::green));
    QCOMPARE(button->iconSize(), QSize(62, 77));
    QCOMPARE(clicked.count(), 0);

    QTest::mouseRelease(button, Qt::LeftButton, {}, centre);
    QCOMPARE(shownColour(button), QColor(Qt::red));
    QCOMPARE(clicked.count(), 1);

    // mouseClick sends a press and a release, which gives the second click. The bool overload
    // stays silent while the button is not checkable.
    QTest::mouseClick(button, Qt::LeftButton, {}, centre);
    QCOMPARE(clicked.count(), 2);
    QCOMPARE(clickedChecked.count(), 0);
    QCOMPARE(shownColour(button), QColor(Qt::red));

    // Released outside the button: back to the normal image, no click.
    QTest::mousePress(button, Qt::LeftButton, {}, centre);
    QCOMPARE(shownColour(button), QColor(Qt::green));
    // A move with the left button held to a point outside the button, followed by the release
    // there, must restore the normal image and emit no click.
    QMouseEvent move(QEvent::MouseMove, QPointF(-30, -30), button->mapToGlobal(QPointF(-30, -30)),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(button, &move);
    QTest::mouseRelease(button, Qt::LeftButton, {}, QPoint(-30, -30));
    QCOMPARE(shownColour(button), QColor(Qt::red));
    QCOMPARE(clicked.count(), 2);
}

void TestStyle::skinButtonDisabled()
{
    QWidget page;
    page.resize(800, 600);
    QSkinButton skin(&page);
    QPixmap normal = solid(Qt::red);
    QPixmap pressed = solid(Qt::green);
    skin.setPixmap(&normal, &pressed);
    skin.setGeometry(683, 39, 62, 77);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));

    QPushButton *button = pushButtonOf(skin);
    QSignalSpy clicked(&skin, qOverload<>(&QSkinButton::clicked));
    // Once disabled, a press leaves the normal image and a release gives no click.
    skin.disable();
    QVERIFY(!button->isEnabled());
    QTest::mousePress(button, Qt::LeftButton, {}, button->rect().center());
    QCOMPARE(shownColour(button), QColor(Qt::red));
    QTest::mouseRelease(button, Qt::LeftButton, {}, button->rect().center());
    QCOMPARE(clicked.count(), 0);

    // enable restores clicking.
    skin.enable();
    QVERIFY(button->isEnabled());
    QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
    QCOMPARE(clicked.count(), 1);
}

void TestStyle::skinButtonCheckable()
{
    QWidget page;
    page.resize(800, 600);
    QSkinButton skin(&page);
    QPixmap normal = solid(Qt::red);
    QPixmap pressed = solid(Qt::green);
    skin.setPixmap(&normal, &pressed);
    skin.setGeometry(683, 39, 62, 77);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    QPushButton *button = pushButtonOf(skin);
    QSignalSpy clicked(&skin, qOverload<>(&QSkinButton::clicked));
    QSignalSpy clickedChecked(&skin, qOverload<bool>(&QSkinButton::clicked));

    // Not checkable: setChecked does nothing.
    skin.setChecked(true);
    // setChecked before setCheckable leaves the button unchecked and the normal image shown.
    QVERIFY(!button->isChecked());
    QCOMPARE(shownColour(button), QColor(Qt::red));

    // Once checkable, the checked state alone decides the image: green while checked, red while
    // unchecked.
    skin.setCheckable(true);
    skin.setChecked(true);
    QVERIFY(button->isChecked());
    QCOMPARE(shownColour(button), QColor(Qt::green));
    skin.setChecked(false);
    QCOMPARE(shownColour(button), QColor(Qt::red));

    // A click on a checkable button reports its new checked state.
    QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
    // A checkable button emits only the bool overload, carrying the new state.
    QCOMPARE(clicked.count(), 0);
    QCOMPARE(clickedChecked.count(), 1);
    QCOMPARE(clickedChecked.takeFirst().at(0).toBool(), true);

    // The button is checked before it reports its release, so the pressed
    // image stays.
    QCOMPARE(shownColour(button), QColor(Qt::green));

    // While checked, a press keeps the image; the release that unchecks it
    // shows the normal image again.
    QTest::mousePress(button, Qt::LeftButton, {}, button->rect().center());
    // While the button is checked, a press keeps the pressed image.
    QCOMPARE(shownColour(button), QColor(Qt::green));
    QTest::mouseRelease(button, Qt::LeftButton, {}, button->rect().center());
    QVERIFY(!button->isChecked());
    QCOMPARE(shownColour(button), QColor(Qt::red));
    QCOMPARE(clicked.count(), 0);
    QCOMPARE(clickedChecked.count(), 1);
    QCOMPARE(clickedChecked.takeFirst().at(0).toBool(), false);
}

void TestStyle::skinButtonDestroysItsWidgets()
{
    QWidget page;
    // The skin is on the heap so it can be deleted while the page lives on.
    auto *skin = new QSkinButton(&page);
    QPointer<QWidget> container = skin->widget();
    QPointer<QPushButton> button = pushButtonOf(*skin);
    QPointer<QLabel> caption = container->findChild<QLabel *>();
    QVERIFY(container && button && caption);
    // Deleting the skin must destroy the container, the button and the caption, which the
    // QPointers show by turning null, and leave the page with no children.
    delete skin;
    QVERIFY(!container);
    QVERIFY(!button);
    QVERIFY(!caption);
    QVERIFY(page.children().isEmpty());
}

void TestStyle::skinButtonOutlivingItsPage()
{
    // The page is on the heap so it can be destroyed before the skin.
    auto *page = new QWidget;
    QSkinButton skin(page);
    QPointer<QWidget> container = skin.widget();
    // Deleting the page deletes its child container. The skin must then report a null widget
    // instead of keeping a dangling pointer.
    delete page;
    QVERIFY(!container);
    QVERIFY(skin.widget() == nullptr);
    // skin is destroyed at the end of this scope without touching the
    // container its page already destroyed.
}

// QTEST_MAIN creates the QApplication that the widget tests need before any slot runs.
QTEST_MAIN(TestStyle)
#include "test_style.moc"
