// The system's memory figures as /proc/meminfo gives them.

#include "platform/linux_system_memory.h"

#include <QTest>

// Each slot is run by QTest. The meminfo rows read fixed text, so they pass on any machine. The
// last test reads the running machine's own figures.
class TestSystemMemory : public QObject {
    Q_OBJECT

private slots:
    void meminfoFields_data();
    void meminfoFields();
    void thisMachineTellsItsMemory();
};

void TestSystemMemory::meminfoFields_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("name");
    QTest::addColumn<qlonglong>("bytes"); // -1: none
    // Three fields in kB and one count with no unit, each ending with a line end, in the layout of
    // /proc/meminfo.
    const QString meminfo = QStringLiteral("MemTotal:       24683520 kB\n"
                                           "MemFree:        24206000 kB\n"
                                           "MemAvailable:   24266752 kB\n"
                                           "HugePages_Total:       0\n");
    // The expected value is the kB figure times 1024: 24683520 kB gives 25275924480 bytes.
    QTest::newRow("total") << meminfo << "MemTotal" << 24683520LL * 1024;
    QTest::newRow("available") << meminfo << "MemAvailable" << 24266752LL * 1024;
    // "Mem" starts every name but equals none, so a match must be a whole field name.
    QTest::newRow("a prefix of another name") << meminfo << "Mem" << -1LL;
    QTest::newRow("missing") << meminfo << "SwapTotal" << -1LL;
    // A field with no kB unit yields nothing, not its bare number.
    QTest::newRow("no unit") << meminfo << "HugePages_Total" << -1LL;
    // The text stops right after the unit and still parses: 5 kB is 5120 bytes.
    QTest::newRow("last line without a line end") << "MemAvailable: 5 kB" << "MemAvailable" << 5120LL;
    QTest::newRow("not a number") << "MemAvailable: lots kB\n" << "MemAvailable" << -1LL;
    QTest::newRow("empty") << "" << "MemTotal" << -1LL;
}

void TestSystemMemory::meminfoFields()
{
    QFETCH(QString, text);
    QFETCH(QString, name);
    QFETCH(qlonglong, bytes);
    const std::string meminfo = text.toStdString();
    const std::string field = name.toStdString();
    const auto found = platform::meminfoField(meminfo, field);
    // An empty optional becomes -1, so a single column checks both found values and absent ones.
    QCOMPARE(found ? qlonglong(*found) : -1LL, bytes);
}

void TestSystemMemory::thisMachineTellsItsMemory()
{
    const platform::LinuxSystemMemory memory;
    const auto physical = memory.physicalBytes();
    const auto available = memory.availableBytes();
    // The figure must be there and at least 64 << 20 = 67108864 bytes.
    QVERIFY(physical.has_value() && *physical >= (std::uint64_t(64) << 20));
    // Available memory must be nonzero and no larger than physical memory.
    QVERIFY(available.has_value() && *available > 0 && *available <= *physical);
}

QTEST_GUILESS_MAIN(TestSystemMemory)
#include "test_system_memory.moc"
