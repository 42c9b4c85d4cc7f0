// The reference list of --fit read into memory: its size follows the file's,
// and the lines it refuses, tried on lists built in the test.

#include "batch/reference_list.h"

#include <QTest>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

// Bytes of address space the process has mapped now.
std::uint64_t mappedBytes()
{
    std::ifstream statm("/proc/self/statm");
    std::uint64_t pages = 0;
    statm >> pages;
    return pages * std::uint64_t(::sysconf(_SC_PAGESIZE));
}

} // namespace

class ReferenceListTest : public QObject {
    Q_OBJECT

private slots:
    void memoryFollowsTheListsSize();
    void namesAndAreasAsWritten();
};

// Half a million short lines (about 15 MB, near the size limit) are read in a
// child whose address space may grow by five times the list and no more: a
// reader that spends a kilobyte a line runs out and fails.
void ReferenceListTest::memoryFollowsTheListsSize()
{
    QByteArray list = "file,area_mm2\n";
    constexpr int kLines = 500000;
    list.reserve(kLines * 30);
    for (int i = 0; i < kLines; ++i)
        list += "plot/sq_" + QByteArray::number(i) + ".png," + QByteArray::number(i % 97 + 1) + ".25\n";
    QVERIFY(list.size() < batch::kReferenceListSizeLimit);

    const pid_t child = ::fork();
    QVERIFY(child >= 0);
    if (child == 0) {
        const rlim_t bound = rlim_t(mappedBytes() + 5 * std::uint64_t(list.size()) + (32u << 20));
        const rlimit limit{bound, bound};
        ::setrlimit(RLIMIT_AS, &limit);
        int status = 3;
        try {
            const auto read = batch::referencesFromBytes(list, QStringLiteral("/lists/refs.csv"));
            const auto* references = std::get_if<batch::ReferenceList>(&read);
            status = references && references->size() == std::size_t(kLines)
                             && references->at(kLines - 1).file == QStringLiteral("plot/sq_%1.png").arg(kLines - 1)
                         ? 0
                         : 1;
        } catch (const std::bad_alloc&) {
            status = 2;
        }
        std::_Exit(status);
    }
    int status = 0;
    QCOMPARE(::waitpid(child, &status, 0), child);
    QVERIFY2(WIFEXITED(status), "the reader crashed");
    QCOMPARE(WEXITSTATUS(status), 0); // 2: out of memory, 1: wrong entries
}

void ReferenceListTest::namesAndAreasAsWritten()
{
    const QByteArray list = "\xEF\xBB\xBF" "file,area_mm2\r\n\"a, \"\"b\"\".png\",1.5\r\n\r\n/abs/c.bmp,2e1\n:d.tif,3\n";
    const auto read = batch::referencesFromBytes(list, QStringLiteral("/lists/refs.csv"));
    const auto* references = std::get_if<batch::ReferenceList>(&read);
    QVERIFY(references);
    QCOMPARE(references->size(), std::size_t(3));
    QCOMPARE(references->at(0).file, QStringLiteral("a, \"b\".png"));
    QCOMPARE(references->at(0).path, QStringLiteral("/lists/a, \"b\".png"));
    QCOMPARE(references->at(0).area, 1.5);
    QCOMPARE(references->at(0).line, 2);
    QCOMPARE(references->at(1).path, QStringLiteral("/abs/c.bmp"));
    QCOMPARE(references->at(1).area, 20.0);
    QCOMPARE(references->at(1).line, 4);
    QCOMPARE(references->at(2).path, QStringLiteral("/lists/:d.tif"));
}

QTEST_GUILESS_MAIN(ReferenceListTest)
#include "reference_list_test.moc"
