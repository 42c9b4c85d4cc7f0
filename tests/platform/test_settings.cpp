// The settings file under a temporary XDG_CONFIG_HOME: what is written is
// read by the next session, and a file that is damaged, unreadable or not a
// file at all gives no values (so every default holds) without a crash.

#include "platform/qt_settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

class TestSettings : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void nextSessionReadsWhatWasWritten();
    void damagedPlaceGivesNoValues_data();
    void damagedPlaceGivesNoValues();

private:
    QTemporaryDir m_config;
};

namespace {

QString settingsFile(const QTemporaryDir& config)
{
    return config.filePath(QStringLiteral("skotula/skotula.conf"));
}

} // namespace

void TestSettings::initTestCase()
{
    QVERIFY(m_config.isValid());
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_config.path()));
}

void TestSettings::nextSessionReadsWhatWasWritten()
{
    QFile::remove(settingsFile(m_config));
    QCOMPARE(platform::QtSettings::defaultPath(), settingsFile(m_config));
    {
        platform::QtSettings first;
        QCOMPARE(first.value("window/zoom"), std::nullopt);
        first.setValue("window/zoom", "0.5");
        first.setValue("window/left", "-12");
        first.setValue("objects/width", "1,5"); // a comma, which INI would read as a list
        QCOMPARE(first.value("window/zoom"), std::optional<QString>("0.5"));
    }
    QVERIFY(QFileInfo(settingsFile(m_config)).isFile());
    platform::QtSettings next;
    QCOMPARE(next.value("window/zoom"), std::optional<QString>("0.5"));
    QCOMPARE(next.value("window/left"), std::optional<QString>("-12"));
    QCOMPARE(next.value("objects/width"), std::optional<QString>("1,5"));
    QCOMPARE(next.value("objects/height"), std::nullopt);
}

void TestSettings::damagedPlaceGivesNoValues_data()
{
    QTest::addColumn<QByteArray>("content"); // what lies at the file's place
    QTest::addColumn<bool>("directory");     // a folder there instead of a file
    QTest::addColumn<bool>("writable");      // a later write reaches the next session
    QTest::addColumn<bool>("readsText");     // window/zoom reads as some text, for the window to refuse

    QByteArray binary(4096, '\0');
    for (int i = 0; i < binary.size(); ++i)
        binary[i] = char((i * 131 + 7) % 256);
    QTest::newRow("binary") << binary << false << true << false;
    QTest::newRow("cut off in a group") << QByteArray("[window\nzoom=0.5\n[obj") << false << true << false;
    QTest::newRow("not UTF-8") << QByteArray("[window]\nzoom=\xff\xfe\xc0\n") << false << true << true;
    QTest::newRow("a list for a value") << QByteArray("[window]\nzoom=1, 2, 3\n") << false << true << false;
    QTest::newRow("empty") << QByteArray() << false << true << false;
    QTest::newRow("a folder") << QByteArray() << true << false << false;
}

void TestSettings::damagedPlaceGivesNoValues()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, directory);
    QFETCH(bool, writable);
    QFETCH(bool, readsText);
    const QString path = settingsFile(m_config);
    QFile::remove(path);
    QDir(path).removeRecursively();
    QVERIFY(QDir().mkpath(QFileInfo(path).path()));
    if (directory) {
        QVERIFY(QDir().mkpath(path));
    } else {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(content), content.size());
    }
    {
        platform::QtSettings damaged;
        // Text that is no zoom is the window's to refuse (its tests give it such).
        const std::optional<QString> zoom = damaged.value("window/zoom");
        QCOMPARE(zoom.has_value(), readsText);
        if (zoom)
            QVERIFY(zoom != QString("0.5") && zoom != QString("whole"));
        QCOMPARE(damaged.value("objects/width"), std::nullopt);
        damaged.setValue("window/zoom", "whole");
    }
    platform::QtSettings next;
    QCOMPARE(next.value("window/zoom"), writable ? std::optional<QString>("whole") : std::nullopt);
    QCOMPARE(QFileInfo(path).isDir(), directory);
    QDir(path).removeRecursively();
}

QTEST_MAIN(TestSettings)
#include "test_settings.moc"
