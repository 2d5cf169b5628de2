// SPDX-License-Identifier: MIT
#include "form1.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProxyStyle>
#include <QPushButton>
#include <QStyleOption>
#include <QTimer>

#include <array>

namespace {

// Looks up the starting text by the selector's underlying enum value, so the order of Selector
// must match the order of kStartingSelectorTexts; the table is read as UTF-8.
QString starting(Selector selector)
{
    return QString::fromUtf8(kStartingSelectorTexts[size_t(selector)]);
}

// Positions are laid out in twips; 15 twips make a logical pixel.
constexpr int kTwipsPerPixel = 15;

// A rectangle in twips, the unit the window's layout numbers are given in; place() divides each
// field by kTwipsPerPixel.
struct Twips {
    int left, top, width, height;
};

// Every control's font is Arial at a point size that may be fractional, such as 8.25;
// setPointSizeF keeps the fraction, which an integer point size would round away.
QFont arial(qreal pointSize)
{
    QFont font(QStringLiteral("Arial"));
    font.setPointSizeF(pointSize);
    return font;
}

// Names, positions and sizes one control, then sets its font, and hands back the same pointer with
// its own type so that callers can go on configuring it. Integer division drops any remainder: a
// left edge of 1680 twips lands at 112 pixels, and a height of 195 twips gives 13.
template <typename Widget>
Widget *place(Widget *widget, const char *name, Twips at, qreal pointSize)
{
    widget->setObjectName(QLatin1String(name));
    widget->setGeometry(at.left / kTwipsPerPixel, at.top / kTwipsPerPixel,
                        at.width / kTwipsPerPixel, at.height / kTwipsPerPixel);
    widget->setFont(arial(pointSize));
    return widget;
}

// A captioned group box in 9-point Arial; the caption is passed at construction, so the box's
// title() is already set when makeStateText reads it.
QGroupBox *frame(QWidget *parent, const char *name, const QString &caption, Twips at)
{
    return place(new QGroupBox(caption, parent), name, at, 9);
}

QCheckBox *checkBox(QWidget *parent, const char *name, const QString &caption, Twips at)
{
    return place(new QCheckBox(caption, parent), name, at, 9);
}

// A read-only text inside a relay's frame. Its accessible name comes from the parent's title, so
// the frame must already carry its caption.
QLineEdit *makeStateText(QGroupBox *parent, const char *name, Twips at)
{
    auto *text = place(new QLineEdit(parent), name, at, 9);
    text->setReadOnly(true);
    text->setAccessibleName(parent->title()); // tells a screen reader which relay it is
    return text;
}

// With autoDefault and default both off, Enter pressed anywhere in the window presses no button.
// EnterPressesButton gives Enter back to the focused button only.
QPushButton *button(QWidget *parent, const char *name, const QString &caption, Twips at,
                    qreal pointSize)
{
    auto *pushButton = place(new QPushButton(caption, parent), name, at, pointSize);
    pushButton->setAutoDefault(false);
    pushButton->setDefault(false);
    return pushButton;
}

// An editable selector: any text may be typed, but typing never adds an item or completes.
QComboBox *makeSelector(QWidget *parent, const char *name, const QStringList &items,
                        const QString &startText, Twips at)
{
    // addItems on the empty box makes item 0 current. Index -1 undoes that, and the starting text
    // is written last, so the edit field shows it while no item is chosen.
    auto *combo = place(new QComboBox(parent), name, at, 8.25);
    combo->setEditable(true);
    combo->setInsertPolicy(QComboBox::NoInsert);
    combo->setCompleter(nullptr);
    combo->addItems(items);
    combo->setCurrentIndex(-1); // the starting text is only text, no item chosen
    combo->setEditText(startText);
    return combo;
}

// Check boxes drawn with an indicator no taller than the box: the 13-pixel-high relay switch
// would otherwise lose the indicator's bottom edge.
class FittingIndicatorStyle final : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;

    // Caps the indicator's width and height at the widget's height. For example, Check1 is 195
    // twips, or 13 pixels, high, so any larger indicator is drawn 13 by 13. Other metrics, and
    // calls made without a widget, pass through unchanged.
    int pixelMetric(PixelMetric metric, const QStyleOption *option,
                    const QWidget *widget) const override
    {
        const int size = QProxyStyle::pixelMetric(metric, option, widget);
        if ((metric == PM_IndicatorHeight || metric == PM_IndicatorWidth) && widget)
            return qMin(size, widget->height());
        return size;
    }
};

// Enter and keypad Enter press the focused button, as Space does, without making any button
// the window's default.
class EnterPressesButton final : public QObject {
public:
    using QObject::QObject;

protected:
    // Consumes plain Return and Enter presses on the watched object and clicks it. The keypad
    // modifier is masked off, so keypad Enter counts, but any other modifier lets the key through.
    // Auto-repeated presses are consumed without clicking, so holding Enter clicks once. The cast
    // requires the filter to be installed only on push buttons.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::KeyPress)
            return false;
        const auto *key = static_cast<QKeyEvent *>(event);
        const auto modifiers = key->modifiers() & ~Qt::KeypadModifier;
        if ((key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) ||
            modifiers != Qt::NoModifier)
            return false;
        if (!key->isAutoRepeat())
            static_cast<QPushButton *>(watched)->click();
        return true;
    }
};

} // namespace

// Builds every control from twip coordinates. Shared styles, the Enter filter and the tab order
// come after all the widgets exist, and the timer is started last.
Form1::Form1(QWidget *parent) : QWidget(parent)
{
    setWindowTitle(QStringLiteral("KAMBULOT"));
    // The window is placed at 189,150 and sized 408 by 239 pixels (6120/15 and 3585/15);
    // setFixedSize then locks that size.
    setGeometry(2835 / kTwipsPerPixel, 2250 / kTwipsPerPixel, 6120 / kTwipsPerPixel,
                3585 / kTwipsPerPixel);
    setFixedSize(size());

    // The outer frame has no caption and is not built through frame(), so it gets no font of its
    // own.
    m_Frame1 = new QGroupBox(this);
    m_Frame1->setObjectName(QStringLiteral("Frame1"));
    m_Frame1->setGeometry(120 / kTwipsPerPixel, 0, 5895 / kTwipsPerPixel, 3495 / kTwipsPerPixel);

    m_Frame8 = frame(m_Frame1, "Frame8", QStringLiteral("NAPÁJENÍ"), {1680, 2640, 1215, 735});
    m_Check7 = checkBox(m_Frame8, "Check7", QStringLiteral("RI"), {240, 360, 615, 255});
    m_Frame7 = frame(m_Frame1, "Frame7", QStringLiteral("VSTUP DCD"), {4440, 1800, 1335, 735});
    m_Check6 = checkBox(m_Frame7, "Check6", QStringLiteral("DCD"), {240, 360, 735, 225});
    m_Frame6 = frame(m_Frame1, "Frame6", QStringLiteral("VSTUP CTS"), {3000, 1800, 1335, 735});
    m_Check5 = checkBox(m_Frame6, "Check5", QStringLiteral("CTS"), {240, 360, 735, 225});
    m_Frame5 = frame(m_Frame1, "Frame5", QStringLiteral("VSTUP DSR"), {1560, 1800, 1335, 735});
    m_Check4 = checkBox(m_Frame5, "Check4", QStringLiteral("DSR"), {240, 360, 735, 255});

    // In each relay frame the state text sits above the switch. The frame is made first so that
    // the text can take the frame's title as its accessible name.
    m_Frame4 = frame(m_Frame1, "Frame4", QStringLiteral("RELÉ \"C\""), {4440, 240, 1215, 1335});
    m_Check3 = checkBox(m_Frame4, "Check3", QStringLiteral("TXD"), {240, 960, 735, 255});
    m_Text3 = makeStateText(m_Frame4, "Text3", {120, 360, 975, 285});
    m_Frame3 = frame(m_Frame1, "Frame3", QStringLiteral("RELÉ \"B\""), {3000, 240, 1215, 1335});
    m_Check2 = checkBox(m_Frame3, "Check2", QStringLiteral("RTS"), {240, 960, 735, 255});
    m_Text2 = makeStateText(m_Frame3, "Text2", {120, 360, 975, 285});
    m_Frame2 = frame(m_Frame1, "Frame2", QStringLiteral("RELÉ \"A\""), {1560, 240, 1215, 1335});
    m_Check1 = checkBox(m_Frame2, "Check1", QStringLiteral("DTR"), {240, 960, 735, 195});
    m_Text1 = makeStateText(m_Frame2, "Text1", {120, 360, 975, 330});

    m_Command3 =
        button(m_Frame1, "Command3", QStringLiteral("Ukončit program"), {3960, 2760, 1815, 615}, 9);

    // Each selector lists choices, but any typed text may stand. selector() maps Selector values
    // to Combo1 through Combo6 in this order.
    m_Combo1 = makeSelector(m_Frame1, "Combo1",
                            {QStringLiteral("1 COM1"), QStringLiteral("2 COM2"),
                             QStringLiteral("3 COM3"), QStringLiteral("4 COM4")},
                            starting(Selector::Port), {120, 360, 1215, 330});
    m_Combo2 =
        makeSelector(m_Frame1, "Combo2",
                     {QStringLiteral("300"), QStringLiteral("600"), QStringLiteral("1200"),
                      QStringLiteral("2400"), QStringLiteral("4800"), QStringLiteral("9600"),
                      QStringLiteral("19200"), QStringLiteral("38400"), QStringLiteral("115200")},
                     starting(Selector::BaudRate), {120, 720, 1215, 330});
    m_Combo3 =
        makeSelector(m_Frame1, "Combo3",
                     {QStringLiteral("0 no"), QStringLiteral("1 odd"), QStringLiteral("2 even"),
                      QStringLiteral("3 mark"), QStringLiteral("4 space")},
                     starting(Selector::Parity), {120, 1080, 1215, 330});
    m_Combo4 = makeSelector(m_Frame1, "Combo4",
                            {QStringLiteral("5 bits"), QStringLiteral("6 bits"),
                             QStringLiteral("7 bits"), QStringLiteral("8 bits ")},
                            starting(Selector::DataBits), {120, 1440, 1215, 330});
    m_Combo5 = makeSelector(
        m_Frame1, "Combo5",
        {QStringLiteral("0 stop1"), QStringLiteral("1 stop1.5"), QStringLiteral("2 stop2")},
        starting(Selector::StopBits), {120, 1800, 1215, 330});
    m_Combo6 = makeSelector(
        m_Frame1, "Combo6",
        {QStringLiteral("1 buffer"), QStringLiteral("100 bufer"), QStringLiteral("10000 buf")},
        starting(Selector::Buffer), {120, 2160, 1215, 330});

    m_Command1 =
        button(m_Frame1, "Command1", QStringLiteral("Otevřít COM"), {120, 2640, 1215, 375}, 8.25);
    m_Label1 = place(new QLabel(QStringLiteral("NOT OPEN"), m_Frame1), "Label1",
                     {240, 3120, 975, 255}, 8.25);

    // One style object serves all seven check boxes. setStyle does not take ownership, so the
    // style is parented to the window and goes away with it.
    auto *fitting = new FittingIndicatorStyle;
    fitting->setParent(this);
    for (QCheckBox *box : {m_Check1, m_Check2, m_Check3, m_Check4, m_Check5, m_Check6, m_Check7})
        box->setStyle(fitting);
    // The filter is installed on the two push buttons only, as its cast to QPushButton requires.
    auto *enter = new EnterPressesButton(this);
    m_Command1->installEventFilter(enter);
    m_Command3->installEventFilter(enter);

    // Tab order, from the open button down the selectors and across the relays to the inputs.
    QWidget *const chain[] = {m_Command1, m_Combo6,   m_Combo5, m_Combo4, m_Combo3, m_Combo2,
                              m_Combo1,   m_Command3, m_Text1,  m_Check1, m_Text2,  m_Check2,
                              m_Text3,    m_Check3,   m_Check4, m_Check5, m_Check6, m_Check7};
    // Links each neighbouring pair in the chain, which makes 17 calls for 18 widgets.
    for (size_t i = 1; i < std::size(chain); ++i)
        setTabOrder(chain[i - 1], chain[i]);
    m_Command1->setFocus();

    // The one-second timer runs from construction, but ticks arrive only once the event loop runs.
    // Its handlers are attached elsewhere, by bindEvents.
    m_Timer1 = new QTimer(this);
    m_Timer1->setObjectName(QStringLiteral("Timer1"));
    // Precise: a coarse timer may shift each tick by up to 5 %.
    m_Timer1->setTimerType(Qt::PreciseTimer);
    m_Timer1->setInterval(1000);
    m_Timer1->start();
}

// Indexes an array of the six combos by the enum's value, so the value must be below 6. The same
// pattern follows for the relays (3) and the indicators (4).
QComboBox *Form1::selector(Selector which) const
{
    return std::array{m_Combo1, m_Combo2, m_Combo3, m_Combo4, m_Combo5, m_Combo6}[size_t(which)];
}

QCheckBox *Form1::relaySwitch(Relay relay) const
{
    return std::array{m_Check1, m_Check2, m_Check3}[size_t(relay)];
}

QLineEdit *Form1::stateText(Relay relay) const
{
    return std::array{m_Text1, m_Text2, m_Text3}[size_t(relay)];
}

QCheckBox *Form1::indicator(Indicator which) const
{
    return std::array{m_Check4, m_Check5, m_Check6, m_Check7}[size_t(which)];
}

// The reason is stored before the tooltip is rebuilt from it. statusShown is emitted only after
// the label has its new text and width, so listeners read the new state.
void Form1::showStatus(const QString &caption, const QString &reason)
{
    m_statusReason = reason;
    m_Label1->setText(caption);
    showStatusTip();
    // Wider where the caption needs it ("COM CHYBA"), never narrower than laid out; it grows to
    // the right, into free space, and keeps its place.
    const int laidOut = 975 / kTwipsPerPixel;
    // The laid-out width is 975/15 = 65 pixels. A longer caption's size hint widens the label,
    // while the height is left as laid out.
    m_Label1->resize(qMax(laidOut, m_Label1->sizeHint().width()), m_Label1->height());
    emit statusShown();
}

// This changes only the tooltip, so no statusShown is emitted.
void Form1::setNetworkNotice(const QString &text)
{
    m_networkNotice = text;
    showStatusTip();
}

// Empty paragraphs are skipped; when both are empty the tooltip is empty and none shows. Escaping
// keeps the texts literal inside the markup.
void Form1::showStatusTip()
{
    // As rich text, a tooltip wraps instead of growing as wide as its longest line.
    QString tip;
    for (const QString &paragraph : {m_statusReason, m_networkNotice}) {
        if (!paragraph.isEmpty())
            tip += QLatin1String("<p>") + paragraph.toHtmlEscaped() + QLatin1String("</p>");
    }
    m_Label1->setToolTip(tip);
}

// Every close of the window, from whatever source, emits unload before the close is accepted.
void Form1::closeEvent(QCloseEvent *event)
{
    emit unload();
    event->accept();
}
