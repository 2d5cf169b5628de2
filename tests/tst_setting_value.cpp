// SPDX-License-Identifier: MIT
// How a selector's text reads as a setting value.
#include "setting_value.h"

#include <QTest>

class TestSettingValue : public QObject {
    Q_OBJECT

private slots:
    void reads_data();
    void reads();
};

// Fills a table of selector texts, each with either the number it must read as or the flag that it
// must read as too large.
void TestSettingValue::reads_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("tooLarge");
    QTest::addColumn<double>("value");

    auto row = [](const char *name, const QString &text, double value) {
        QTest::newRow(name) << text << false << value;
    };
    // A row that must read as too large; its value column is never compared, so 0.0 only fills it.
    auto tooLarge = [](const char *name, const QString &text) {
        QTest::newRow(name) << text << true << 0.0;
    };

    // Every list item reads as its leading number.
    const QStringList items = {"1 COM1",  "2 COM2",   "3 COM3",    "4 COM4",      "300",
                               "600",     "1200",     "2400",      "4800",        "9600",
                               "19200",   "38400",    "115200",    "0 no",        "1 odd",
                               "2 even",  "3 mark",   "4 space",   "0 no parity", "5 bits",
                               "6 bits",  "7 bits",   "8 bits ",   "0 stop1",     "1 stop1.5",
                               "2 stop2", "1 buffer", "100 bufer", "10000 buf"};
    // The expected value is the text before the first blank, so "8 bits " gives 8 and "1 stop1.5"
    // gives 1.
    for (const QString &item : items)
        QTest::newRow(qPrintable("item " + item)) << item << false << item.split(' ')[0].toDouble();

    // Blanks, tabs and line feeds are skipped wherever they stand.
    row("leading blank", " 2 COM2", 2);
    row("blank between digits", "1 2", 12);
    row("tab and line feed", "1\t2\n3", 123);
    // This reads as 1e-15, which rounds down to 0.
    row("blanks inside the exponent", "1 e - 1 5", 0);
    row("blank before the exponent digits", "2e 2", 200);
    // A carriage return is not skipped like a blank, so nothing is read before it.
    row("carriage return stops", "\r5", 0);
    row("no-break space stops", QString::fromUtf8("5\u00a06"), 5);

    // Sign, digits and one decimal point; rounding down.
    row("minus", "-1", -1);
    row("plus", "+7", 7);
    row("sign then blank", "- 3", -3);
    row("two signs", "+-1", 0);
    row("fraction", "9600.9", 9600);
    row("no digits before the point", ".5", 0);
    row("rounds down", "2.7", 2);
    // Rounding goes toward minus infinity, not toward zero: -0.5 gives -1 and -2.7 gives -3.
    row("rounds down below zero", "-0.5", -1);
    row("negative fraction", "-2.7", -3);
    row("second point ends it", "1.2.3", 1);
    row("point after the digits", "5.", 5);
    row("point alone", ".", 0);
    row("other digits don't count", QString::fromUtf8("\uff15"), 0);

    // Exponents: E or D, either case, with an optionally signed integer.
    row("E", "1e1", 10);
    row("capital E", "1E2", 100);
    row("D", "1d2", 100);
    // 25D-1 is 2.5, rounded down to 2.
    row("negative exponent", "25D-1", 2);
    row("fractional mantissa", ".5e1", 5);
    row("word after the number", "2 even", 2);
    row("marker alone", "3 e", 3);
    row("marker and sign only", "1e+", 1);
    row("exponent ends at a letter", "1e+2x", 100);
    row("marker then letter", "1ex5", 1);
    row("exponent without mantissa", "e5", 0);

    // &H and &O: whole numbers, never negative.
    row("hex", "&H1F", 31);
    row("hex lower case", "&h1f", 31);
    // This reads as 65535 and not -1: the digits are not taken as a signed 16-bit value.
    row("hex without sign wrap", "&HFFFF", 65535);
    row("hex with blanks", "& H 1 0", 16);
    row("hex stops at a non-digit", "&H1G", 1);
    row("octal", "&O17", 15);
    row("not an octal digit", "&o8", 0);
    row("prefix alone", "&H", 0);
    row("other prefix", "&X12", 0);
    row("ampersand", "&", 0);

    // No leading number.
    row("empty", "", 0);
    row("letters", "COM1", 0);

    // Range: a number too large for a double is a stop; one too small is zero.
    row("largest power", "1e308", 1e308);
    tooLarge("exponent too large", "1e309");
    tooLarge("negative too large", "-1e309");
    tooLarge("huge exponent", "1e99999999999999999999");
    // A 1 with 400 zeros is 1e400, above the largest double (about 1.8e308); 300 hex F digits are
    // 16^300 = 2^1200, also above it.
    tooLarge("many digits", "1" + QString(400, '0'));
    tooLarge("hex too large", "&H" + QString(300, 'F'));
    row("zero with a huge exponent", "0e99999", 0);
    // 1e-400 is below the smallest double, so it reads as 0 rather than as too large.
    row("underflow", "1e-400", 0);
    // The mantissa is 1e-401 and the exponent 402, giving 10; this holds only if the tiny mantissa
    // is not flushed to zero before the exponent is applied.
    row("small mantissa, large exponent", "0." + QString(400, '0') + "1e402", 10);
}

void TestSettingValue::reads()
{
    QFETCH(QString, text);
    QFETCH(bool, tooLarge);
    QFETCH(double, value);

    // toStdString passes the text as UTF-8, so the no-break space and the full-width digit arrive
    // as several bytes each.
    const std::optional<double> read = settingValue(text.toStdString());
    // An empty optional is how a too-large value comes back; a present one is compared exactly.
    QCOMPARE(!read.has_value(), tooLarge);
    if (read)
        QCOMPARE(*read, value);
}

QTEST_GUILESS_MAIN(TestSettingValue)
#include "tst_setting_value.moc"
