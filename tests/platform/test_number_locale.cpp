// The decimal separator follows the locale the program was started in; ctest
// runs this once under a comma locale and once under a dot locale.

#include "platform/qt_number_locale.h"

#include <QTest>

class TestNumberLocale : public QObject {
    Q_OBJECT

private slots:
    void separatorFollowsTheStartingLocale()
    {
        const QByteArray expected = qgetenv("SKOTULA_EXPECTED_SEPARATOR");
        if (expected.size() != 1)
            QSKIP("run through ctest, which sets the locale and the expected separator");
        QCOMPARE(platform::QtNumberLocale().decimalSeparator(), expected.front());
    }
};

QTEST_MAIN(TestNumberLocale)
#include "test_number_locale.moc"
