// File names as bytes: how a name that is not UTF-8 is shown, and that a
// command-line argument keeps its exact bytes through the option parser's text.

#include "picture_measurement/picture_paths.h"

#include <QTest>

// One data-driven slot: each row pairs a file name's bytes with the text it must be shown as.
class PicturePathsTest : public QObject {
    Q_OBJECT

private slots:
    void namesShownAndKept_data();
    void namesShownAndKept();
};

void PicturePathsTest::namesShownAndKept_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QString>("shown");

    QTest::newRow("ASCII") << QByteArray("scan_01.bmp") << "scan_01.bmp";
    QTest::newRow("UTF-8 accent and emoji") << QByteArray("caf\xC3\xA9 \xF0\x9F\x98\x80.jpg")
                                            << QString::fromUtf8("caf\xC3\xA9 \xF0\x9F\x98\x80.jpg");
    QTest::newRow("UTF-8 with a backslash") << QByteArray("a\\b.bmp") << "a\\b.bmp";
    // A name that is not valid UTF-8 shows each offending byte as a backslash, an x and two
    // upper-case hex digits.
    QTest::newRow("Latin-1") << QByteArray("caf\xE9.bmp") << "caf\\xE9.bmp";
    // Once a name needs escapes, a literal backslash is doubled so it cannot be read as one; a
    // valid UTF-8 name keeps its single backslash.
    QTest::newRow("Latin-1 with a backslash") << QByteArray("\\caf\xE9.bmp") << "\\\\caf\\xE9.bmp";
    QTest::newRow("stray continuation byte") << QByteArray("x\x80y") << "x\\x80y";
    QTest::newRow("overlong slash") << QByteArray("a\xC0\xAF" "b") << "a\\xC0\\xAFb";
    QTest::newRow("encoded surrogate") << QByteArray("\xED\xA0\x80") << "\\xED\\xA0\\x80";
    QTest::newRow("beyond U+10FFFF") << QByteArray("\xF4\x90\x80\x80") << "\\xF4\\x90\\x80\\x80";
    // Only the bytes of the broken sequence are escaped; the valid sequence after them is decoded
    // as usual.
    QTest::newRow("cut short, then valid") << QByteArray("\xE2\x82" "\xC3\xA9") << QString::fromUtf8("\\xE2\\x82\xC3\xA9");
    // A control byte that is valid UTF-8 is kept as it is, not escaped.
    QTest::newRow("low byte") << QByteArray("\x01.bmp") << "\x01.bmp";
}

void PicturePathsTest::namesShownAndKept()
{
    QFETCH(QByteArray, name);
    QFETCH(QString, shown);
    QCOMPARE(picture_measurement::displayName(name), shown);
    // Whatever the display shows, the bytes must come back unchanged after the trip into argument
    // text and back, invalid bytes included.
    QCOMPARE(picture_measurement::argumentBytes(picture_measurement::argumentText(name)), name);
}

QTEST_GUILESS_MAIN(PicturePathsTest)
#include "picture_paths_test.moc"
