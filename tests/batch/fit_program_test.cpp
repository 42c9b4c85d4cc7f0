// skotula-measure --fit, run as a process on black squares of known pixel
// counts that the test draws: the line it prints, the calib.cfg it writes,
// and that measuring the references with that file gives their fitted areas.

#include "csv_reader.h"
#include "program_run.h"

#include "calib/calibration_file.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>
#include <QRegularExpression>
#include <QTest>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using batch_test::Run;
using batch_test::runProgram;

// A white BMP with a black square of `side` pixels a side: side² dark pixels
// at the default limit.
void writeSquare(const QString& path, int side)
{
    // The picture is 12 pixels wider and 8 taller than the square, which sits at 5, 3, leaving
    // white on every side. Side 20 gives a 32 × 28 picture with 400 black pixels.
    QImage picture(side + 12, side + 8, QImage::Format_RGB32);
    picture.fill(Qt::white);
    QPainter painter(&picture);
    painter.fillRect(QRect(5, 3, side, side), Qt::black);
    painter.end();
    // BMP keeps the pixels exactly. A failing QVERIFY here is recorded, but it returns only from
    // this helper.
    QVERIFY(picture.save(path, "BMP"));
}

void writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // A short write fails the comparison, so a truncated file cannot pass for a bad list.
    QCOMPARE(file.write(bytes), bytes.size());
}

// Turns CSV text into header-keyed rows. Text that readCsv rejects, or empty text, gives no rows,
// so row-count checks fail.
QList<QMap<QString, QString>> csvRows(const QString& text)
{
    const auto records = readCsv(text);
    if (!records || records->isEmpty())
        return {};
    QList<QMap<QString, QString>> rows;
    for (qsizetype k = 1; k < records->size(); ++k) {
        QMap<QString, QString> row;
        for (qsizetype c = 0; c < records->front().size() && c < records->at(k).size(); ++c)
            row.insert(records->front().at(c), records->at(k).at(c));
        rows << row;
    }
    return rows;
}

// The references of a test: squares in a folder, a list naming them.
struct References {
    // Removed together with the struct, along with the pictures and list inside it.
    QTemporaryDir dir;
    // Path of the list that make writes; it stays empty until make runs.
    QString list;

    // One square of each side, listed with its area, in a subfolder.
    void make(const QList<std::pair<int, QString>>& squares)
    {
        // Rows end with CRLF, and names are quoted because they hold a space and sit in a
        // subfolder.
        QByteArray csv = "file,area_mm2\r\n";
        for (const auto& [side, area] : squares) {
            const QString name = QStringLiteral("square %1.bmp").arg(side);
            writeSquare(dir.filePath("pictures/" + name), side);
            // The area goes in as given, so a row can test how the program reads texts such as
            // "4.1".
            csv += "\"pictures/" + name.toUtf8() + "\"," + area.toUtf8() + "\r\n";
        }
        list = dir.filePath("refs.csv");
        writeBytes(list, csv);
    }
    // make writes into the pictures subfolder, so the subfolder is created first.
    References() { QDir(dir.path()).mkdir("pictures"); }
};

using Squares = QList<std::pair<int, QString>>;

} // namespace

class FitProgramTest : public QObject {
    Q_OBJECT

private slots:
    void squaresGiveTheLineAndACalibThatMeasuresThemBack_data();
    void squaresGiveTheLineAndACalibThatMeasuresThemBack();
    void formatsCarryTheSameFit();
    void failuresNameTheFileAndWriteNothing_data();
    void failuresNameTheFileAndWriteNothing();
    void writeCalibReplacesOnlyACalibration_data();
    void writeCalibReplacesOnlyACalibration();
    void memoryFollowsTheListsSize();
};

void FitProgramTest::squaresGiveTheLineAndACalibThatMeasuresThemBack_data()
{
    QTest::addColumn<Squares>("squares");
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("slope");     // as written to calib.cfg; empty: not checked
    QTest::addColumn<QString>("intercept");

    // Sides 20, 40 and 60 give 400, 1600 and 3600 pixels for 4, 16 and 36 mm². That is exactly
    // 0.01 mm² a pixel through the origin, which the comma locale writes as "0,01".
    QTest::newRow("4, 16 and 36 mm2, comma locale")
        << Squares{{20, "4"}, {40, "16"}, {60, "36"}} << "cs_CZ.UTF-8" << "0,01" << "0";
    QTest::newRow("4, 16 and 36 mm2, dot locale")
        << Squares{{20, "4"}, {40, "16"}, {60, "36"}} << "en_US.UTF-8" << "0.01" << "0";
    // These areas lie off the line, so slope and intercept are left unchecked and only the round
    // trip is tested.
    QTest::newRow("noisy areas") << Squares{{20, "4.1"}, {41, "16.9"}, {59, "34.8"}, {30, "9"}} << "cs_CZ.UTF-8"
                                 << "" << "";
    // One reference: 25 × 25 = 625 pixels for 6.25 mm² gives slope 0.01, intercept 0 and no R².
    QTest::newRow("one reference") << Squares{{25, "6.25"}} << "en_US.UTF-8" << "0.01" << "0";
    // Past 32767 pixels the line is evaluated in double precision.
    QTest::newRow("large squares") << Squares{{190, "36.1"}, {250, "62.4"}} << "en_US.UTF-8" << "" << "";
}

// The line, then the calib.cfg it wrote: measuring each reference with that
// file gives exactly the fitted area the fit printed.
void FitProgramTest::squaresGiveTheLineAndACalibThatMeasuresThemBack()
{
    QFETCH(Squares, squares);
    QFETCH(QString, locale);
    QFETCH(QString, slope);
    QFETCH(QString, intercept);

    References refs;
    refs.make(squares);
    const QString calibPath = refs.dir.filePath("calib.cfg");
    // The fit runs under the row's locale, which decides calib.cfg's decimal separator.
    const Run fit = runProgram({"--fit", refs.list, "--write-calib", calibPath, "--format", "csv"}, locale);
    QVERIFY_STATUS(fit, 0);
    // A good fit writes nothing to standard error.
    QCOMPARE(fit.err, QString());
    const auto rows = csvRows(fit.out);
    QCOMPARE(rows.size(), squares.size());

    const calib::CalibrationRead written = calib::readCalibration(calibPath);
    QVERIFY(written.ok());
    if (!slope.isEmpty())
        QCOMPARE(written.fields, (QStringList{slope, intercept}));
    // The machine rows give the same texts with '.'.
    QString dotSlope = written.fields[0];
    // Only the first row's slope and intercept are compared with the file, after the comma becomes
    // a dot.
    QCOMPARE(rows[0]["slope"], dotSlope.replace(',', '.'));
    QString dotIntercept = written.fields[1];
    QCOMPARE(rows[0]["intercept"], dotIntercept.replace(',', '.'));
    // R² is given only for more than one reference and must then show a close fit; with one
    // reference it is blank.
    if (squares.size() > 1) {
        const double rSquared = rows[0]["r_squared"].toDouble();
        QVERIFY(rSquared > 0.99 && rSquared <= 1.0);
    } else {
        QCOMPARE(rows[0]["r_squared"], QString());
    }

    QStringList pictures;
    for (int k = 0; k < squares.size(); ++k) {
        const auto& row = rows[k];
        // Each row, in list order, counts side² dark pixels, for example 1600 for the 40-pixel
        // square.
        QCOMPARE(row["dark_pixels"].toLongLong(), qint64(squares[k].first) * squares[k].first);
        QCOMPARE(row["file"], QStringLiteral("pictures/square %1.bmp").arg(squares[k].first));
        QCOMPARE(row["known_area_mm2"].toDouble(), squares[k].second.toDouble());
        QCOMPARE(row["sha256"].size(), 64);
        const double residual = row["known_area_mm2"].toDouble() - row["fitted_area_mm2"].toDouble();
        // The residual is known minus fitted. The printed residual may differ from that difference
        // by up to 0.0051, which allows for rounding of the printed texts.
        QVERIFY2(qAbs(residual - row["residual_mm2"].toDouble()) <= 0.0051, qPrintable(row["residual_mm2"]));
        // File names in the rows are relative to the list's folder.
        pictures << refs.dir.filePath(row["file"]);
    }

    // Measuring the pictures with the written calib.cfg, under the same locale, must give
    // dark_area_mm2 texts equal to the fitted areas, digit for digit.
    const Run measured = runProgram(QStringList{"--calib", calibPath, "--format", "csv"} + pictures, locale);
    QVERIFY_STATUS(measured, 0);
    const auto measuredRows = csvRows(measured.out);
    QCOMPARE(measuredRows.size(), squares.size());
    for (int k = 0; k < squares.size(); ++k)
        QCOMPARE(measuredRows[k]["dark_area_mm2"], rows[k]["fitted_area_mm2"]);
}

// The table (locale separator) and json show the fit the csv shows.
void FitProgramTest::formatsCarryTheSameFit()
{
    References refs;
    // 16.5 puts the middle square off the line, so R² falls below 1 and every format must carry
    // the same inexact fit.
    refs.make({{20, "4"}, {40, "16.5"}, {60, "36"}});
    const Run csv = runProgram({"--fit", refs.list, "--format", "csv"});
    const Run json = runProgram({"--fit", refs.list, "--format", "json"});
    // With no --format the program prints the table, here under the comma locale.
    const Run table = runProgram({"--fit", refs.list}, "cs_CZ.UTF-8");
    for (const Run* run : {&csv, &json, &table})
        QVERIFY_STATUS(*run, 0);
    const auto rows = csvRows(csv.out);
    QCOMPARE(rows.size(), 3);

    QJsonParseError error;
    // error records whether the whole output parsed as JSON.
    const QJsonArray array = QJsonDocument::fromJson(json.out.toUtf8(), &error).array();
    QCOMPARE(error.error, QJsonParseError::NoError);
    QCOMPARE(array.size(), 3);
    for (int k = 0; k < 3; ++k) {
        // JSON carries slope and intercept as strings that must equal the CSV texts, and the other
        // values as JSON numbers.
        const QJsonObject object = array[k].toObject();
        QCOMPARE(object["file"].toString(), rows[k]["file"]);
        QCOMPARE(object["slope"].toString(), rows[k]["slope"]);
        QCOMPARE(object["intercept"].toString(), rows[k]["intercept"]);
        QCOMPARE(object["dark_pixels"].toInteger(), rows[k]["dark_pixels"].toLongLong());
        QCOMPARE(object["fitted_area_mm2"].toDouble(), rows[k]["fitted_area_mm2"].toDouble());
        QCOMPARE(object["r_squared"].toDouble(), rows[k]["r_squared"].toDouble());
        // Each object also tells how many references the fit used.
        QCOMPARE(object["references"].toInt(), 3);
        // The table shows the same, with the comma.
        QVERIFY2(table.out.contains(QString(rows[k]["fitted_area_mm2"]).replace('.', ',')), qPrintable(table.out));
        // Each reference's SHA-256 appears in the table just as in the CSV.
        QVERIFY(table.out.contains(rows[k]["sha256"]));
    }
    // The slope appears with the comma too.
    QVERIFY(table.out.contains(QString(rows[0]["slope"]).replace('.', ',')));
    // R2 in the table with four decimals, as the window shows it; the rows
    // keep every digit.
    const QString rSquared = QString::number(rows[0]["r_squared"].toDouble(), 'f', 4).replace('.', ',');
    // The label is padded to a fixed column, and the value ends the line.
    QVERIFY2(table.out.contains("R2                     " + rSquared + "\n"), qPrintable(table.out));

    // Two references always fit a line: R2 says nothing there.
    References two;
    two.make({{20, "4"}, {40, "16.5"}});
    const Run twoTable = runProgram({"--fit", two.list});
    QVERIFY_STATUS(twoTable, 0);
    // With two references the table shows an em dash for R2 instead of a value.
    QVERIFY2(twoTable.out.contains(QString::fromUtf8("R2                     \u2014 ")), qPrintable(twoTable.out));

    // The table also tells the limit it measured with and each reference's
    // resolution, so a reference scanned at another one stands out.
    QVERIFY2(table.out.contains("\nlimit                  225\n"), qPrintable(table.out));
    // A comma-written limit given as a separate argument is accepted, and the table of this run,
    // given no locale, prints it as 99.5.
    const Run limited = runProgram({"--fit", refs.list, "--limit", "99,5"});
    QVERIFY2(limited.out.contains("\nlimit                  99.5\n"), qPrintable(limited.out));
    const QStringList lines = table.out.split('\n');
    // The table's header line is found by its columns, and the three reference lines follow it in
    // list order.
    const qsizetype headerAt = lines.indexOf(QRegularExpression("^file +dark pixels.* dpi +sha256$"));
    QVERIFY2(headerAt > 0, qPrintable(table.out));
    for (int k = 0; k < 3; ++k) {
        const QImage reference(refs.dir.filePath(rows[k]["file"]));
        // The expected dpi converts the picture's dots per metre to inches and rounds to two
        // decimals. For example, 3780 dots a metre gives 96.012, then qRound gives 9601, and 9601
        // / 100 prints as 96,01 with the comma.
        const QString dpi = QString::number(qRound(reference.dotsPerMeterX() * 0.0254 * 100) / 100.0).replace('.', ',');
        // Two spaces separate the dpi column from the checksum.
        QVERIFY2(lines[headerAt + 1 + k].contains(" " + dpi + "  " + rows[k]["sha256"]), qPrintable(lines[headerAt + 1 + k]));
    }
}

void FitProgramTest::failuresNameTheFileAndWriteNothing_data()
{
    QTest::addColumn<QByteArray>("list"); // empty: the list is not there
    QTest::addColumn<QStringList>("extraArguments");
    QTest::addColumn<int>("status");
    QTest::addColumn<QStringList>("errMentions");

    // A list with plain LF line ends and one quoted name. The program must accept it, though
    // readCsv would not.
    const QByteArray good = "file,area_mm2\n\"a.bmp\",4\nb.bmp,16\n";
    // A missing picture exits 1 and reports how many references failed.
    QTest::newRow("a reference that is missing")
        << QByteArray("file,area_mm2\na.bmp,4\nmissing.bmp,9\n") << QStringList() << 1
        << QStringList{"missing.bmp", "1 of 2 references could not be measured"};
    // The list itself, named as a picture, cannot be read as one.
    QTest::newRow("a reference that is no picture") << QByteArray("file,area_mm2\na.bmp,4\nrefs.csv,9\n")
                                                    << QStringList() << 1 << QStringList{"refs.csv: "};
    // Not one of Qt's embedded resources: a file beside the list.
    QTest::newRow("a name starting with a colon") << QByteArray("file,area_mm2\na.bmp,4\n:b.bmp,16\n")
                                                  << QStringList() << 1 << QStringList{"/:b.bmp: "};
    // An empty list value means no file is written, so opening the list fails with status 2.
    QTest::newRow("no list") << QByteArray() << QStringList() << 2 << QStringList{"refs.csv", "cannot open"};
    QTest::newRow("wrong header") << QByteArray("name,area\na.bmp,4\n") << QStringList() << 2
                                  << QStringList{"refs.csv: line 1", "file,area_mm2"};
    // Areas must use a dot, so a quoted "4,5" is refused and quoted back in the error.
    QTest::newRow("decimal comma in an area") << QByteArray("file,area_mm2\na.bmp,\"4,5\"\n") << QStringList() << 2
                                              << QStringList{"line 2", "'4,5'"};
    // The explicit length of 36 keeps the bytes after the NUL, which a plain C string would cut
    // off.
    QTest::newRow("a NUL byte in a name") << QByteArray("file,area_mm2\na.bmp,4\nb.bmp\0.png,16\n", 36)
                                          << QStringList() << 2 << QStringList{"line 3", "NUL"};
    QTest::newRow("three fields") << QByteArray("file,area_mm2\na.bmp,4,5\n") << QStringList() << 2
                                  << QStringList{"line 2", "3 fields"};
    QTest::newRow("quote never closed") << QByteArray("file,area_mm2\n\"a.bmp,4\n") << QStringList() << 2
                                        << QStringList{"line 2", "never closed"};
    // A list with only the header leaves nothing to fit.
    QTest::newRow("header only: no reference") << QByteArray("file,area_mm2\r\n") << QStringList() << 2
                                               << QStringList{"no reference"};
    // The same picture twice gives two points with one pixel count, which cannot define a line
    // even with different areas.
    QTest::newRow("same count twice") << QByteArray("file,area_mm2\na.bmp,4\na.bmp,5\n") << QStringList() << 2
                                      << QStringList{"same number of dark pixels"};
    // Errors in a row name the file and its line.
    QTest::newRow("area not positive") << QByteArray("file,area_mm2\na.bmp,4\nb.bmp,-16\n") << QStringList() << 2
                                       << QStringList{"b.bmp (line 3)", "not a positive number"};
    // --fit takes no pictures besides the list.
    QTest::newRow("pictures given too") << good << QStringList{"x.bmp"} << 2 << QStringList{"--fit takes"};
    // Giving a line conflicts with fitting one.
    QTest::newRow("with --slope") << good << QStringList{"--slope", "1", "--intercept", "0"} << 2
                                  << QStringList{"cannot be combined with --fit"};
    // The placeholder becomes a path under a regular file, so calib.cfg cannot be written there
    // and the run exits 1.
    QTest::newRow("calib.cfg in a folder that is a file")
        << good << QStringList{"--write-calib", "<notafolder>/calib.cfg"} << 1 << QStringList{"calib.cfg"};
}

// Exit 1 when a reference cannot be measured, 2 for a list or fit that is no
// good; each names the file and why, and --write-calib writes nothing.
void FitProgramTest::failuresNameTheFileAndWriteNothing()
{
    QFETCH(QByteArray, list);
    QFETCH(QStringList, extraArguments);
    QFETCH(int, status);
    QFETCH(QStringList, errMentions);

    QTemporaryDir dir;
    writeSquare(dir.filePath("a.bmp"), 20);
    writeSquare(dir.filePath("b.bmp"), 40);
    writeBytes(dir.filePath("notafolder"), "a file");
    const QString listPath = dir.filePath("refs.csv");
    // Rows with an empty list leave refs.csv absent.
    if (!list.isEmpty())
        writeBytes(listPath, list);
    const QString calibPath = dir.filePath("out.cfg");
    QStringList arguments{"--fit", listPath};
    // Every run writes to out.cfg unless the row names its own target, so the check below sees
    // whether a failure left a file behind.
    if (!extraArguments.contains("--write-calib"))
        arguments << "--write-calib" << calibPath;
    // Each argument is taken by value so that replace can change the copy.
    for (QString argument : extraArguments)
        arguments << argument.replace("<notafolder>", dir.filePath("notafolder"));

    const Run run = runProgram(arguments);
    QVERIFY_STATUS(run, status);
    for (const QString& part : errMentions)
        QVERIFY2(run.err.contains(part), qPrintable(run.err));
    // No failing run may leave out.cfg behind.
    QVERIFY(!QFile::exists(calibPath));
    // When the error names no option, meaning a list or fit problem, standard output must stay
    // empty too.
    if (status == 2 && !run.err.contains("--"))
        QCOMPARE(run.out, QString());
}

void FitProgramTest::writeCalibReplacesOnlyACalibration_data()
{
    QTest::addColumn<QString>("target"); // in the test's folder
    QTest::addColumn<bool>("overwrite");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("reason");
    // An earlier calibration file is replaced without --overwrite.
    QTest::newRow("an earlier calib.cfg") << "calib.cfg" << false << 0 << QString();
    QTest::newRow("a new name") << "new.cfg" << false << 0 << QString();
    // Inputs of the run are refused even with --overwrite.
    QTest::newRow("a reference") << "a.bmp" << true << 2 << "--write-calib a.bmp: the run reads it as an input";
    QTest::newRow("the list") << "refs.csv" << true << 2 << "--write-calib refs.csv: the run reads it as an input";
    // A picture is refused even when it is not one of the run's inputs.
    QTest::newRow("another picture") << "other.bmp" << true << 2 << "--write-calib other.bmp: a picture";
    // A file that is not a calibration is refused unless --overwrite is given.
    QTest::newRow("someone's file") << "notes.txt" << false << 2
                                    << "--write-calib notes.txt: already exists and is not a calibration file";
    QTest::newRow("someone's file, with --overwrite") << "notes.txt" << true << 0 << QString();
}

// --write-calib replaces an earlier calibration, any other regular file only
// with --overwrite, and never a reference, the list or another picture: it
// stops before measuring, and the file keeps its bytes.
void FitProgramTest::writeCalibReplacesOnlyACalibration()
{
    QFETCH(QString, target);
    QFETCH(bool, overwrite);
    QFETCH(int, status);
    QFETCH(QString, reason);

    QTemporaryDir dir;
    writeSquare(dir.filePath("a.bmp"), 20);
    writeSquare(dir.filePath("b.bmp"), 40);
    writeSquare(dir.filePath("other.bmp"), 10);
    writeBytes(dir.filePath("refs.csv"), "file,area_mm2\na.bmp,4\nb.bmp,16\n");
    // A valid earlier calibration: two quoted fields with decimal commas, ended by CRLF.
    writeBytes(dir.filePath("calib.cfg"), "\"0,5\",\"-1,25\"\r\n");
    writeBytes(dir.filePath("notes.txt"), "my notes\n");
    QFile before(dir.filePath(target));
    // Bytes to compare after the run; empty when the target does not exist yet.
    const QByteArray bytesBefore = before.open(QIODevice::ReadOnly) ? before.readAll() : QByteArray();

    // QProcess is used directly so the run works in the test folder with relative names, which the
    // expected messages quote as given.
    QProcess process;
    process.setWorkingDirectory(dir.path());
    QStringList arguments{"--fit", "refs.csv", "--write-calib", target};
    if (overwrite)
        arguments << "--overwrite";
    process.start(batch_test::kProgram, arguments);
    // Allows up to a minute for the run to end.
    QVERIFY(process.waitForFinished(60000));
    const QString err = QString::fromUtf8(process.readAllStandardError());
    QVERIFY2(process.exitCode() == status, qPrintable(err));
    QFile after(dir.filePath(target));
    // The target exists in every case: kept on refusal, written on success.
    QVERIFY(after.open(QIODevice::ReadOnly));
    if (status == 0) {
        // On success the target reads back as a calibration with two fields.
        const calib::CalibrationRead read = calib::readCalibration(dir.filePath(target));
        QCOMPARE(read.failure, QString());
        QCOMPARE(read.fields.size(), 2);
        return;
    }
    QVERIFY2(err.contains(reason), qPrintable(err));
    // A refused run stops before measuring, so there is no output and the target keeps its bytes.
    QCOMPARE(process.readAllStandardOutput(), QByteArray()); // nothing measured
    QCOMPARE(after.readAll(), bytesBefore);
}

// The peak resident memory (KiB) of the program fitting `list`, as the
// system counts it for that process alone.
long fitPeakKib(const QString& list)
{
    // Names are encoded before the fork, so the child only opens, duplicates and execs.
    const QByteArray program = QFile::encodeName(batch_test::kProgram);
    const QByteArray listName = QFile::encodeName(list);
    // A child process of its own lets wait4 report that child's resource use alone.
    const pid_t child = ::fork();
    if (child == 0) {
        // Standard output goes to /dev/null, so the long CSV need not be read; standard error
        // stays with the test.
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::execl(program.constData(), program.constData(), "--fit", listName.constData(), "--format", "csv",
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    rusage usage{};
    // Any failure to start, wait or exit with status 0 gives -1, which the caller rejects. An exec
    // failure arrives here as exit status 127, so it also gives -1.
    if (child < 0 || ::wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    // ru_maxrss is the child's peak resident size, counted in KiB on Linux.
    return usage.ru_maxrss;
}

// A list of 150,000 references (two small pictures named again and again)
// costs at most ten times the list's own size beyond a list of two: the
// references are held compactly, not at hundreds of bytes each.
void FitProgramTest::memoryFollowsTheListsSize()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // Squares of 4 and 9 pixels keep decoding cheap, so the list's own cost dominates the
    // difference in memory.
    writeSquare(dir.filePath("a.bmp"), 2);
    writeSquare(dir.filePath("b.bmp"), 3);
    const auto writeList = [&](const QString& name, int rows) {
        QByteArray list = "file,area_mm2\n";
        for (int i = 0; i < rows; ++i)
            list += i % 2 ? "a.bmp,4.25\n" : "b.bmp,9.5\n";
        writeBytes(dir.filePath(name), list);
        // Returns the list's size in bytes.
        return qint64(list.size());
    };
    writeList("two.csv", 2);
    // 150000 rows are 75000 of 11 bytes and 75000 of 10, which with the 14-byte header make
    // 1575014 bytes.
    const qint64 size = writeList("long.csv", 150000);
    const long small = fitPeakKib(dir.filePath("two.csv"));
    const long large = fitPeakKib(dir.filePath("long.csv"));
    // Both runs must have succeeded.
    QVERIFY(small > 0 && large > 0);
    // The growth in KiB is turned into bytes. With the list above, the bound is 15750140 bytes,
    // about 15381 KiB.
    QVERIFY2((large - small) * 1024 <= 10 * size,
             qPrintable(QStringLiteral("%1 KiB beyond a list of two for a list of %2 bytes").arg(large - small).arg(size)));
}

QTEST_GUILESS_MAIN(FitProgramTest)
#include "fit_program_test.moc"
