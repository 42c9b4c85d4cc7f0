// A build with one fixed calibration file, as the Debian package is
// (/etc/skotula/calib.cfg). The calib sources are compiled into this test
// again with SKOTULA_CALIB_FILE naming a file in the build folder; they come
// before the calib library on the link line, so the batch program's
// settling, which every route but the window goes through, uses them too.

#include "batch/calibration_settings.h"
#include "calib/calibration_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

namespace {

// The fixed path comes from the build; every row below expects it wherever the program runs.
const QString kFixedFile = QStringLiteral(SKOTULA_CALIB_FILE);

// A failed QVERIFY or QCOMPARE here leaves only this helper, so callers must check
// QTest::currentTestFailed() before going on.
void writeBytes(const QString& path, const QByteArray& bytes)
{
    QVERIFY(QDir().mkpath(QFileInfo(path).path()));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

} // namespace

class FixedCalibrationFileTest : public QObject {
    Q_OBJECT

private slots:
    void cleanup();
    void pathIsTheFixedFileWhateverTheDirectory_data();
    void pathIsTheFixedFileWhateverTheDirectory();
    void settlingReadsTheFixedFile_data();
    void settlingReadsTheFixedFile();
};

// Removing the fixed file after each row keeps one row's file from reaching a "no fixed file yet"
// row.
void FixedCalibrationFileTest::cleanup()
{
    QFile::remove(kFixedFile);
}

void FixedCalibrationFileTest::pathIsTheFixedFileWhateverTheDirectory_data()
{
    QTest::addColumn<QString>("directory");
    QTest::newRow("the package's program folder") << "/usr/bin";
    QTest::newRow("a build folder") << "/home/lab/skotula/build/app";
    QTest::newRow("root") << "/";
    QTest::newRow("no directory (Python)") << "";
}

// The directory is ignored once the file is fixed: "/usr/bin", "/" and the empty directory all
// give kFixedFile.
void FixedCalibrationFileTest::pathIsTheFixedFileWhateverTheDirectory()
{
    QFETCH(QString, directory);
    QVERIFY(QFileInfo(kFixedFile).isAbsolute());
    QVERIFY(calib::calibrationFileIsFixed());
    QCOMPARE(calib::calibrationFilePath(directory), kFixedFile);
    // --help and the manual pages name the file itself.
    QCOMPARE(calib::calibrationFilePlace(), kFixedFile);
}

void FixedCalibrationFileTest::settlingReadsTheFixedFile_data()
{
    QTest::addColumn<QByteArray>("fixedFile"); // empty: no such file
    QTest::addColumn<QString>("directory");
    QTest::addColumn<QString>("option");       // "", "calib" or "texts"
    QTest::addColumn<QString>("slope");
    QTest::addColumn<QString>("source");       // "fixed", "other", "options", "defaults"

    // Two quoted fields with comma decimals and a CRLF ending, so the fixed file's slope reads as
    // "0,05".
    const QByteArray line("\"0,05\",\"-1,5\"\r\n");
    QTest::newRow("batch program in /usr/bin") << line << "/usr/bin" << "" << "0,05" << "fixed";
    QTest::newRow("Python, no directory") << line << "" << "" << "0,05" << "fixed";
    QTest::newRow("--calib names another file") << line << "/usr/bin" << "calib" << "0,07" << "other";
    QTest::newRow("--slope and --intercept") << line << "" << "texts" << "0,09" << "options";
    // With no file and no options, the slope "0,062166" and the source "defaults" are expected.
    QTest::newRow("no fixed file yet: the defaults") << QByteArray() << "" << "" << "0,062166" << "defaults";
    QTest::newRow("no fixed file yet, program folder: the defaults")
        << QByteArray() << "/usr/bin" << "" << "0,062166" << "defaults";
}

void FixedCalibrationFileTest::settlingReadsTheFixedFile()
{
    QFETCH(QByteArray, fixedFile);
    QFETCH(QString, directory);
    QFETCH(QString, option);
    QFETCH(QString, slope);
    QFETCH(QString, source);

    // Removed first as well, so an empty fixedFile really means no file, even if an earlier run
    // left one.
    QFile::remove(kFixedFile);
    if (!fixedFile.isEmpty())
        writeBytes(kFixedFile, fixedFile);
    QTemporaryDir temp;
    QVERIFY(temp.isValid());
    const QString other = temp.filePath("other.cfg");
    // Slope "0,07" differs from the fixed file's "0,05", so the slope alone shows which file was
    // read.
    writeBytes(other, "\"0,07\",\"-1\"\r\n");
    if (QTest::currentTestFailed())
        return;

    batch::BatchOptions options;
    // "calib" points the options at the other file, which must win over the fixed file.
    if (option == QLatin1String("calib"))
        options.calibrationFile = other;
    // "texts" supplies slope and intercept directly; the expected slope "0,09" then matches
    // neither file.
    if (option == QLatin1String("texts")) {
        options.slopeText = QStringLiteral("0,09");
        options.interceptText = QStringLiteral("0");
    }
    const auto settled = batch::settleCalibration(options, directory, ',');
    // Any CalibrationProblem fails the row with its reason rather than reaching std::get below.
    if (const auto* problem = std::get_if<batch::CalibrationProblem>(&settled))
        QFAIL(qPrintable(problem->reason));
    const auto& settings = std::get<batch::CalibrationSettings>(settled);
    QCOMPARE(settings.slopeText, slope);
    // "fixed" and "other" stand for paths known only at run time; "options" and "defaults" are
    // compared as the literal source text.
    const QString expectedSource = source == QLatin1String("fixed")   ? kFixedFile
                                   : source == QLatin1String("other") ? other
                                                                      : source;
    QCOMPARE(settings.source, expectedSource);
}

QTEST_GUILESS_MAIN(FixedCalibrationFileTest)
#include "fixed_calibration_file_test.moc"
