// SPDX-License-Identifier: MIT
// Form1 as built, offscreen with real widgets: every control where and as it should be.
#include "form1.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyleOption>
#include <QTest>
#include <QTimer>

// Checks Form1 against its layout sheet with real widgets. Sizes are given in twips and turned
// into pixels by integer division by 15, which is 1440 twips per inch over 96 dpi.
class TestForm1 : public QObject {
    Q_OBJECT

private slots:
    void window();
    void controls_data();
    void controls();
    void noTwoControlsOverlap();
    void selectors_data();
    void selectors();
    void typingNeitherAddsNorCompletes();
    void startState();
    void focusChain();
    void nothingIsClipped_data();
    void nothingIsClipped();
    void enterPressesTheFocusedButton_data();
    void enterPressesTheFocusedButton();
};

void TestForm1::window()
{
    Form1 form;
    QCOMPARE(form.windowTitle(), QString("KAMBULOT"));
    // 2835/15, 2250/15, 6120/15 and 3585/15 give the rectangle 189, 150, 408 by 239 pixels.
    QCOMPARE(form.geometry(), QRect(2835 / 15, 2250 / 15, 6120 / 15, 3585 / 15));
    // Equal minimum and maximum sizes mean the window can't be resized.
    QCOMPARE(form.minimumSize(), form.maximumSize());
    // Only Frame1's own font is checked here; the controls inside it carry the Arial sizes that
    // controls() checks row by row.
    QCOMPARE(form.font(), QApplication::font());
    QCOMPARE(form.Frame1()->font(), QApplication::font());
    QCOMPARE(form.Timer1()->interval(), 1000);
    QVERIFY(form.Timer1()->isActive()); // runs from creation, before any open
    // Neither button may be a default or auto-default, so Enter only presses the button that has
    // focus (see enterPressesTheFocusedButton).
    QVERIFY(!form.Command1()->isDefault() && !form.Command1()->autoDefault());
    QVERIFY(!form.Command3()->isDefault() && !form.Command3()->autoDefault());
}

// One row per named widget, giving its class, the objectName of its parent, its caption, its
// geometry in twips and its Arial point size.
void TestForm1::controls_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("container");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QRect>("twips"); // left, top, width, height
    QTest::addColumn<double>("points");

    // Keeps each row to one line. The row's tag is the widget's objectName, which controls() looks
    // up.
    auto row = [](const char *name, const char *kind, const char *in, const QString &caption,
                  int left, int top, int width, int height, double points) {
        QTest::newRow(name) << QString(name) << QString(kind) << QString(in) << caption
                            << QRect(left, top, width, height) << points;
    };
    // Written from the panel's layout sheet, in twips.
    row("Frame8", "QGroupBox", "Frame1", "NAPÁJENÍ", 1680, 2640, 1215, 735, 9);
    row("Check7", "QCheckBox", "Frame8", "RI", 240, 360, 615, 255, 9);
    row("Frame7", "QGroupBox", "Frame1", "VSTUP DCD", 4440, 1800, 1335, 735, 9);
    row("Check6", "QCheckBox", "Frame7", "DCD", 240, 360, 735, 225, 9);
    row("Frame6", "QGroupBox", "Frame1", "VSTUP CTS", 3000, 1800, 1335, 735, 9);
    row("Check5", "QCheckBox", "Frame6", "CTS", 240, 360, 735, 225, 9);
    row("Frame5", "QGroupBox", "Frame1", "VSTUP DSR", 1560, 1800, 1335, 735, 9);
    row("Check4", "QCheckBox", "Frame5", "DSR", 240, 360, 735, 255, 9);
    row("Frame4", "QGroupBox", "Frame1", "RELÉ \"C\"", 4440, 240, 1215, 1335, 9);
    row("Check3", "QCheckBox", "Frame4", "TXD", 240, 960, 735, 255, 9);
    row("Text3", "QLineEdit", "Frame4", "", 120, 360, 975, 285, 9);
    row("Frame3", "QGroupBox", "Frame1", "RELÉ \"B\"", 3000, 240, 1215, 1335, 9);
    row("Check2", "QCheckBox", "Frame3", "RTS", 240, 960, 735, 255, 9);
    row("Text2", "QLineEdit", "Frame3", "", 120, 360, 975, 285, 9);
    row("Frame2", "QGroupBox", "Frame1", "RELÉ \"A\"", 1560, 240, 1215, 1335, 9);
    row("Check1", "QCheckBox", "Frame2", "DTR", 240, 960, 735, 195, 9);
    row("Text1", "QLineEdit", "Frame2", "", 120, 360, 975, 330, 9);
    row("Command3", "QPushButton", "Frame1", "Ukončit program", 3960, 2760, 1815, 615, 9);
    // A combo's caption is its edit text. selectors() shows that no item is selected at the start,
    // so "1 COM1" here is typed text, not item 0.
    row("Combo1", "QComboBox", "Frame1", "1 COM1", 120, 360, 1215, 330, 8.25);
    row("Combo2", "QComboBox", "Frame1", "1200", 120, 720, 1215, 330, 8.25);
    row("Combo3", "QComboBox", "Frame1", "0 no parity", 120, 1080, 1215, 330, 8.25);
    row("Combo4", "QComboBox", "Frame1", "8 bits ", 120, 1440, 1215, 330, 8.25);
    row("Combo5", "QComboBox", "Frame1", "0 stop1", 120, 1800, 1215, 330, 8.25);
    row("Combo6", "QComboBox", "Frame1", "1 buffer", 120, 2160, 1215, 330, 8.25);
    row("Command1", "QPushButton", "Frame1", "Otevřít COM", 120, 2640, 1215, 375, 8.25);
    row("Label1", "QLabel", "Frame1", "NOT OPEN", 240, 3120, 975, 255, 8.25);
    // Frame1 is listed with an empty container name, and 0 points so that its font check is
    // skipped.
    row("Frame1", "QGroupBox", "", "", 120, 0, 5895, 3495, 0);
}

// QGroupBox is tested before QAbstractButton, and QCheckBox and QPushButton both fall under
// QAbstractButton. Any other widget class yields an empty caption, which the Frame1 row expects.
static QString captionOf(QWidget *w)
{
    if (auto *box = qobject_cast<QGroupBox *>(w))
        return box->title();
    if (auto *button = qobject_cast<QAbstractButton *>(w))
        return button->text();
    if (auto *edit = qobject_cast<QLineEdit *>(w))
        return edit->text();
    if (auto *combo = qobject_cast<QComboBox *>(w))
        return combo->currentText();
    if (auto *label = qobject_cast<QLabel *>(w))
        return label->text();
    return {};
}

void TestForm1::controls()
{
    QFETCH(QString, name);
    QFETCH(QString, kind);
    QFETCH(QString, container);
    QFETCH(QString, caption);
    QFETCH(QRect, twips);
    QFETCH(double, points);

    Form1 form;
    auto *w = form.findChild<QWidget *>(name);
    QVERIFY(w);
    QCOMPARE(QString(w->metaObject()->className()), kind);
    QCOMPARE(w->parentWidget()->objectName(), container);
    QCOMPARE(captionOf(w), caption);
    // The division truncates: Check1's 195 twips become 13 px and Text1's 330 become 22 px.
    QCOMPARE(w->geometry(),
             QRect(twips.x() / 15, twips.y() / 15, twips.width() / 15, twips.height() / 15));
    QVERIFY(w->isEnabled());
    QVERIFY(!w->isHidden());
    // The row with 0 points, Frame1, skips the font checks.
    if (points > 0) {
        QCOMPARE(w->font().family(), QString("Arial"));
        QCOMPARE(w->font().pointSizeF(), points);
        QVERIFY(!w->font().bold() && !w->font().italic() && !w->font().underline());
    }
}

// Compares every pair of widgets that share a parent, so a relay's checkbox and line edit are
// tested against each other but not against the other frames' contents.
void TestForm1::noTwoControlsOverlap()
{
    Form1 form;
    const QList<QWidget *> named = form.Frame1()->findChildren<QWidget *>(
        QRegularExpression("^(Frame|Check|Text|Combo|Command|Label)\\d$"));
    // The table has 27 names. findChildren searches below Frame1 and leaves Frame1 itself out,
    // which leaves 26.
    QCOMPARE(named.size(), 26);
    for (QWidget *a : named) {
        for (QWidget *b : named) {
            // Each pair is checked in both orders. That is redundant but harmless, since
            // intersects is symmetric.
            if (a != b && a->parentWidget() == b->parentWidget())
                QVERIFY2(!a->geometry().intersects(b->geometry()),
                         qPrintable(a->objectName() + " overlaps " + b->objectName()));
        }
    }
}

void TestForm1::selectors_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("items");

    QTest::newRow("Combo1") << "Combo1" << QStringList{"1 COM1", "2 COM2", "3 COM3", "4 COM4"};
    QTest::newRow("Combo2") << "Combo2" << QStringList{"300",  "600",   "1200",  "2400",  "4800",
                                                       "9600", "19200", "38400", "115200"};
    QTest::newRow("Combo3") << "Combo3"
                            << QStringList{"0 no", "1 odd", "2 even", "3 mark", "4 space"};
    QTest::newRow("Combo4") << "Combo4" << QStringList{"5 bits", "6 bits", "7 bits", "8 bits "};
    QTest::newRow("Combo5") << "Combo5" << QStringList{"0 stop1", "1 stop1.5", "2 stop2"};
    QTest::newRow("Combo6") << "Combo6" << QStringList{"1 buffer", "100 bufer", "10000 buf"};
}

void TestForm1::selectors()
{
    QFETCH(QString, name);
    QFETCH(QStringList, items);

    Form1 form;
    auto *combo = form.findChild<QComboBox *>(name);
    QStringList listed;
    for (int i = 0; i < combo->count(); ++i)
        listed << combo->itemText(i);
    QCOMPARE(listed, items);
    // With no item selected, opening the form doesn't pick an entry, so the text shown can differ
    // from every item.
    QCOMPARE(combo->currentIndex(), -1); // the starting text is only text
    QVERIFY(combo->isEditable());
    // Together, NoInsert and the missing completer stop typed text from being added to the list or
    // completed from it; the next test checks both by typing.
    QCOMPARE(combo->insertPolicy(), QComboBox::NoInsert);
    QVERIFY(!combo->completer());
}

void TestForm1::typingNeitherAddsNorCompletes()
{
    Form1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QComboBox *combo = form.Combo1();
    combo->lineEdit()->clear();
    // Typing "2" would complete to "2 COM2" if a completer were present.
    QTest::keyClicks(combo->lineEdit(), "2");
    QCOMPARE(combo->currentText(), QString("2")); // not completed to "2 COM2"
    QTest::keyClicks(combo->lineEdit(), "7");
    // Return with NoInsert confirms "27" without adding it, so the count stays at the four listed
    // ports.
    QTest::keyClick(combo->lineEdit(), Qt::Key_Return);
    QCOMPARE(combo->currentText(), QString("27"));
    QCOMPARE(combo->count(), 4);
}

void TestForm1::startState()
{
    Form1 form;
    QCOMPARE(form.Label1()->text(), QString("NOT OPEN"));
    QCOMPARE(form.Label1()->toolTip(), QString());
    for (QLineEdit *text : {form.Text1(), form.Text2(), form.Text3()}) {
        QVERIFY(text->text().isEmpty());
        // The relay state fields are read-only but keep Tab focus, so keyboard users can still
        // reach them and read them.
        QVERIFY(text->isReadOnly());
        QVERIFY(text->focusPolicy() & Qt::TabFocus);
    }
    QCOMPARE(form.Text1()->accessibleName(), QString("RELÉ \"A\""));
    QCOMPARE(form.Text3()->accessibleName(), QString("RELÉ \"C\""));
    for (QCheckBox *box : form.findChildren<QCheckBox *>()) {
        QVERIFY(!box->isChecked());
        QVERIFY(!box->isTristate());
    }
    // The frames, Frame5 as a sample, and the status label must never take focus; focusChain()
    // depends on this to skip them.
    for (QWidget *w : {static_cast<QWidget *>(form.Frame1()), static_cast<QWidget *>(form.Frame5()),
                       static_cast<QWidget *>(form.Label1())})
        QCOMPARE(w->focusPolicy(), Qt::NoFocus);
}

void TestForm1::focusChain()
{
    Form1 form;
    form.show();
    QApplication::setActiveWindow(&form);
    QVERIFY(QTest::qWaitForWindowActive(&form));
    // Command1 holds focus when the window first becomes active.
    QCOMPARE(QApplication::focusWidget(), form.Command1());

    // Eighteen Tab presses: the list ends with Command1, so the chain is shown to wrap back to
    // where it started.
    const QStringList expected = {"Combo6",   "Combo5", "Combo4", "Combo3", "Combo2", "Combo1",
                                  "Command3", "Text1",  "Check1", "Text2",  "Check2", "Text3",
                                  "Check3",   "Check4", "Check5", "Check6", "Check7", "Command1"};
    QStringList visited;
    for (int i = 0; i < expected.size(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QWidget *w = QApplication::focusWidget();
        // Focus can land on an unnamed child, such as a combo's inner line edit. The walk climbs
        // to the nearest named ancestor, or records "?" when none matches.
        while (w &&
               !w->objectName().contains(QRegularExpression("^(Combo|Command|Text|Check)\\d$")))
            w = w->parentWidget();
        visited << (w ? w->objectName() : QString("?"));
    }
    QCOMPARE(visited, expected);
}

namespace {

// Why a control's content doesn't fit inside it, or empty when it does.
QString clipping(QWidget *w)
{
    // All measures use the widget's own font, so an Arial 8.25 combo is judged by Arial 8.25.
    const QFontMetrics metrics = w->fontMetrics();
    const QRect inside = w->rect();
    // Returns an empty string when the text fits, so any non-empty result is a reason. Example:
    // "\"ZAPNUTO\" needs 60 px, has 55".
    auto tooWide = [&](const QString &text, int room) {
        const int needed = metrics.horizontalAdvance(text);
        return needed > room ? QString("\"%1\" needs %2 px, has %3").arg(text).arg(needed).arg(room)
                             : QString();
    };
    // A checkbox passes only if three checks pass in turn: the style's indicator lies fully inside
    // the widget, the caption's inked height fits the contents rect, and its width fits as well.
    if (auto *box = qobject_cast<QCheckBox *>(w)) {
        QStyleOptionButton option;
        option.initFrom(box);
        option.text = box->text();
        const QRect indicator =
            box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box);
        const QRect label = box->style()->subElementRect(QStyle::SE_CheckBoxContents, &option, box);
        if (!inside.contains(indicator))
            return QString("indicator %1x%2 in %3x%4")
                .arg(indicator.width())
                .arg(indicator.height())
                .arg(inside.width())
                .arg(inside.height());
        // tightBoundingRect measures the glyphs actually drawn, not the font's full line height,
        // so a short box such as Check1 (13 px) can still pass.
        if (metrics.tightBoundingRect(box->text()).height() > label.height())
            return "caption too high";
        return tooWide(box->text(), label.width());
    }
    if (auto *label = qobject_cast<QLabel *>(w)) {
        if (label->sizeHint().height() > inside.height())
            return "too low";
        // The label's margin applies on both sides, so twice the margin comes off the width.
        return tooWide(label->text(), inside.width() - 2 * label->margin());
    }
    if (auto *button = qobject_cast<QPushButton *>(w)) {
        // Only one PM_ButtonMargin is taken from the width.
        const int margin = button->style()->pixelMetric(QStyle::PM_ButtonMargin, nullptr, button);
        return tooWide(button->text(), inside.width() - margin);
    }
    // A group box title is measured against the frame's whole width.
    if (auto *frame = qobject_cast<QGroupBox *>(w))
        return tooWide(frame->title(), inside.width());
    if (auto *edit = qobject_cast<QLineEdit *>(w)) {
        QStyleOptionFrame option;
        option.initFrom(edit);
        // The style option is given a frame width only when the edit is framed, so the contents
        // rect matches the frame actually drawn.
        option.lineWidth = edit->hasFrame() ? 1 : 0;
        const QRect text =
            edit->style()->subElementRect(QStyle::SE_LineEditContents, &option, edit);
        if (metrics.tightBoundingRect(edit->text()).height() > text.height())
            return "text too high";
        return tooWide(edit->text(), text.width());
    }
    if (auto *combo = qobject_cast<QComboBox *>(w)) {
        QStyleOptionComboBox option;
        option.initFrom(combo);
        // Marked editable so the style returns the edit field's rectangle rather than a read-only
        // combo's label area.
        option.editable = true;
        const QRect field = combo->style()->subControlRect(QStyle::CC_ComboBox, &option,
                                                           QStyle::SC_ComboBoxEditField, combo);
        QString worst;
        // Starts at -1 so that the current text, which may match no item, is measured first. The
        // loop stops at the first item that doesn't fit.
        for (int i = -1; i < combo->count() && worst.isEmpty(); ++i)
            worst = tooWide(i < 0 ? combo->currentText() : combo->itemText(i), field.width());
        return worst;
    }
    return {};
}

} // namespace

// One row for each of the three status captions that Label1 can show.
void TestForm1::nothingIsClipped_data()
{
    QTest::addColumn<QString>("status");
    QTest::newRow("NOT OPEN") << "NOT OPEN";
    QTest::newRow("COM OPEN") << "COM OPEN";
    QTest::newRow("COM CHYBA") << "COM CHYBA";
}

void TestForm1::nothingIsClipped()
{
    QFETCH(QString, status);

    // The stand-in font at 96 dpi, the relays' state texts at their longest.
    Form1 form;
    // Each status is shown with an empty tooltip. The relay texts are filled in before the window
    // is shown, so the measures see real content.
    form.showStatus(status, {});
    form.Text1()->setText("ZAPNUTO");
    form.Text2()->setText("VYPNUTO");
    form.Text3()->setText("ZAPNUTO");
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QCOMPARE(form.Label1()->text(), status);
    // 240/15 and 3120/15 give (16, 208). A longer caption may widen the label, but its top-left
    // corner must not move.
    QCOMPARE(form.Label1()->pos(), QPoint(240 / 15, 3120 / 15)); // it kept its place

    QStringList clipped;
    const QList<QWidget *> named = form.findChildren<QWidget *>(
        QRegularExpression("^(Frame|Check|Text|Combo|Command|Label)\\d$"));
    for (QWidget *w : named) {
        // Widgets that aren't among the handled classes return an empty reason and so count as
        // fitting.
        if (const QString why = clipping(w); !why.isEmpty())
            clipped << w->objectName() + ": " + why;
    }
    QVERIFY2(clipped.isEmpty(), qPrintable(clipped.join("; ")));

    // Grown into free space: it still overlaps nothing.
    for (QWidget *other : named) {
        // Checks only Label1 against its siblings, since a caption such as "COM CHYBA" is the one
        // thing that may grow it.
        if (other != form.Label1() && other->parentWidget() == form.Label1()->parentWidget())
            QVERIFY2(!other->geometry().intersects(form.Label1()->geometry()),
                     qPrintable(other->objectName()));
    }
}

void TestForm1::enterPressesTheFocusedButton_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<int>("clicks");

    // Return and keypad Enter should each give exactly one click.
    QTest::newRow("Enter, Otevřít COM") << "Command1" << int(Qt::Key_Return) << 0 << 1;
    // A keypad Enter key event carries KeypadModifier, so both are sent together as a real keypad
    // would send them.
    QTest::newRow("keypad Enter, Otevřít COM")
        << "Command1" << int(Qt::Key_Enter) << int(Qt::KeypadModifier) << 1;
    QTest::newRow("Enter, Ukončit program") << "Command3" << int(Qt::Key_Return) << 0 << 1;
    // Space is the ordinary way to press a button, and it is expected here as well.
    QTest::newRow("Space, Ukončit program") << "Command3" << int(Qt::Key_Space) << 0 << 1;
    // Return with Ctrl held must not press the focused button.
    QTest::newRow("Ctrl+Enter does nothing")
        << "Command1" << int(Qt::Key_Return) << int(Qt::ControlModifier) << 0;
}

void TestForm1::enterPressesTheFocusedButton()
{
    QFETCH(QString, button);
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(int, clicks);

    Form1 form;
    form.show();
    QApplication::setActiveWindow(&form);
    QVERIFY(QTest::qWaitForWindowActive(&form));
    auto *pressed = form.findChild<QPushButton *>(button);
    pressed->setFocus();
    int seen = 0;
    // The counter is connected before the key is sent, so each clicked signal that comes from the
    // key is counted.
    QObject::connect(pressed, &QPushButton::clicked, [&seen] { ++seen; });
    QTest::keyClick(pressed, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    QCOMPARE(seen, clicks);
    // Neither is the window's default: Enter elsewhere presses nothing.
    QVERIFY(!form.Command1()->isDefault() && !form.Command3()->isDefault());
}

// QTEST_MAIN creates a full QApplication, which these widget tests need, unlike the GUI-less main
// of the faults test.
QTEST_MAIN(TestForm1)
#include "tst_form1.moc"
