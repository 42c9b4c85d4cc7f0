/*
 * Tests the calib functions that write calib.cfg, read it back, parse its fields, build its path
 * and clean text for messages, using Qt Test. Most cases create a fresh QTemporaryDir and arrange
 * the folder and calib.cfg as a data row asks. They then call the function and compare the file's
 * bytes, the folder's listing and the returned fields or failure text. Unix-only cases use
 * permission bits, symbolic links, FIFOs and a forked child that drops root and caps file size, so
 * that read-only folders and writes cut off midway can be reproduced; elsewhere they skip. Each
 * _data slot adds rows that its matching slot fetches by column name and type.
 */
#include "calib/calibration_file.h"
#include "calib/calibration_line.h"
#include "file_size_limit.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#ifdef Q_OS_UNIX
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

// How the folder and calib.cfg stand before the case runs.
enum class Setup {
    NoFile,
    File,                // calib.cfg holds `before`
    WriteLimit,          // calib.cfg holds `before`, writes stop after a few bytes (a full disk)
    FolderIsRegularFile, // what should be the folder is a file
    FileIsFolder,        // calib.cfg is a directory
};

// Expected bytes of calib.cfg after writing the texts 0,062166 and -2,045003. The default row, the
// symlink case and the ownership case compare against it, so the writer's quoting and line end
// must keep matching it.
const QByteArray kDefaultLine = QByteArray::fromHex("22302C30363231363622" "2C22" "2D322C30343530303322" "0D0A");

// Returns the whole file, or a null QByteArray when it cannot be opened. Callers that need to tell
// a missing file from an empty one check existence separately.
QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

// A failing QVERIFY or QCOMPARE here returns only from this helper, so callers check
// QTest::currentTestFailed before going on.
void writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

// Tests choose modes and owners by this, because root is not stopped by permission bits. As root
// they give the file to another user or write from a child that drops privileges.
bool runningAsRoot()
{
#ifdef Q_OS_UNIX
    return geteuid() == 0;
#else
    return false;
#endif
}


#ifdef Q_OS_UNIX
// The user a root test drops to, so that permission bits bind it.
constexpr uid_t kNobody = 65534;

// Runs writeCalibration in a child process that is not root (root writes in
// any folder) and, with `sizeLimit`, may write no file beyond that size (a
// disk filling up midway). Returns the child's failure text, or "<child
// failed>" when the child did not report.
QString writeAsUser(const QString& path, const QString& slope, const QString& intercept, rlim_t sizeLimit)
{
    // The pipe carries writeCalibration's failure text from the child to the parent. The parent
    // reads until end of file, which comes once every write end is closed.
    int channel[2];
    if (pipe(channel) != 0)
        return QStringLiteral("<child failed>");
    const pid_t child = fork();
    if (child == 0) {
        close(channel[0]);
        // Supplementary groups, then group, then user are dropped in that order, because after
        // setuid a non-root process can no longer change its groups. Exit code 3 marks a failed
        // drop.
        if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0))
            _exit(3);
        // Ignoring SIGXFSZ makes a write past the limit fail with an error the writer can report,
        // instead of the signal killing the child.
        if (sizeLimit != RLIM_INFINITY) {
            std::signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{sizeLimit, sizeLimit};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        // An empty failure means success; zero bytes are then written, write returns 0 and sent is
        // still true.
        const QByteArray failure = calib::writeCalibration(path, slope, intercept).toUtf8();
        const bool sent = write(channel[1], failure.constData(), failure.size()) == failure.size();
        // _exit leaves without running the exit handlers and static destructors the child
        // inherited through fork.
        _exit(sent ? 0 : 4);
    }
    // The parent must close its own write end, or read would never see end of file while it holds
    // that end open.
    close(channel[1]);
    QByteArray reported;
    char buffer[512];
    // Reads in 512-byte pieces until read returns 0 at end of file or -1 on error.
    for (ssize_t got; (got = read(channel[0], buffer, sizeof buffer)) > 0;)
        reported.append(buffer, got);
    close(channel[0]);
    int status = 0;
    waitpid(child, &status, 0);
    // A child killed by a signal, or one that exited with 3 or 4, is reported as "<child failed>",
    // whatever text it managed to send.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return QStringLiteral("<child failed>");
    return QString::fromUtf8(reported);
}

// Owner, group and permission bits of a path, taken before and after a write to show they were
// kept. The defaulted operator== compares all three.
struct Stat {
    uid_t owner;
    gid_t group;
    mode_t mode;
    friend bool operator==(const Stat&, const Stat&) = default;
};

// stat follows links. Masking with 07777 drops the file-type bits and keeps the permission,
// setuid, setgid and sticky bits.
Stat statOf(const QString& path)
{
    struct stat status {};
    ::stat(QFile::encodeName(path).constData(), &status);
    return {status.st_uid, status.st_gid, status.st_mode & 07777};
}

// QTest finds this overload to print both sides when a QCOMPARE on Stat fails. The mode is printed
// in octal, so 0664 reads as 664.
char* toString(const Stat& s)
{
    return QTest::toString(QStringLiteral("uid %1 gid %2 mode %3").arg(s.owner).arg(s.group).arg(s.mode, 0, 8));
}
#endif

} // namespace

// Registers Setup as a metatype so it can be a QTest data column.
Q_DECLARE_METATYPE(Setup)

class CalibrationFileTest : public QObject {
    Q_OBJECT

private slots:
    void writesAndReadsTheFile_data();
    void writesAndReadsTheFile();
    void symlinkedFileStaysALink();
    void savesWhereTheFolderIsReadOnly_data();
    void savesWhereTheFolderIsReadOnly();
    void replacingKeepsOwnerGroupAndMode();
    void refusesTargetsThatAreNotRegularFiles_data();
    void refusesTargetsThatAreNotRegularFiles();
    void namesFilesWithMoreThanTwoFields_data();
    void namesFilesWithMoreThanTwoFields();
    void reportsNamesThatLeadNowhere_data();
    void reportsNamesThatLeadNowhere();
    void cleansQuotedTexts_data();
    void cleansQuotedTexts();
    void readsHandEditedLines_data();
    void readsHandEditedLines();
    void placesTheFileInTheDirectory_data();
    void placesTheFileInTheDirectory();
};

// Each row arranges the folder, may write two texts, then states the file's bytes and what reading
// it must give. readOk and readMissing mirror CalibrationRead::ok() and fileMissing.
void CalibrationFileTest::writesAndReadsTheFile_data()
{
    QTest::addColumn<Setup>("setup");
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QStringList>("written"); // empty: nothing is written
    QTest::addColumn<bool>("writeSucceeds");
    QTest::addColumn<QByteArray>("after"); // the file's bytes once written (or not)
    QTest::addColumn<QStringList>("readBack");
    QTest::addColumn<bool>("readOk");
    QTest::addColumn<bool>("readMissing");

    const QStringList defaults{"0,062166", "-2,045003"};
    const QByteArray twoLines = "\"1\",\"2\",\"3\"\r\n\"4\",\"5\"\r\n";

    QTest::newRow("default texts, 24 bytes") << Setup::NoFile << QByteArray() << defaults << true
                                             << kDefaultLine << defaults << true << false;
    QTest::newRow("commas and spaces kept") << Setup::NoFile << QByteArray() << QStringList{" 1, 5 ", "a  b"}
                                            << true << QByteArray("\" 1, 5 \",\"a  b\"\r\n")
                                            << QStringList{" 1, 5 ", "a  b"} << true << false;
    // The writer does not escape a double quote inside a text. The reader therefore ends the first
    // field at the inner quote and drops what follows up to the comma, leaving "a".
    QTest::newRow("double quote written unchanged, read cut short")
        << Setup::NoFile << QByteArray() << QStringList{"a\"b", "c"} << true << QByteArray("\"a\"b\",\"c\"\r\n")
        << QStringList{"a", "c"} << true << false;
    QTest::newRow("empty texts") << Setup::NoFile << QByteArray() << QStringList{"", ""} << true
                                 << QByteArray("\"\",\"\"\r\n") << QStringList{"", ""} << true << false;
    // Texts are encoded with toLocal8Bit, so the expected bytes follow the machine's locale; the
    // round trip must still return the same strings.
    QTest::newRow("non-ASCII through the local encoding")
        << Setup::NoFile << QByteArray() << QStringList{QStringLiteral("0,5 č"), QStringLiteral("ř")} << true
        << "\"" + QStringLiteral("0,5 č").toLocal8Bit() + "\",\"" + QStringLiteral("ř").toLocal8Bit() + "\"\r\n"
        << QStringList{QStringLiteral("0,5 č"), QStringLiteral("ř")} << true << false;
    // With written empty nothing is written, so after equals before and only the first two fields
    // of the first line come back.
    QTest::newRow("more fields and lines: first two read") << Setup::File << twoLines << QStringList() << true
                                                            << twoLines << QStringList{"1", "2"} << true << false;
    QTest::newRow("more fields and lines: write replaces all")
        << Setup::File << twoLines << defaults << true << kDefaultLine << defaults << true << false;
    QTest::newRow("LF-only line ends") << Setup::File << QByteArray("\"0,5\"\n\"-2\"\n") << QStringList() << true
                                       << QByteArray("\"0,5\"\n\"-2\"\n") << QStringList{"0,5", "-2"} << true
                                       << false;
    // A single field fills fields with what was found, but ok() is false and the file does not
    // count as missing.
    QTest::newRow("one field") << Setup::File << QByteArray("\"0,5\"\r\n") << QStringList() << true
                               << QByteArray("\"0,5\"\r\n") << QStringList{"0,5"} << false << false;
    QTest::newRow("empty file") << Setup::File << QByteArray("") << QStringList() << true << QByteArray("")
                                << QStringList() << false << false;
    QTest::newRow("missing file") << Setup::NoFile << QByteArray() << QStringList() << true << QByteArray()
                                  << QStringList() << false << true;

    // The tail is twice the read limit, so the reader stops at the limit. The two fields at the
    // start are already complete, so the read succeeds.
    QByteArray longTail = kDefaultLine + QByteArray(2 * calib::kCalibrationReadLimit, 'x');
    QTest::newRow("huge file, line at its start") << Setup::File << longTail << QStringList() << true << longTail
                                                  << defaults << true << false;
    // One unquoted field longer than the limit gives no fields at all.
    QByteArray endless(calib::kCalibrationReadLimit + 10, '7');
    QTest::newRow("huge file, one endless field") << Setup::File << endless << QStringList() << true << endless
                                                  << QStringList() << false << false;
    // The first field is complete but the second is still open when the limit is reached, so only
    // "1" comes back and ok() is false.
    QByteArray openQuote = "\"1\",\"" + QByteArray(calib::kCalibrationReadLimit, ' ');
    QTest::newRow("huge file, quote never closed") << Setup::File << openQuote << QStringList() << true
                                                   << openQuote << QStringList{"1"} << false << false;

    // The 200-character slope makes the new line longer than the 16-byte cap set in the slot, so
    // the write fails and the old line must survive byte for byte.
    QTest::newRow("disk full midway, old file whole")
        << Setup::WriteLimit << kDefaultLine << QStringList{QString(200, u'9'), "2"} << false << kDefaultLine
        << defaults << true << false;
    // With program a regular file the write fails, and the read reports the file as missing.
    QTest::newRow("folder is a regular file") << Setup::FolderIsRegularFile << QByteArray() << defaults << false
                                              << QByteArray() << QStringList() << false << true;
    // With calib.cfg a directory the write fails, and the read fails without counting the file as
    // missing.
    QTest::newRow("calib.cfg is a folder") << Setup::FileIsFolder << QByteArray() << defaults << false
                                           << QByteArray() << QStringList() << false << false;
}

void CalibrationFileTest::writesAndReadsTheFile()
{
    QFETCH(Setup, setup);
    QFETCH(QByteArray, before);
    QFETCH(QStringList, written);
    QFETCH(bool, writeSucceeds);
    QFETCH(QByteArray, after);
    QFETCH(QStringList, readBack);
    QFETCH(bool, readOk);
    QFETCH(bool, readMissing);

    QTemporaryDir temp;
    QVERIFY(temp.isValid());
    QString folder = temp.path();
    // path is recomputed below when the setup moves the folder.
    QString path = calib::calibrationFilePath(folder);

    switch (setup) {
    case Setup::NoFile:
        break;
    case Setup::File:
    case Setup::WriteLimit:
        writeBytes(path, before);
        break;
    // The folder's path now names a regular file, so calib.cfg's path runs through a file.
    case Setup::FolderIsRegularFile:
        folder = temp.filePath("program");
        writeBytes(folder, "not a folder");
        path = calib::calibrationFilePath(folder);
        break;
    case Setup::FileIsFolder:
        QVERIFY(QDir(folder).mkdir("calib.cfg"));
        break;
    }
    // A QVERIFY that failed in writeBytes or mkdir returned only from there; stopping here keeps
    // the checks below off a half-built setup.
    if (QTest::currentTestFailed())
        return;

    if (!written.isEmpty()) {
        QString failure;
        if (setup == Setup::WriteLimit) {
#ifdef Q_OS_UNIX
            // The cap object lives only for this call's scope. The 16 it is given is far shorter
            // than the row's 200-character line.
            FileSizeLimit cap(16);
            failure = calib::writeCalibration(path, written[0], written[1]);
#else
            QSKIP("No way to make a write run out of room here");
#endif
        } else {
            failure = calib::writeCalibration(path, written[0], written[1]);
        }
        QCOMPARE(failure.isEmpty(), writeSucceeds);
        // Each failure text must name the path in native separators so the user can find the file.
        if (!failure.isEmpty())
            QVERIFY2(failure.contains(QDir::toNativeSeparators(path)), qPrintable(failure));
    }
    // These cases have no regular file at path, so its bytes and the folder listing are not
    // checked.
    if (setup != Setup::FileIsFolder && setup != Setup::FolderIsRegularFile) {
        // QByteArray's == treats null and empty alike, so existence is checked on its own: a null
        // after means no file, and "" means an empty one.
        QCOMPARE(QFile::exists(path), !after.isNull());
        QCOMPARE(fileBytes(path), after);
        // A failed or finished write leaves nothing of its own beside the file.
        QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 after.isNull() ? QStringList() : QStringList{"calib.cfg"});
    }

    // The read runs in every case, even after a refused write. Its failure text must be empty
    // exactly when ok() holds.
    const calib::CalibrationRead read = calib::readCalibration(path);
    QCOMPARE(read.fields, readBack);
    QCOMPARE(read.ok(), readOk);
    QCOMPARE(read.fileMissing, readMissing);
    QCOMPARE(read.failure.isEmpty(), readOk);
}

// Rows pass raw bytes straight to parseCalibrationFields, with no file, and list the fields
// expected, at most the first two.
void CalibrationFileTest::readsHandEditedLines_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QByteArrayList>("fields");

    QTest::newRow("as written") << QByteArray("\"0,5\",\"-2\"\r\n") << QByteArrayList{"0,5", "-2"};
    QTest::newRow("unquoted, surrounding spaces trimmed")
        << QByteArray("  0.5 ,\t-2 x  \n") << QByteArrayList{"0.5", "-2 x"};
    QTest::newRow("unquoted number kept as typed") << QByteArray("0.50E0,-02") << QByteArrayList{"0.50E0", "-02"};
    QTest::newRow("spaces before a quoted field skipped, inside kept")
        << QByteArray("   \" a \" ,  \" b\"") << QByteArrayList{" a ", " b"};
    QTest::newRow("characters after closing quote dropped")
        << QByteArray("\"abc\"xyz,\"d\"e\r\nf") << QByteArrayList{"abc", "d"};
    QTest::newRow("second field on the next line, LF only") << QByteArray("1\n2\n3") << QByteArrayList{"1", "2"};
    QTest::newRow("CR alone ends a line") << QByteArray("\"1\"\r\"2\"") << QByteArrayList{"1", "2"};
    QTest::newRow("blank lines before a field skipped")
        << QByteArray("\r\n \r\n\"1\"\r\n\r\n2") << QByteArrayList{"1", "2"};
    // A trailing comma yields an empty second field rather than taking the 2 from the next line.
    QTest::newRow("comma promises a field, even empty") << QByteArray("1,\r\n2") << QByteArrayList{"1", ""};
    QTest::newRow("comma at the end") << QByteArray("1,") << QByteArrayList{"1", ""};
    QTest::newRow("quoted field holds a line end") << QByteArray("\"1\r\n2\",3") << QByteArrayList{"1\r\n2", "3"};
    QTest::newRow("quote never closed runs to the end")
        << QByteArray("\"1\",\"2,\r\n3") << QByteArrayList{"1", "2,\r\n3"};
    QTest::newRow("only blanks") << QByteArray(" \t\r\n \n") << QByteArrayList{};
    // The explicit length 8 keeps the embedded NUL bytes that a C-string constructor would stop
    // at.
    QTest::newRow("NUL bytes taken as they stand")
        << QByteArray("\"a\0b\",c\0", 8) << QByteArrayList{QByteArray("a\0b", 3), QByteArray("c\0", 2)};
}

void CalibrationFileTest::readsHandEditedLines()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QByteArrayList, fields);
    QCOMPARE(calib::parseCalibrationFields(bytes).fields, fields);
}

// Expected paths use forward slashes even for native input, and a trailing separator or a root
// gives no doubled slash.
void CalibrationFileTest::placesTheFileInTheDirectory_data()
{
    QTest::addColumn<QString>("directory");
    QTest::addColumn<QString>("path");

    QTest::newRow("folder") << "/opt/skotula" << "/opt/skotula/calib.cfg";
    QTest::newRow("folder with trailing separator") << "/opt/skotula/" << "/opt/skotula/calib.cfg";
    QTest::newRow("root") << "/" << "/calib.cfg";
    QTest::newRow("drive root") << "C:/" << "C:/calib.cfg";
    // On Windows this input has backslashes; elsewhere toNativeSeparators leaves it unchanged.
    QTest::newRow("native separators") << QDir::toNativeSeparators("C:/skotula") << "C:/skotula/calib.cfg";
}

void CalibrationFileTest::placesTheFileInTheDirectory()
{
    QFETCH(QString, directory);
    QFETCH(QString, path);
    QCOMPARE(calib::calibrationFilePath(directory), path);
}

// An administrator may link calib.cfg to a shared file: saving replaces the
// file the link names, atomically, and keeps the link, instead of putting a
// private copy in the link's place.
void CalibrationFileTest::symlinkedFileStaysALink()
{
#ifdef Q_OS_UNIX
    // The link is relative and resolves from program to shared. After the write, the link must
    // remain and shared must hold only calib.cfg, with no leftover temporary file.
    QTemporaryDir temp;
    QVERIFY(temp.isValid());
    QVERIFY(QDir(temp.path()).mkdir("program"));
    QVERIFY(QDir(temp.path()).mkdir("shared"));
    const QString shared = temp.filePath("shared/calib.cfg");
    writeBytes(shared, "\"1\",\"2\"\r\n");
    const QString path = calib::calibrationFilePath(temp.filePath("program"));
    QVERIFY(QFile::link("../shared/calib.cfg", path));

    QCOMPARE(calib::writeCalibration(path, "0,062166", "-2,045003"), QString());
    QVERIFY(QFileInfo(path).isSymLink());
    QCOMPARE(fileBytes(shared), kDefaultLine);
    QCOMPARE(QDir(temp.filePath("shared")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList{"calib.cfg"});
    QCOMPARE(calib::readCalibration(path).fields, (QStringList{"0,062166", "-2,045003"}));
#else
    QSKIP("Symbolic links are a Unix matter here");
#endif
}

// A shared install: the program's folder is not the user's to write, but an
// administrator made calib.cfg writable. The line is written in place, and a
// write that fails midway puts the old bytes back. The writer runs as an
// unprivileged user in a child process, so the folder binds it even when the
// test runs as root.
void CalibrationFileTest::savesWhereTheFolderIsReadOnly_data()
{
    // fileWritable sets the file's mode, and cutMidway caps the child's file size at the old
    // line's length.
    QTest::addColumn<bool>("fileWritable");
    QTest::addColumn<QStringList>("written");
    QTest::addColumn<bool>("cutMidway");
    QTest::addColumn<bool>("writeSucceeds");

    QTest::newRow("writable file: written in place, shorter than before")
        << true << QStringList{"1", "2"} << false << true;
    QTest::newRow("writable file: written in place, longer than before")
        << true << QStringList{QString(100, u'7'), "-2,5"} << false << true;
    // The 200-character line cannot fit under a cap the length of the old line, so the write fails
    // partway and the old bytes must be restored.
    QTest::newRow("writable file, disk full midway: old bytes back")
        << true << QStringList{QString(200, u'9'), "2"} << true << false;
    QTest::newRow("read-only file: refused, old file whole") << false << QStringList{"1", "2"} << false << false;
}

void CalibrationFileTest::savesWhereTheFolderIsReadOnly()
{
#ifdef Q_OS_UNIX
    QFETCH(bool, fileWritable);
    QFETCH(QStringList, written);
    QFETCH(bool, cutMidway);
    QFETCH(bool, writeSucceeds);

    QTemporaryDir temp;
    QVERIFY(temp.isValid());
    // The unprivileged writer must reach the folder.
    QVERIFY(::chmod(QFile::encodeName(temp.path()).constData(), 0755) == 0);
    const QString folder = temp.filePath("program");
    QVERIFY(QDir().mkdir(folder));
    const QString path = calib::calibrationFilePath(folder);
    // The old line is longer than "1","2", so a successful write in place must also shorten the
    // file.
    const QByteArray before = "\"0,062166\",\"-2,045003\",\"a longer old line\"\r\n";
    writeBytes(path, before);
    // Writable by the writer: "others" when it runs as nobody, the owner
    // otherwise.
    const mode_t fileMode = runningAsRoot() ? (fileWritable ? 0666 : 0644) : (fileWritable ? 0640 : 0440);
    QVERIFY(::chmod(QFile::encodeName(path).constData(), fileMode) == 0);
    // 0555 forbids creating entries in program, so no temporary file can go beside calib.cfg and
    // the writer must write in place.
    QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0555) == 0);
    // Taken after the chmod, so the comparison below covers the exact mode the writer found.
    const Stat ownership = statOf(path);

    // The folder's write bit is restored right after this call, before any check can leave the
    // test, so QTemporaryDir can still remove the folder.
    const QString failure =
        writeAsUser(path, written[0], written[1], cutMidway ? static_cast<rlim_t>(before.size()) : RLIM_INFINITY);
    ::chmod(QFile::encodeName(folder).constData(), 0755);

    QVERIFY2(failure != QLatin1String("<child failed>"), "the writing child did not report");
    QCOMPARE(failure.isEmpty(), writeSucceeds);
    // Built with the same local encoding the writer uses, so a success is compared byte for byte.
    const QByteArray line = calib::formatCalibrationLine(written[0].toLocal8Bit(), written[1].toLocal8Bit());
    QCOMPARE(fileBytes(path), writeSucceeds ? line : before);
    if (!writeSucceeds)
        QVERIFY2(failure.contains(path), qPrintable(failure));
    // Owner, group and mode must be unchanged whether the write succeeded, was refused or was cut
    // off.
    QCOMPARE(statOf(path), ownership);
    QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList{"calib.cfg"});
#else
    QSKIP("Permission bits and forked writers are a Unix matter here");
#endif
}

// Where the folder allows the atomic replace, the new file still gets the old
// one's owner, group and mode (a group-writable file shared by a lab stays
// so). Giving a file away needs root; without it only the mode is checked.
void CalibrationFileTest::replacingKeepsOwnerGroupAndMode()
{
#ifdef Q_OS_UNIX
    // 0664 adds group write; as root the file also goes to nobody, so the replace must carry owner
    // and group as well as mode.
    QTemporaryDir temp;
    QVERIFY(temp.isValid());
    const QString path = calib::calibrationFilePath(temp.path());
    writeBytes(path, "\"1\",\"2\"\r\n");
    const QByteArray name = QFile::encodeName(path);
    QVERIFY(::chmod(name.constData(), 0664) == 0);
    if (runningAsRoot())
        QVERIFY(::chown(name.constData(), kNobody, kNobody) == 0);
    const Stat ownership = statOf(path);

    QCOMPARE(calib::writeCalibration(path, "0,062166", "-2,045003"), QString());
    QCOMPARE(fileBytes(path), kDefaultLine);
    QCOMPARE(statOf(path), ownership);
#else
    QSKIP("Owners and modes are a Unix matter here");
#endif
}

// Each kind is built at calib.cfg's own name in the slot below.
void CalibrationFileTest::refusesTargetsThatAreNotRegularFiles_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("a pipe") << "fifo";
    QTest::newRow("a folder") << "folder";
    QTest::newRow("a link to a device") << "device link";
}

// Saving onto a pipe or a device must leave it as it is: replacing it with a
// regular file breaks whatever it serves (as root, /dev/null itself).
void CalibrationFileTest::refusesTargetsThatAreNotRegularFiles()
{
#ifdef Q_OS_UNIX
    QFETCH(QString, kind);
    QTemporaryDir temp;
    QVERIFY(temp.isValid());
    const QString path = temp.filePath("calib.cfg");
    const QByteArray name = QFile::encodeName(path);
    if (kind == "fifo")
        QVERIFY(::mkfifo(name.constData(), 0644) == 0);
    else if (kind == "folder")
        QVERIFY(QDir().mkdir(path));
    else
        QVERIFY(::symlink("/dev/null", name.constData()) == 0);
    // lstat describes the entry itself, not a link's target, so inode and mode show whether the
    // entry was replaced.
    struct stat before {};
    QVERIFY(::lstat(name.constData(), &before) == 0);

    const QString failure = calib::writeCalibration(path, "0,062166", "-2,045003");
    QVERIFY2(failure.contains(path) && failure.contains("not a regular file"), qPrintable(failure));
    struct stat after {};
    QVERIFY(::lstat(name.constData(), &after) == 0);
    QCOMPARE(after.st_ino, before.st_ino);
    QCOMPARE(after.st_mode, before.st_mode);
    // /dev/null must still be a character device after the attempt.
    struct stat device {};
    QVERIFY(::stat("/dev/null", &device) == 0);
    QVERIFY(S_ISCHR(device.st_mode));
    // QDir::System makes the listing include the FIFO and the link to a device, which it would
    // otherwise leave out.
    QCOMPARE(QDir(temp.path()).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList{"calib.cfg"});
#else
    QSKIP("Pipes and devices are a Unix matter here");
#endif
}

void CalibrationFileTest::namesFilesWithMoreThanTwoFields_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("fields");
    QTest::addColumn<qsizetype>("fieldCount");
    QTest::addColumn<QStringList>("noticeHolds"); // empty: no notice

    QTest::newRow("as written: two, no notice") << kDefaultLine << QStringList{"0,062166", "-2,045003"}
                                                << qsizetype(2) << QStringList();
    // Unquoted decimal commas split 0,05 and -1,5 into four fields. The first two read as slope
    // "0" and intercept "05", and the notice must say so.
    QTest::newRow("unquoted decimal commas split the numbers")
        << QByteArray("0,05 , -1,5\r\n") << QStringList{"0", "05"} << qsizetype(4)
        << QStringList{"4 fields", "slope \"0\"", "intercept \"05\""};
    QTest::newRow("a second line") << QByteArray("\"1\",\"2\"\r\n\"3\"\r\n") << QStringList{"1", "2"} << qsizetype(3)
                                   << QStringList{"3 fields", "slope \"1\""};
    // fields keep the raw control characters; only the notice shows each one as ?.
    QTest::newRow("control characters in the fields shown as ?")
        << QByteArray("\"a\x01" "b\",\"c\nd\",x") << QStringList{"a\x01" "b", "c\nd"} << qsizetype(3)
        << QStringList{"slope \"a?b\"", "intercept \"c?d\""};
    // The field itself stays whole at 200 characters, while the notice shows 80 of them and an
    // ellipsis.
    QTest::newRow("a long field cut at 80 characters")
        << QByteArray("\"" + QByteArray(200, '7') + "\",1,2") << QStringList{QString(200, u'7'), "1"}
        << qsizetype(3) << QStringList{"slope \"" + QString(80, u'7') + QChar(0x2026) + "\""};
    // Counting stops at the read limit, so the count is a lower bound and the notice says "3 or
    // more".
    QByteArray manyAndLong = "1,2," + QByteArray(calib::kCalibrationReadLimit, '3');
    QTest::newRow("beyond the read limit: a lower bound")
        << manyAndLong << QStringList{"1", "2"} << qsizetype(3) << QStringList{"3 or more fields"};
}

// A hand-written file with more fields than this program writes is read by
// its first two, and the reader names it so the user can mend it.
void CalibrationFileTest::namesFilesWithMoreThanTwoFields()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, fields);
    QFETCH(qsizetype, fieldCount);
    QFETCH(QStringList, noticeHolds);

    QTemporaryDir temp;
    QVERIFY(temp.isValid());
    const QString path = calib::calibrationFilePath(temp.path());
    writeBytes(path, bytes);
    const calib::CalibrationRead read = calib::readCalibration(path);
    QVERIFY(read.ok());
    QCOMPARE(read.fields, fields);
    QCOMPARE(read.extraFieldsNotice.isEmpty(), noticeHolds.isEmpty());
    QCOMPARE(read.fieldCount, fieldCount);
    for (const QString& part : std::as_const(noticeHolds))
        QVERIFY2(read.extraFieldsNotice.contains(part), qPrintable(read.extraFieldsNotice));
    // The notice must stay on one line even when the fields hold line breaks.
    QVERIFY(!read.extraFieldsNotice.contains(u'\n'));
    if (!noticeHolds.isEmpty())
        QVERIFY(read.extraFieldsNotice.contains(path));
}

void CalibrationFileTest::reportsNamesThatLeadNowhere_data()
{
    QTest::addColumn<QString>("linkTarget"); // empty: no link, no file
    QTest::addColumn<bool>("missing");
    QTest::addColumn<QString>("reasonHolds");

    // Only a name with no entry at all is the quiet first run, so fileMissing is true there alone.
    QTest::newRow("no such name: the quiet first run") << QString() << true << "no calibration file";
    QTest::newRow("broken link") << "gone.cfg" << false << "which does not exist";
    // A link to its own name loops when followed.
    QTest::newRow("looping link") << "calib.cfg" << false << "loop";
}

// Only a name that does not exist at all is the first run; a link that leads
// nowhere was put there by someone and is reported, not read as defaults.
void CalibrationFileTest::reportsNamesThatLeadNowhere()
{
#ifdef Q_OS_UNIX
    QFETCH(QString, linkTarget);
    QFETCH(bool, missing);
    QFETCH(QString, reasonHolds);

    QTemporaryDir temp;
    QVERIFY(temp.isValid());
    const QString path = calib::calibrationFilePath(temp.path());
    // An empty linkTarget leaves no entry at path.
    if (!linkTarget.isEmpty())
        QVERIFY(QFile::link(linkTarget, path));
    const calib::CalibrationRead read = calib::readCalibration(path);
    QCOMPARE(read.fileMissing, missing);
    QVERIFY(!read.ok());
    QVERIFY2(read.failure.contains(reasonHolds), qPrintable(read.failure));
#else
    QSKIP("Symbolic links are a Unix matter here");
#endif
}

void CalibrationFileTest::cleansQuotedTexts_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");

    QTest::newRow("plain") << "0,062166" << "0,062166";
    QTest::newRow("NUL and line breaks") << QString::fromUtf8("a\0b\r\nc", 6) << "a?b??c";
    QTest::newRow("escape and DEL") << "\x1b[2J\x7f" << "?[2J?";
    QTest::newRow("Unicode line separator") << QString::fromUtf16(u"a\u2028b") << "a?b";
    QTest::newRow("80 characters kept whole") << QString(80, u'x') << QString(80, u'x');
    QTest::newRow("81 cut to 80 and an ellipsis") << QString(81, u'x') << QString(80, u'x') + QChar(0x2026);
    // 79 x's, a two-unit emoji and "tail" make 85 UTF-16 units. A cut at 80 would split the pair,
    // so it falls at 79 and the ellipsis follows.
    QTest::newRow("surrogate pair not split")
        << QString(79, u'x') + QString::fromUtf16(u"\U0001F600") + "tail" << QString(79, u'x') + QChar(0x2026);
}

void CalibrationFileTest::cleansQuotedTexts()
{
    QFETCH(QString, text);
    QFETCH(QString, shown);
    QCOMPARE(calib::printableText(text), shown);
}

// Builds a main without a GUI application object; the included moc file supplies the meta-object
// for the class declared in this .cpp.
QTEST_GUILESS_MAIN(CalibrationFileTest)
#include "calibration_file_test.moc"
