// The batch program's memory with objects: finished objects that wait for an
// earlier one still open go to a temporary file, so the shapes that make
// millions of them wait run under an address-space limit far below what
// holding them would take; and what labelling holds for a picture's width
// counts against --memory-budget, refused with a sentence about the objects.

#include "csv_reader.h"
#include "program_run.h"
#include "measure/object_labelling.h"

#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <sys/resource.h>

#include <cstdint>

using namespace batch_test;

namespace {

// The program under an address-space limit, so that a regression fails with
// "not enough memory" instead of taking the machine.
Run runLimited(const QStringList& arguments, std::uint64_t addressSpaceBytes)
{
    QProcess process;
    process.setChildProcessModifier([addressSpaceBytes] {
        const rlimit limit{rlim_t(addressSpaceBytes), rlim_t(addressSpaceBytes)};
        setrlimit(RLIMIT_AS, &limit);
    });
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LC_ALL"), kDotLocale);
    process.setProcessEnvironment(environment);
    process.start(kProgram, arguments);
    if (!process.waitForFinished(300000) || process.exitStatus() != QProcess::NormalExit)
        return {-1, QString(), QStringLiteral("did not finish normally: ") + process.errorString()};
    return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
            QString::fromUtf8(process.readAllStandardError())};
}

enum class Shape { LeftLine, Frame, Comb };

// White with single black specks at every even column from 2 of every even
// row from 2, away from the border; then a black line down column 0
// (LeftLine), a one-pixel frame (Frame), or instead of specks a comb of
// teeth at every even column joined by the last row (Comb).
QImage shapePicture(Shape shape, int width, int height)
{
    QImage image(width, height, QImage::Format_Grayscale8);
    image.fill(255);
    for (int y = 0; y < height; ++y) {
        uchar* row = image.scanLine(y);
        if (shape == Shape::Comb) {
            for (int x = 0; x < width; x += 2)
                row[x] = 0;
            if (y == height - 1)
                std::fill(row, row + width, uchar(0));
            continue;
        }
        if (y % 2 == 0 && y >= 2 && y < height - 2)
            for (int x = 2; x < width - 2; x += 2)
                row[x] = 0;
        row[0] = shape == Shape::LeftLine || shape == Shape::Frame ? 0 : row[0];
        if (shape == Shape::Frame) {
            row[width - 1] = 0;
            if (y == 0 || y == height - 1)
                std::fill(row, row + width, uchar(0));
        }
    }
    return image;
}

// The last line of a file, without reading all of it.
QByteArray lastLine(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    file.seek(std::max<qint64>(0, file.size() - 400));
    const QList<QByteArray> lines = file.readAll().trimmed().split('\n');
    return lines.isEmpty() ? QByteArray() : lines.last().trimmed();
}

} // namespace

class ObjectsMemoryTest : public QObject {
    Q_OBJECT

private slots:
    void waitingObjectsStayOutOfMemory();
    void labellingCountsAgainstTheMemoryBudget();
    void aFloorWithAReportHoldsRowsByTheWidth();
};

void ObjectsMemoryTest::waitingObjectsStayOutOfMemory()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // 2,988,000 specks behind the line (held in memory they took over 300 MB),
    // 998,001 inside the frame, 500 teeth open until the last row.
    const struct {
        const char* name;
        Shape shape;
        int width, height;
        qint64 objects;
    } pictures[] = {{"line.png", Shape::LeftLine, 1000, 12004, 1 + 498LL * 6000},
                    {"frame.png", Shape::Frame, 2002, 2002, 1 + 999LL * 999},
                    // Stored bottom-up: every object waits until the last row.
                    {"line.bmp", Shape::LeftLine, 1000, 12004, 1 + 498LL * 6000},
                    {"comb.png", Shape::Comb, 1000, 3000, 1}};
    QStringList arguments{"--jobs", "1", "--format", "csv", "--objects", dir.filePath("objects.csv")};
    for (const auto& p : pictures) {
        QVERIFY(shapePicture(p.shape, p.width, p.height).save(dir.filePath(p.name)));
        arguments << dir.filePath(p.name);
    }
    const Run run = runLimited(arguments, std::uint64_t(320) << 20);
    QVERIFY_STATUS(run, 0);
    const auto rows = readCsv(run.out);
    QVERIFY(rows);
    QCOMPARE(rows->size(), 5);
    const qsizetype objectsColumn = rows->at(0).indexOf(QStringLiteral("objects"));
    QVERIFY(objectsColumn >= 0);
    for (int i = 0; i < 4; ++i)
        QCOMPARE(rows->at(i + 1).at(objectsColumn).toLongLong(), pictures[i].objects);
    // The objects file ends with the comb, whose one object comes last.
    QVERIFY2(lastLine(dir.filePath("objects.csv")).startsWith(dir.filePath("comb.png").toUtf8() + ",1,"),
             lastLine(dir.filePath("objects.csv")).constData());
}

void ObjectsMemoryTest::labellingCountsAgainstTheMemoryBudget()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // One row of alternating pixels: half its width in objects open at once.
    const int width = 100000;
    QImage row(width, 1, QImage::Format_Grayscale8);
    for (int x = 0; x < width; ++x)
        row.scanLine(0)[x] = x % 2 ? 255 : 0;
    const QString one = dir.filePath("one.png"), two = dir.filePath("two.png");
    QVERIFY(row.save(one) && row.save(two));
    // The objects' shapes are measured too.
    measure::LabellingOptions options;
    options.measureShape = true;
    const std::uint64_t need = measure::ObjectLabeller::heldBytesFor(width, options, 1);
    QVERIFY(need > (std::uint64_t(64) << 20));

    const Run refused = runProgram({"--memory-budget", "64M", "--objects", dir.filePath("o.csv"), one});
    QVERIFY_STATUS(refused, 1);
    // What the labeller holds, and a little more for the band's flags.
    const QRegularExpression sentence("^skotula-measure: " + QRegularExpression::escape(one)
                                      + ": the objects need ([0-9]+) MiB, the memory budget is 64 MiB\n$");
    const QRegularExpressionMatch match = sentence.match(refused.err);
    QVERIFY2(match.hasMatch(), qPrintable(refused.err));
    QVERIFY(match.captured(1).toULongLong() >= need >> 20);
    QVERIFY(match.captured(1).toULongLong() <= (need >> 20) + 2);
    // Without objects nothing of it is held.
    QVERIFY_STATUS(runProgram({"--memory-budget", "64M", one}), 0);
    // Room for one picture's objects at a time: the other waits its turn.
    const QString budget = QString::number((need * 3 / 2) >> 10) + "K";
    const Run waited =
        runProgram({"--jobs", "2", "--format", "csv", "--memory-budget", budget, "--objects", dir.filePath("o.csv"),
                    one, two});
    QVERIFY_STATUS(waited, 0);
    const auto rows = readCsv(waited.out);
    QVERIFY(rows);
    QCOMPARE(rows->size(), 3);
}

// With a floor and a report but no marked copy, the rows held back to paint
// left-out objects magenta on the thumbnail are bounded by the width (24 MiB
// of them), not by the picture's height: a 4000 x 8000 scan with a floor of
// 200,000 pixels would hold all its 8000 rows (153 MiB, with what labelling
// holds for the width 202 MiB) and be refused by a budget of 128 MiB; now
// 24 MiB of rows and the labelling fit. A marked copy still holds what it
// needs.
void ObjectsMemoryTest::aFloorWithAReportHoldsRowsByTheWidth()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QImage image(4000, 8000, QImage::Format_Grayscale8);
    image.fill(255);
    for (int y = 100; y < 120; ++y)
        std::fill(image.scanLine(y) + 100, image.scanLine(y) + 130, uchar(0)); // a speck the floor leaves out
    for (int y = 1000; y < 1600; ++y)
        std::fill(image.scanLine(y) + 500, image.scanLine(y) + 1000, uchar(0)); // a leaf of 300,000 pixels
    const QString picture = dir.filePath("tall.png");
    QVERIFY(image.save(picture));
    const QStringList common{"--jobs", "1", "--format", "csv", "--memory-budget", "128M", "--objects",
                             dir.filePath("o.csv"), "--min-object-pixels", "200000"};
    const Run reported = runProgram(common + QStringList{"--report", dir.filePath("r.html"), picture});
    QVERIFY_STATUS(reported, 0);
    const auto rows = readCsv(reported.out);
    QVERIFY(rows);
    QCOMPARE(rows->at(1).at(rows->at(0).indexOf(QStringLiteral("objects"))), QStringLiteral("1"));
    QVERIFY(QFile::exists(dir.filePath("r.html")));
    // The marked PNG paints every left-out object: it needs the rows.
    const Run marked = runProgram(common + QStringList{"--marked", dir.filePath("m"), picture});
    QVERIFY_STATUS(marked, 1);
    QVERIFY2(marked.err.contains("the objects need"), qPrintable(marked.err));
}

QTEST_GUILESS_MAIN(ObjectsMemoryTest)
#include "objects_memory_test.moc"
