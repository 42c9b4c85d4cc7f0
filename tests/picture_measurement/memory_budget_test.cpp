// The memory budget the parallel jobs of a run share, with scripted memory
// figures and real threads.

#include "picture_measurement/memory_budget.h"
#include "tests/platform/fakes/scripted_system_memory.h"

#include <QTest>

#include <atomic>
#include <chrono>
#include <mutex>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

// Expected refusal texts are in whole MiB. The need is rounded up (4096 MiB plus one byte reads
// 4097) and the budget is rounded down (1536 MiB plus one byte reads 1536).
constexpr std::uint64_t kMiB = std::uint64_t(1) << 20;

// reserve returns either a reservation or a reason string. A refusal ends the whole process
// through qFatal, so a job thread that is refused still stops the run; QVERIFY there would only
// leave the lambda.
picture_measurement::MemoryReservation reserved(picture_measurement::MemoryBudget& budget, std::uint64_t bytes)
{
    auto result = budget.reserve(bytes);
    if (!std::holds_alternative<picture_measurement::MemoryReservation>(result))
        qFatal("refused: %s", std::get<std::string>(result).c_str());
    return std::get<picture_measurement::MemoryReservation>(std::move(result));
}

// Polls until `done` holds; false after 10 s, so a broken budget fails the
// test instead of hanging it.
template <typename Condition>
bool eventually(Condition done)
{
    // steady_clock keeps the 10 s deadline from moving if the wall clock is changed during the
    // run.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        // The 1 ms sleep keeps the poll from spinning a core while the job threads compete for the
        // budget.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

} // namespace

class MemoryBudgetTest : public QObject {
    Q_OBJECT

private slots:
    void moreThanTheWholeBudgetIsRefusedAtOnce();
    void aJobWaitsForItsShareAndGetsIt();
    void jobsAreServedInTheOrderTheyAsked();
    void shareIsGivenBackOnEveryWayOut();
    void manyThreadsNeverExceedTheBudget();
    void defaultIsHalfThePhysicalMemory();
    void sizesAsWrittenOnTheCommandLine_data();
    void sizesAsWrittenOnTheCommandLine();
};

void MemoryBudgetTest::moreThanTheWholeBudgetIsRefusedAtOnce()
{
    picture_measurement::MemoryBudget budget(2048 * kMiB);
    // Others holding the whole budget must not make the refusal wait.
    const picture_measurement::MemoryReservation all = reserved(budget, 2048 * kMiB);
    // All 2048 MiB are held by the reservation above, yet the oversized request returns at once.
    // No waiting job is recorded and the reserved total is unchanged.
    const auto refused = budget.reserve(4096 * kMiB + 1);
    QVERIFY(std::holds_alternative<std::string>(refused));
    QCOMPARE(QString::fromStdString(std::get<std::string>(refused)),
             QStringLiteral("needs 4097 MiB, the memory budget is 2048 MiB"));
    QCOMPARE(budget.reservedBytes(), 2048 * kMiB);
    QCOMPARE(budget.waitingJobs(), 0);

    // Exactly the budget fits; nothing at all needs no share.
    picture_measurement::MemoryBudget odd(1536 * kMiB + 1);
    // A request of exactly the budget, with nothing else held, is granted.
    QVERIFY(std::holds_alternative<picture_measurement::MemoryReservation>(odd.reserve(1536 * kMiB + 1)));
    const auto justOver = odd.reserve(1536 * kMiB + 2);
    QCOMPARE(QString::fromStdString(std::get<std::string>(justOver)),
             QStringLiteral("needs 1537 MiB, the memory budget is 1536 MiB"));
    // A zero-byte reservation is granted at once, even while the whole budget is held.
    QCOMPARE(reserved(budget, 0).bytes(), std::uint64_t(0));
}

void MemoryBudgetTest::aJobWaitsForItsShareAndGetsIt()
{
    picture_measurement::MemoryBudget budget(100);
    picture_measurement::MemoryReservation first = reserved(budget, 70);
    std::atomic<bool> granted = false;
    // 70 held plus 50 asked makes 120, over 100, so this thread must wait.
    std::thread second([&] {
        const picture_measurement::MemoryReservation share = reserved(budget, 50);
        granted = true;
    });
    QVERIFY(eventually([&] { return budget.waitingJobs() == 1; }));
    // The 20 ms pause gives a wrongly granted thread time to set granted before it is checked.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    QVERIFY(!granted);
    QCOMPARE(budget.reservedBytes(), std::uint64_t(70));

    // Giving back the 70 leaves 0 + 50 ≤ 100, so the waiting thread wakes. Its share is destroyed
    // at the end of the lambda, which brings the total back to 0.
    first.release();
    second.join();
    QVERIFY(granted);
    QCOMPARE(budget.reservedBytes(), std::uint64_t(0));
}

// A small job that would fit does not pass a large one that waits, which
// would otherwise wait for ever behind a stream of small ones.
void MemoryBudgetTest::jobsAreServedInTheOrderTheyAsked()
{
    picture_measurement::MemoryBudget budget(100);
    std::optional<picture_measurement::MemoryReservation> holder = reserved(budget, 60);
    std::mutex orderMutex;
    std::vector<int> order;
    const auto job = [&](int name, std::uint64_t bytes) {
        return std::thread([&, name, bytes] {
            picture_measurement::MemoryReservation share = reserved(budget, bytes);
            const std::lock_guard lock(orderMutex);
            order.push_back(name);
        });
    };
    // 60 + 95 exceeds 100, so the large job waits. The small one (60 + 10 = 70) would fit but is
    // queued behind it.
    std::thread large = job(1, 95); // the small one fits only once this one is done
    QVERIFY(eventually([&] { return budget.waitingJobs() == 1; }));
    std::thread small = job(2, 10);
    QVERIFY(eventually([&] { return budget.waitingJobs() == 2; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    QVERIFY(order.empty());

    // Once 60 is freed the large job gets 95. The small job then needs 105, so it still waits
    // until the large share is destroyed after its name is recorded, giving the order 1, 2.
    holder.reset();
    large.join();
    small.join();
    QCOMPARE(order, (std::vector<int>{1, 2}));
    QCOMPARE(budget.reservedBytes(), std::uint64_t(0));
}

void MemoryBudgetTest::shareIsGivenBackOnEveryWayOut()
{
    picture_measurement::MemoryBudget budget(100);
    try {
        // The share is destroyed while the exception unwinds, so the 40 bytes return without any
        // call to release.
        const picture_measurement::MemoryReservation share = reserved(budget, 40);
        QCOMPARE(budget.reservedBytes(), std::uint64_t(40));
        throw std::runtime_error("decoder gave up");
    } catch (const std::runtime_error&) {
    }
    QCOMPARE(budget.reservedBytes(), std::uint64_t(0));

    picture_measurement::MemoryReservation moved;
    {
        picture_measurement::MemoryReservation share = reserved(budget, 30);
        // The moved-from share gives nothing back when its scope ends, so the 30 bytes stay
        // counted once.
        moved = std::move(share);
    }
    QCOMPARE(budget.reservedBytes(), std::uint64_t(30)); // passed on, not given back twice
    moved = reserved(budget, 20);                         // the old share goes back
    QCOMPARE(budget.reservedBytes(), std::uint64_t(20));
    moved.release();
    // A second release is a no-op, so the total does not drop below zero.
    moved.release();
    QCOMPARE(budget.reservedBytes(), std::uint64_t(0));
}

void MemoryBudgetTest::manyThreadsNeverExceedTheBudget()
{
    constexpr std::uint64_t kTotal = 1000;
    picture_measurement::MemoryBudget budget(kTotal);
    std::atomic<std::uint64_t> held = 0;
    std::atomic<bool> exceeded = false;
    std::vector<std::thread> jobs;
    // Eight threads each take 300 random shares of 0 to 1000 bytes. Seeding by thread index
    // repeats each thread's sizes, though not the interleaving.
    for (int t = 0; t < 8; ++t) {
        jobs.emplace_back([&, t] {
            std::mt19937 random(t);
            for (int i = 0; i < 300; ++i) {
                const std::uint64_t bytes = std::uniform_int_distribution<std::uint64_t>(0, kTotal)(random);
                const picture_measurement::MemoryReservation share = reserved(budget, bytes);
                // fetch_add returns the earlier sum, so earlier plus bytes is what is held right
                // now. held rises only after the grant and falls before the share goes back, so it
                // never counts more than the budget has granted.
                if (held.fetch_add(bytes) + bytes > kTotal)
                    exceeded = true;
                // Yielding while the share is held lets other threads interleave with it.
                std::this_thread::yield();
                held.fetch_sub(bytes);
            }
        });
    }
    for (std::thread& job : jobs)
        job.join();
    QVERIFY(!exceeded);
    QCOMPARE(budget.reservedBytes(), std::uint64_t(0));
    QCOMPARE(budget.waitingJobs(), 0);
}

void MemoryBudgetTest::defaultIsHalfThePhysicalMemory()
{
    platform_fakes::ScriptedSystemMemory memory;
    // 16 GiB of physical memory gives a budget of half, 8 GiB.
    memory.physical = 16 * 1024 * kMiB;
    QCOMPARE(picture_measurement::defaultMemoryBudget(memory), 8 * 1024 * kMiB);
    // When physical memory is unknown, the budget falls back to 1 GiB.
    memory.physical = std::nullopt;
    QCOMPARE(picture_measurement::defaultMemoryBudget(memory), 1024 * kMiB);
}

void MemoryBudgetTest::sizesAsWrittenOnTheCommandLine_data()
{
    QTest::addColumn<QString>("text");
    // value_or(0) makes a parsed zero and a refusal read alike, so the "0M" row passes either way.
    QTest::addColumn<qulonglong>("bytes"); // 0: refused
    QTest::newRow("bytes") << "1000" << 1000ULL;
    QTest::newRow("kibibytes") << "4K" << 4096ULL;
    QTest::newRow("mebibytes") << "512M" << 512ULL * kMiB;
    QTest::newRow("gibibytes lower case") << "2g" << 2048ULL * kMiB;
    QTest::newRow("with B") << "2GB" << 2048ULL * kMiB;
    QTest::newRow("with iB") << "3MiB" << 3ULL * kMiB;
    // Units are binary powers of 1024, in either case, with an optional B or iB after them.
    QTest::newRow("tebibyte") << "1T" << 1024ULL * 1024 * kMiB;
    QTest::newRow("zero") << "0M" << 0ULL;
    QTest::newRow("empty") << "" << 0ULL;
    QTest::newRow("unit only") << "G" << 0ULL;
    QTest::newRow("unknown unit") << "2X" << 0ULL;
    QTest::newRow("fraction") << "1.5G" << 0ULL;
    QTest::newRow("negative") << "-1G" << 0ULL;
    QTest::newRow("space") << "2 G" << 0ULL;
    // 99999999999 tebibytes is beyond a 64-bit byte count, so it is refused.
    QTest::newRow("overflow") << "99999999999T" << 0ULL;
}

void MemoryBudgetTest::sizesAsWrittenOnTheCommandLine()
{
    QFETCH(QString, text);
    QFETCH(qulonglong, bytes);
    const auto parsed = picture_measurement::parseByteSize(text.toStdString());
    QCOMPARE(parsed.value_or(0), bytes);
}

// No QGuiApplication is built, since the budget needs no windows.
QTEST_GUILESS_MAIN(MemoryBudgetTest)
#include "memory_budget_test.moc"
