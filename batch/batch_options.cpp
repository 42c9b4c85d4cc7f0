#include "batch_options.h"

#include "memory_budget.h"
#include "output_target.h"
#include "picture_paths.h"
#include "result_writer.h"

#include <QCommandLineParser>
#include <QLocale>
#include <QRegularExpression>

#include <cmath>

namespace batch {

namespace {

// More threads than this only multiplies the pictures held in memory.
constexpr int kMaxJobs = 256;

// The arguments as a POSIX shell would take them back: plain ones as they
// are, others in single quotes; the program by its file name alone.
QString shellQuoted(const QStringList& arguments)
{
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_./:=,+@%-]+$"));
    QStringList quoted;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        QString argument = i == 0 ? arguments[i].section(u'/', -1) : arguments[i];
        if (!plain.match(argument).hasMatch()) {
            argument.replace(QLatin1String("'"), QLatin1String("'\\''"));
            argument = u'\'' + argument + u'\'';
        }
        quoted << argument;
    }
    return quoted.join(u' ');
}

std::optional<OutputFormat> formatNamed(const QString& name)
{
    if (name == QLatin1String("table"))
        return OutputFormat::Table;
    if (name == QLatin1String("csv"))
        return OutputFormat::Csv;
    if (name == QLatin1String("json"))
        return OutputFormat::Json;
    return std::nullopt;
}

} // namespace

std::optional<QString> batchLimitText(const QString& text)
{
    static const QRegularExpression plainNumber(QStringLiteral(R"(^([0-9]+([.,][0-9]*)?|[.,][0-9]+)$)"));
    if (!plainNumber.match(text).hasMatch())
        return std::nullopt;
    QString dotted = text;
    dotted.replace(u',', u'.');
    bool isNumber = false;
    const double value = dotted.toDouble(&isNumber);
    if (!isNumber || value < 0 || value > 256)
        return std::nullopt;
    return dotted;
}

ParsedCommandLine parseCommandLine(const QStringList& arguments)
{
    QCommandLineParser parser;
    // Compacted short options, as users expect: "-rj2" is -r -j 2. A mistyped
    // "-limit" is still refused, as there is no -l.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsCompactedShortOptions);
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")}, QString());
    const QCommandLineOption version({QStringLiteral("V"), QStringLiteral("version")}, QString());
    const QCommandLineOption limit(QStringLiteral("limit"), QString(), QStringLiteral("T"));
    const QCommandLineOption slope(QStringLiteral("slope"), QString(), QStringLiteral("S"));
    const QCommandLineOption intercept(QStringLiteral("intercept"), QString(), QStringLiteral("I"));
    const QCommandLineOption calib(QStringLiteral("calib"), QString(), QStringLiteral("FILE"));
    const QCommandLineOption format(QStringLiteral("format"), QString(), QStringLiteral("FORMAT"));
    const QCommandLineOption marked(QStringLiteral("marked"), QString(), QStringLiteral("DIR"));
    const QCommandLineOption overwrite(QStringLiteral("overwrite"), QString());
    const QCommandLineOption jobs({QStringLiteral("j"), QStringLiteral("jobs")}, QString(), QStringLiteral("N"));
    const QCommandLineOption recursive({QStringLiteral("r"), QStringLiteral("recursive")}, QString());
    const QCommandLineOption fit(QStringLiteral("fit"), QString(), QStringLiteral("REFERENCES"));
    const QCommandLineOption writeCalib(QStringLiteral("write-calib"), QString(), QStringLiteral("FILE"));
    const QCommandLineOption memoryBudget(QStringLiteral("memory-budget"), QString(), QStringLiteral("SIZE"));
    const QCommandLineOption rule(QStringLiteral("rule"), QString(), QStringLiteral("RULE"));
    const QCommandLineOption region(QStringLiteral("region"), QString(), QStringLiteral("LEFT,TOP,WIDTH,HEIGHT"));
    const QCommandLineOption suggestLimit(QStringLiteral("suggest-limit"), QString());
    const QCommandLineOption objects(QStringLiteral("objects"), QString(), QStringLiteral("FILE"));
    const QCommandLineOption connectivity(QStringLiteral("connectivity"), QString(), QStringLiteral("N"));
    const QCommandLineOption minPixels(QStringLiteral("min-object-pixels"), QString(), QStringLiteral("N"));
    const QCommandLineOption minArea(QStringLiteral("min-object-area"), QString(), QStringLiteral("MM2"));
    const QCommandLineOption reportOption(QStringLiteral("report"), QString(), QStringLiteral("FILE"));
    parser.addOptions({help, version, limit, slope, intercept, calib, format, marked, jobs, recursive, memoryBudget,
                       fit, writeCalib, rule, region, suggestLimit, objects, connectivity, minPixels, minArea,
                       reportOption});
    parser.addOption(overwrite);

    if (!parser.parse(arguments))
        return UsageError{parser.errorText()};
    if (parser.isSet(help))
        return HelpRequested{};
    if (parser.isSet(version))
        return VersionRequested{};

    BatchOptions options;
    if (parser.isSet(limit)) {
        const auto limitText = batchLimitText(parser.value(limit));
        if (!limitText)
            return UsageError{QStringLiteral("--limit takes a number from 0 to 256 such as 120 or 99.5, not '%1'.")
                                  .arg(printablePath(shortenedName(parser.value(limit))))};
        options.limitText = *limitText;
    }

    if (parser.isSet(slope) != parser.isSet(intercept))
        return UsageError{QStringLiteral("--slope and --intercept go together.")};
    if (parser.isSet(slope)) {
        if (parser.isSet(calib))
            return UsageError{QStringLiteral("--calib cannot be combined with --slope and --intercept.")};
        options.slopeText = parser.value(slope);
        options.interceptText = parser.value(intercept);
    }
    if (parser.isSet(calib)) {
        if (parser.value(calib).isEmpty())
            return UsageError{QStringLiteral("--calib needs a file name.")};
        options.calibrationFile = parser.value(calib);
    }

    if (parser.isSet(format)) {
        const auto chosen = formatNamed(parser.value(format));
        if (!chosen)
            return UsageError{QStringLiteral("Unknown format '%1': use table, csv or json.").arg(parser.value(format))};
        options.format = *chosen;
    }

    if (parser.isSet(marked)) {
        if (parser.value(marked).isEmpty())
            return UsageError{QStringLiteral("--marked needs a folder name.")};
        options.markedDirectory = parser.value(marked);
    }
    if (parser.isSet(overwrite) && !parser.isSet(marked) && !parser.isSet(objects) && !parser.isSet(writeCalib)
        && !parser.isSet(reportOption))
        return UsageError{QStringLiteral("--overwrite goes with --marked, --objects, --write-calib or --report.")};
    options.overwrite = parser.isSet(overwrite);

    if (parser.isSet(jobs)) {
        bool isNumber = false;
        const int count = parser.value(jobs).toInt(&isNumber);
        if (!isNumber || count < 1 || count > kMaxJobs)
            return UsageError{QStringLiteral("--jobs takes a whole number from 1 to %1, not '%2'.")
                                  .arg(kMaxJobs)
                                  .arg(parser.value(jobs))};
        options.jobs = count;
    }

    if (parser.isSet(memoryBudget)) {
        const auto bytes = parseByteSize(parser.value(memoryBudget).toStdString());
        if (!bytes)
            return UsageError{QStringLiteral("--memory-budget takes a size such as 512M or 2G, not '%1'.")
                                  .arg(parser.value(memoryBudget))};
        options.memoryBudget = *bytes;
    }

    if (parser.isSet(rule)) {
        const auto chosen = measure::ruleFromName(parser.value(rule).toStdString());
        if (!chosen)
            return UsageError{QStringLiteral("Unknown rule '%1': use packed or brightness.").arg(parser.value(rule))};
        options.rule = *chosen;
    }
    if (parser.isSet(region)) {
        const auto chosen = measure::parseRegion(parser.value(region).toStdString());
        if (!chosen)
            return UsageError{QStringLiteral("--region takes LEFT,TOP,WIDTH,HEIGHT in whole pixels (width and "
                                             "height at least 1), not '%1'.")
                                  .arg(parser.value(region))};
        options.region = *chosen;
    }
    options.suggestLimit = parser.isSet(suggestLimit);
    if (options.suggestLimit && parser.isSet(marked))
        return UsageError{QStringLiteral("--suggest-limit measures nothing, so it writes no --marked pictures.")};
    if (parser.isSet(objects)) {
        if (parser.value(objects).isEmpty())
            return UsageError{QStringLiteral("--objects needs a file name.")};
        options.objectsFile = parser.value(objects);
        // The objects take the place of the rows on standard output.
        if (namesStandardOutput(*options.objectsFile) && parser.isSet(format))
            return UsageError{QStringLiteral("--objects %1 writes the objects to standard output, where --format "
                                             "would write the rows too: name a file for the objects, or leave out "
                                             "--format.")
                                  .arg(*options.objectsFile)};
    }
    if (options.suggestLimit && parser.isSet(objects))
        return UsageError{QStringLiteral("--suggest-limit measures nothing, so it writes no --objects file.")};
    for (const QCommandLineOption* objectOption : {&connectivity, &minPixels, &minArea}) {
        if (parser.isSet(*objectOption) && !parser.isSet(objects))
            return UsageError{QStringLiteral("--%1 goes with --objects.").arg(objectOption->names().constLast())};
    }
    if (parser.isSet(connectivity)) {
        const QString value = parser.value(connectivity);
        if (value == QLatin1String("4"))
            options.connectivity = measure::Connectivity::Four;
        else if (value != QLatin1String("8"))
            return UsageError{QStringLiteral("--connectivity takes 4 or 8, not '%1'.").arg(value)};
    }
    if (parser.isSet(minPixels)) {
        bool isNumber = false;
        const QString text = parser.value(minPixels);
        const qulonglong count = text.toULongLong(&isNumber);
        if (!isNumber || text.startsWith(u'+') || text.trimmed() != text)
            return UsageError{QStringLiteral("--min-object-pixels takes a whole number of 0 or more, not '%1'.")
                                  .arg(text)};
        options.minObjectPixels = count;
    }
    if (parser.isSet(minArea)) {
        bool isNumber = false;
        const QString text = parser.value(minArea);
        const double area = QLocale::c().toDouble(text, &isNumber);
        if (!isNumber || !std::isfinite(area) || area < 0 || text.trimmed() != text)
            return UsageError{
                QStringLiteral("--min-object-area takes an area in mm2 of 0 or more with '.' as decimal point, not '%1'.")
                    .arg(text)};
        options.minObjectArea = area;
        options.minObjectAreaText = text;
    }

    if (parser.isSet(reportOption)) {
        if (parser.value(reportOption).isEmpty())
            return UsageError{QStringLiteral("--report needs a file name.")};
        if (options.suggestLimit)
            return UsageError{QStringLiteral("--suggest-limit measures nothing, so it writes no --report.")};
        options.reportFile = parser.value(reportOption);
    }
    options.commandLine = shellQuoted(arguments);

    options.recursive = parser.isSet(recursive);
    for (const QString& path : parser.positionalArguments())
        options.paths.push_back(argumentBytes(path));
    if (parser.isSet(writeCalib) && !parser.isSet(fit))
        return UsageError{QStringLiteral("--write-calib goes with --fit.")};
    if (parser.isSet(fit)) {
        if (parser.value(fit).isEmpty() || (parser.isSet(writeCalib) && parser.value(writeCalib).isEmpty()))
            return UsageError{QStringLiteral("--fit and --write-calib need a file name.")};
        for (const QCommandLineOption* measuringOnly : {&slope, &calib, &marked, &jobs, &recursive, &memoryBudget,
                                                           &rule, &region, &suggestLimit, &objects,
                                                           &reportOption}) {
            if (parser.isSet(*measuringOnly))
                return UsageError{QStringLiteral("--%1 cannot be combined with --fit.")
                                      .arg(measuringOnly->names().constLast())};
        }
        if (!options.paths.empty())
            return UsageError{QStringLiteral("--fit takes its pictures from the reference list, not '%1'.")
                                  .arg(parser.positionalArguments().front())};
        options.fitReferences = parser.value(fit);
        if (parser.isSet(writeCalib))
            options.writeCalibration = parser.value(writeCalib);
        return options;
    }
    if (options.paths.empty())
        return UsageError{QStringLiteral("No picture or folder given.")};
    return options;
}

QString usageText()
{
    return QStringLiteral(
        "Usage: skotula-measure [--limit T] [--slope S --intercept I | --calib FILE]\n"
        "                       [--format table|csv|json] [--marked DIR [--overwrite]]\n"
        "                       [--jobs N] [--memory-budget SIZE] [--recursive]\n"
        "                       [--rule packed|brightness] [--region L,T,W,H]\n"
        "                       [--suggest-limit]\n"
        "                       [--objects FILE [--connectivity 4|8]\n"
        "                        [--min-object-pixels N] [--min-object-area MM2]]\n"
        "                       [--report FILE.html] PATH...\n"
        "       skotula-measure --fit REFERENCES [--limit T] [--write-calib FILE]\n"
        "                       [--format table|csv|json]\n"
        "Try 'skotula-measure --help' for more.\n");
}

QString helpText()
{
    return QStringLiteral(
        "Usage: skotula-measure [OPTIONS] PATH...\n"
        "\n"
        "Measures the dark area of BMP, JPEG, PNG and TIFF pictures as skotula does,\n"
        "and pixel counts become mm2 by area = slope * pixels + intercept.\n"
        "A pixel of red R, green G and blue B is dark when\n"
        "R + 256 G + 65536 B < 65793 T, T the limit: a grey pixel is dark when it\n"
        "is darker than the limit; for a coloured one blue decides first, then\n"
        "green, then red (for a whole T: dark when B < T, or B = T and G < T, or\n"
        "B = G = T and R < T). So at limit 100 pure yellow (255,255,0) counts as\n"
        "dark and navy blue (0,0,128) as light; a pixel equal to the limit grey\n"
        "is light. Samples of 16 bits become 8 bits as round(v * 255 / 65535),\n"
        "halves rounded up; a TIFF's first page is measured.\n"
        "\n"
        "PATH is a picture file or a folder; a folder gives its .bmp, .jpg, .jpeg,\n"
        ".png, .tif and .tiff files (any case) in name order. Only regular files are read: a pipe or a\n"
        "device is refused. Pictures are decoded as rows and scanned as they come,\n"
        "so memory follows a picture's width and no picture is too large; each\n"
        "file is read once.\n"
        "Inside a folder, an entry named like a picture that cannot be measured\n"
        "(not a regular file, a broken or looping link) is reported on standard\n"
        "error and fails the run.\n"
        "A file name that is not valid UTF-8 is shown, and written in csv and json,\n"
        "with each byte outside a UTF-8 character as \\xHH and each backslash as\n"
        "\\\\ (caf\\xE9.bmp), so the text still gives the exact name.\n"
        "\n"
        "Options:\n"
        "  --limit T            the limit colour, a number from 0 to 256 with '.' or\n"
        "                       ',' as decimal point (default 225); any other text\n"
        "                       is a usage error. 0 makes nothing dark, 256 all.\n"
        "  --slope S --intercept I\n"
        "                       the calibration texts, written as in skotula\n"
        "  --calib FILE         read the calibration from FILE (calib.cfg format)\n"
        "                       Without either: calib.cfg beside this program, else\n"
        "                       the defaults 0,062166 and -2,045003.\n"
        "  --format FORMAT      table (default): aligned columns with the locale's\n"
        "                       decimal separator, as skotula shows them;\n"
        "                       csv: RFC 4180, a header line, one line per picture;\n"
        "                       json: one JSON array, one object per line,\n"
        "                       closed when the run ends.\n"
        "                       csv and json always use '.' and carry, so that\n"
        "                       each row can be checked later: file, sha256 (of the\n"
        "                       file, from the same read that decodes it),\n"
        "                       width, height, pages (of a TIFF; the first is\n"
        "                       measured), limit, slope, intercept,\n"
        "                       calibration (the file read, \"options\" or\n"
        "                       \"defaults\"), dark_pixels, light_pixels,\n"
        "                       picture_area_mm2, dark_area_mm2, dark_fraction,\n"
        "                       version, dpi_x and dpi_y (the resolution the file\n"
        "                       gives, in dots per inch; empty when it gives\n"
        "                       none), rule, region (empty without --region),\n"
        "                       error (empty when measured).\n"
        "                       Every input gets a row: one that cannot be\n"
        "                       measured has its reason in error and its measured\n"
        "                       fields empty (null in json). The table\n"
        "                       starts with a line naming the limit and the\n"
        "                       calibration used and where it came from.\n"
        "  --marked DIR         also write each picture with its dark pixels green\n"
        "                       as DIR/<name>.marked.png (with -r, in the same\n"
        "                       sub-folders under DIR as under the folder named),\n"
        "                       at the picture's resolution, with the mode your\n"
        "                       umask gives. It appears only when complete; an\n"
        "                       interrupted run leaves nothing. An existing file is\n"
        "                       not replaced: the picture's row is still written,\n"
        "                       and the run fails.\n"
        "  --overwrite          with --marked: replace marked pictures already\n"
        "                       there (regular files only)\n"
        "  --rule RULE          which number of a pixel is compared with the limit T:\n"
        "                       packed (default, as skotula): the packed colour\n"
        "                       R + 256 G + 65536 B against the packed grey of T,\n"
        "                       so a grey pixel is dark when darker than T, and of\n"
        "                       a coloured one blue decides first, then green,\n"
        "                       then red (yellow 255,255,0 is dark at 100);\n"
        "                       brightness: dark when the whole number\n"
        "                       (299 R + 587 G + 114 B + 500) div 1000 is below T\n"
        "                       (navy 0,0,128 is dark at 100, yellow is not)\n"
        "  --region L,T,W,H     measure only the rectangle WIDTH x HEIGHT pixels at\n"
        "                       LEFT,TOP (from the top-left corner); the picture\n"
        "                       area is the region's. A region reaching outside a\n"
        "                       picture fails that picture. With --marked, only\n"
        "                       the region is painted. With --objects, the objects\n"
        "                       are those of the region alone (touches_edge: its\n"
        "                       edges), in the picture's own pixel coordinates.\n"
        "  --suggest-limit      measure nothing: print for each picture the limit\n"
        "                       Otsu's method suggests for the rule (and region),\n"
        "                       the whole T from 1 to 255 that best splits the\n"
        "                       picture's values into two groups; empty for a\n"
        "                       picture of one colour. csv and json give the\n"
        "                       fields file, rule, region, suggested_limit.\n"
        "  -j, --jobs N         measure N pictures at once (default: one per core)\n"
        "  --memory-budget SIZE memory the pictures measured at once may take\n"
        "                       together for decoding, such as 512M or 2G (K, M,\n"
        "                       G, T: powers of 1024; default: half the physical\n"
        "                       memory). A picture waits until its share is free;\n"
        "                       one that needs more than the whole budget fails.\n"
        "  -r, --recursive      also take pictures from folders inside folders\n"
        "  --objects FILE       also group the dark pixels of each picture into\n"
        "                       objects (connected regions) and write FILE, a csv\n"
        "                       with one line per object of every picture measured,\n"
        "                       in input order and object order: file, object\n"
        "                       (numbered 1... in the reading order of each object's\n"
        "                       first pixel), pixels, area_mm2 (= slope * pixels:\n"
        "                       the intercept corrects a whole measurement, so it\n"
        "                       applies once to a picture's total, never to each\n"
        "                       object), left, top, width, height (0-based pixels),\n"
        "                       centroid_x, centroid_y, touches_edge (1 when the\n"
        "                       object reaches the first or last row or column),\n"
        "                       hole_pixels (enclosed pixels not its own; pixels +\n"
        "                       hole_pixels is its area with holes filled). FILE is\n"
        "                       replaced when the run ends. The rows gain objects,\n"
        "                       object_pixels and object_area_mm2 (= slope *\n"
        "                       object_pixels + intercept); the table shows the\n"
        "                       object count. With --marked, objects left out by the\n"
        "                       floor are painted magenta (255,0,255), and\n"
        "                       DIR/<name>.marked.svg shows the marked picture with\n"
        "                       each kept object's number and box; when either\n"
        "                       cannot be written, neither stays, the rows stand\n"
        "                       and the run fails.\n"
        "  --connectivity 4|8   with --objects: 8 (default) joins pixels touching at\n"
        "                       a corner, 4 only across a side\n"
        "  --min-object-pixels N\n"
        "                       with --objects: leave out objects of fewer pixels\n"
        "                       and number the others 1... among themselves\n"
        "  --min-object-area MM2\n"
        "                       with --objects: likewise, keeping an object when\n"
        "                       slope * pixels >= MM2 ('.' as decimal point). The\n"
        "                       floors never change the dark pixels counted.\n"
        "  --report FILE.html   also write a review report: an HTML page with the\n"
        "                       run's settings, a plot of the dark fractions (and\n"
        "                       of the object areas, log axis, with --objects), and\n"
        "                       one card per picture in input order with a small\n"
        "                       marked picture, its numbers and its flags, which can\n"
        "                       be filtered and sorted; thumbnails go in the folder\n"
        "                       FILE_files beside it. Opens from disk in a browser,\n"
        "                       with no network request. Flags of a picture alone:\n"
        "                       almost_none (dark fraction < 0.5 %), almost_all\n"
        "                       (> 95 %), edge (with --objects: more than half its\n"
        "                       objects touch the edge); the csv and json rows gain\n"
        "                       them in a flags column (ids separated by spaces).\n"
        "                       Flags against the run, in the report and a summary\n"
        "                       line on standard error at the end:\n"
        "                       dark_fraction_far and objects_far (robust z =\n"
        "                       0.6745 * (x - median) / MAD over the measured\n"
        "                       pictures beyond 3.5; none with fewer than 8 or MAD\n"
        "                       0), resolution (dpi other than the run's most\n"
        "                       common). FILE goes through the same check as every\n"
        "                       output: an earlier report is replaced, any other\n"
        "                       file only with --overwrite, never a picture, an\n"
        "                       input or another output; the folder FILE_files\n"
        "                       only when an earlier report made it.\n"
        "  --fit REFERENCES     instead of measuring, fit the calibration to pictures\n"
        "                       of known area: REFERENCES is a CSV file with the\n"
        "                       header file,area_mm2, one picture (relative to the\n"
        "                       CSV's folder) and its area (with '.') per line.\n"
        "                       Prints the slope, intercept, R2 and one row per\n"
        "                       reference: file, sha256, dark pixels, known,\n"
        "                       fitted and residual area, and the resolution the\n"
        "                       file gives (dpi). Status 1 when a\n"
        "                       reference cannot be measured, 2 when the list\n"
        "                       cannot be read or no line can be fitted.\n"
        "  --write-calib FILE   with --fit: save the fitted slope and intercept to\n"
        "                       FILE in the calib.cfg format\n"
        "  -h, --help           show this text\n"
        "  -V, --version        show the version\n"
        "\n"
        "Results go to standard output in the order of the input; problems go to\n"
        "standard error, one line per picture (a very long file name shortened in\n"
        "the middle; csv and json keep it whole). Exit status: 0 all measured, 1\n"
        "some picture or marked copy failed, 2 a usage or calibration error.\n");
}

} // namespace batch
