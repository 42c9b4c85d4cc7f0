/*
 * Turns the measuring tool's command line into one BatchOptions value, or into the first reason to
 * refuse it. parseCommandLine declares every option on a QCommandLineParser, refuses repeated
 * values, then reads the options in a fixed order. The rule comes before its limit, the scale
 * (marks or a reference object) before the checks that depend on it, the taught classes before the
 * lesions, and the stain vectors last, since the main, lesion or reference rule may each be the
 * stain. Each helper writes into the same BatchOptions and returns a UsageError on its first
 * problem, which ends parsing at once. scaleSettings and withStainWeights later turn the parsed
 * options into what measuring uses, and usageText and helpText hold the fixed texts printed for
 * the user.
 */
#include "batch_options.h"

#include "calib/calibration_file.h"

#include <QFile>

#include "picture_measurement/memory_budget.h"
#include "picture_measurement/output_target.h"
#include "picture_measurement/picture_paths.h"
#include "picture_measurement/picture_scale.h"
#include "result_writer.h"

#include <QCommandLineParser>
#include <QFile>
#include <QLocale>
#include <QRegularExpression>

#include <cmath>

namespace batch {

using picture_measurement::ReferencePick;
using picture_measurement::ReferenceSettings;
using picture_measurement::ScaleKind;
using picture_measurement::ScaleSettings;
using picture_measurement::SplitSettings;
using picture_measurement::argumentBytes;
using picture_measurement::kMaxPage;
using picture_measurement::namesStandardOutput;
using picture_measurement::parseByteSize;
using picture_measurement::parsePageChoice;
using picture_measurement::printablePath;
using picture_measurement::shortenedName;
using picture_measurement::shortestNumberText;

namespace {

// The reference areas --reference-area takes, in mm2.
constexpr double kMinReferenceArea = 1e-6;
// Both bounds are inclusive: the checks refuse only values strictly below the minimum or strictly
// above the maximum. They also bound the product of the sides given to --marks and to
// --reference-shape rectangle:WxH, so every route to a reference scale ends inside the same range.
constexpr double kMaxReferenceArea = 1e9;


// More threads than this only multiplies the pictures held in memory.
constexpr int kMaxJobs = 256;

// The arguments as a POSIX shell would take them back: plain ones as they
// are, others in single quotes; the program by its file name alone.
QString shellQuoted(const QStringList& arguments)
{
    // A match needs at least one character, so an empty argument does not match and comes out as
    // '' rather than disappearing from the rebuilt line. Every character in the set is taken
    // literally by a POSIX shell outside quotes.
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_./:=,+@%-]+$"));
    QStringList quoted;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        // Index 0 is the program as it was started; section with -1 keeps the text after the last
        // slash, so "/usr/local/bin/skotula-measure" becomes "skotula-measure". A name with no
        // slash is kept whole.
        QString argument = i == 0 ? arguments[i].section(u'/', -1) : arguments[i];
        // Only arguments with a character outside the plain set are quoted, so "--limit" and "120"
        // stay bare while "my leaf.png" becomes 'my leaf.png'.
        if (!plain.match(argument).hasMatch()) {
            // A single quote cannot appear inside single quotes, so each one closes the quoting,
            // adds an escaped quote and reopens it. For example, it's becomes it'\''s here and
            // 'it'\''s' after the next line.
            argument.replace(QLatin1String("'"), QLatin1String("'\\''"));
            argument = u'\'' + argument + u'\'';
        }
        quoted << argument;
    }
    // One space between arguments; the result is stored as options.commandLine, which is set
    // before the --fit branch returns, so both modes keep it.
    return quoted.join(u' ');
}

// Exact and case-sensitive: "CSV" or "Json" are refused with the list of the three names. nullopt
// tells the caller to report an unknown format.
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

// A positive finite number with '.' as decimal point, as --min-object-area reads it.
std::optional<double> positiveArea(const QString& text)
{
    // C locale, so only '.' is a decimal point: "2.5" gives 2.5 while "2,5" is refused.
    bool isNumber = false;
    const double area = QLocale::c().toDouble(text, &isNumber);
    // !(area > 0) refuses 0 and negatives as well as NaN. The trimmed comparison refuses " 3" or
    // "3 " whatever the conversion itself accepts. Examples: "0" and "inf" give nullopt;
    // "0.000001" gives 1e-6, whose range is checked by the callers.
    if (!isNumber || !std::isfinite(area) || !(area > 0) || text.trimmed() != text)
        return std::nullopt;
    // Only the number is returned; callers that must keep the text as typed keep the QString
    // themselves.
    return area;
}

// --perspective auto|off.
std::optional<UsageError> parsePerspective(const QCommandLineParser& parser, BatchOptions& options)
{
    // Shared tail of parseMarks and parseScale, so each route to a reference scale accepts
    // --perspective. When the option is absent, options.perspective keeps the value BatchOptions
    // gives it. The match is exact: "Auto" is refused.
    if (parser.isSet(QStringLiteral("perspective"))) {
        const QString text = parser.value(QStringLiteral("perspective"));
        if (text == QLatin1String("auto"))
            options.perspective = Perspective::Auto;
        else if (text == QLatin1String("off"))
            options.perspective = Perspective::Off;
        else
            return UsageError{QStringLiteral("--perspective takes auto or off, not '%1'.").arg(text)};
    }
    // Reached both when the option is absent and when it was read successfully.
    return std::nullopt;
}

// --marks WxH and --marks-at x1,y1,...,x4,y4: the scale from four marks.
std::optional<UsageError> parseMarks(const QCommandLineParser& parser, BatchOptions& options)
{
    // Each flag is read once, because the order of the checks below depends on which of the two
    // was given.
    const bool hasMarks = parser.isSet(QStringLiteral("marks"));
    const bool hasAt = parser.isSet(QStringLiteral("marks-at"));
    // Neither option given: nothing to read. parseCommandLine calls this only when one of them is
    // set, so this return is a guard.
    if (!hasMarks && !hasAt)
        return std::nullopt;
    // The pixel centres alone give no scale: the rectangle's real sides from --marks are needed to
    // turn them into mm.
    if (!hasMarks)
        return UsageError{QStringLiteral("--marks-at goes with --marks WxH, the rectangle's sides in mm.")};
    const QString sidesText = parser.value(QStringLiteral("marks"));
    // The first group takes everything before the first 'x' or multiplication sign, the second
    // takes the rest. "150x100" gives "150" and "100"; "150" alone or "x100" does not match and is
    // refused below.
    static const QRegularExpression sides(QStringLiteral("^([^x\\x{00D7}]+)[x\\x{00D7}](.+)$"));
    const QRegularExpressionMatch match = sides.match(sidesText);
    // A failed match leaves both sides empty, so one condition below covers a bad form as well as
    // a bad number.
    const auto across = match.hasMatch() ? positiveArea(match.captured(1)) : std::nullopt;
    // Each side passes positiveArea's rules: above 0, finite, '.' as decimal point, no surrounding
    // whitespace.
    const auto down = match.hasMatch() ? positiveArea(match.captured(2)) : std::nullopt;
    // The product is checked rather than each side: 0.001x0.001 gives exactly 1e-6 and is
    // accepted, while 100000x100000 gives 1e10 and is refused.
    if (!across || !down || *across * *down < kMinReferenceArea || *across * *down > kMaxReferenceArea)
        return UsageError{QStringLiteral("--marks takes the sides in mm of the rectangle the four marks' centres "
                                         "make, as WxH (W across its top, for example 150x100), their product "
                                         "from 0.000001 to 1000000000 mm2, not '%1'.")
                              .arg(sidesText)};
    // Marks and a reference object are exclusive ways to the scale, so every reference option is
    // refused here. --strict-scale and --perspective are left out of the list because they apply
    // to marks as well.
    for (const char* other : {"reference-area", "reference", "reference-rule", "reference-limit", "reference-shape",
                              "reference-measure", "reference-min-pixels"}) {
        if (parser.isSet(QString::fromLatin1(other)))
            return UsageError{QStringLiteral("--marks and --%1 are two ways to the scale: give one.")
                                  .arg(QLatin1String(other))};
    }
    // --scale reference is allowed alongside --marks, since the marks give a reference scale;
    // --scale calibration or dpi contradicts them.
    if (parser.isSet(QStringLiteral("scale")) && parser.value(QStringLiteral("scale")) != QLatin1String("reference"))
        return UsageError{QStringLiteral("The marks give the scale: --marks cannot be combined with --scale %1.")
                              .arg(parser.value(QStringLiteral("scale")))};
    // Kept in the order typed, W across the top and H down. Unlike rectangle:WxH in parseScale,
    // the sides are not reordered, because the marks' positions tell which side is which.
    options.marksMm = std::array<double, 2>{*across, *down};
    // Rebuilt with a plain 'x', so "150×100" is kept as "150x100", while each side's digits stay
    // as typed ("150.0" stays "150.0").
    options.marksText = match.captured(1) + u'x' + match.captured(2);
    // Set even without --scale, so the later checks for --scale-run-before, --min-object-area and
    // --min-lesion-area see a reference scale.
    options.scale = ScaleKind::Reference;
    // This route returns before parseScale, which otherwise assigns strictScale, so this is where
    // --strict-scale is read for marks.
    if (parser.isSet(QStringLiteral("strict-scale")))
        options.strictScale = true;
    // Without --marks-at the marks are found in each picture among its dark objects, so only
    // --perspective is left to read.
    if (!hasAt)
        return parsePerspective(parser, options);
    const QString atText = parser.value(QStringLiteral("marks-at"));
    // Splitting on ',' only: "10,20,..." must give exactly eight parts. A stray comma gives an
    // empty part that fails to read, and seven or nine parts fail the count.
    const QStringList numbers = atText.split(u',');
    // Zero-filled, so nothing undefined is read if parsing stops part-way; the array is stored
    // only once every check below has passed.
    std::array<measure::Point2, 4> at{};
    // The count is checked first, so the loop below never indexes past the parts actually given.
    bool readable = numbers.size() == 8;
    // The loop stops at the first bad number, because readable is part of its condition.
    for (qsizetype i = 0; readable && i < 8; ++i) {
        bool isNumber = false;
        // C locale again, so "12,5" cannot appear inside one number: the comma would already have
        // split it into two parts.
        const double value = QLocale::c().toDouble(numbers[i], &isNumber);
        // Pixel positions may be 0 but not negative; surrounding whitespace is refused as in
        // positiveArea. Even indices fill x and odd ones y of mark i / 2, so the sixth number
        // (index 5) is the third mark's y.
        readable = isNumber && std::isfinite(value) && value >= 0 && numbers[i].trimmed() == numbers[i];
        (i % 2 == 0 ? at[std::size_t(i / 2)].x : at[std::size_t(i / 2)].y) = value;
    }
    // One message covers a wrong count, a bad number, a negative value and whitespace, and it
    // shows the list as typed.
    if (!readable)
        return UsageError{QStringLiteral("--marks-at takes the four marks' centres as eight numbers of 0 or more, "
                                         "x1,y1,x2,y2,x3,y3,x4,y4 in pixels (clockwise from the top-left mark, '.' "
                                         "as decimal point), not '%1'.")
                              .arg(atText)};
    // Clockwise on the screen (y down): a positive shoelace sum. The other
    // way round would take W as the rectangle's left side.
    double turning = 0;
    // Twice the signed area of the four centres. For (0,0), (10,0), (10,10), (0,10) the terms are
    // 0, 100, 100 and 0, giving 200, so the order is accepted. The reverse order gives -200 and is
    // refused.
    for (std::size_t k = 0; k < 4; ++k)
        turning += at[k].x * at[(k + 1) % 4].y - at[(k + 1) % 4].x * at[k].y;
    // !(turning > 0) also refuses a sum of exactly 0, such as four centres on one line, and NaN. A
    // false result from measure::homographyToRectangle for these corners and sides is refused with
    // the same message.
    if (!(turning > 0) || !measure::homographyToRectangle(at, *across, *down))
        return UsageError{QStringLiteral("--marks-at %1: the four centres make no quadrilateral (three on a line, "
                                         "two at one place, or not clockwise around it).")
                              .arg(atText)};
    // Stored only after every check, so a refused list leaves options.marksAt unset.
    options.marksAt = at;
    // The list is kept as typed, next to the parsed centres.
    options.marksAtText = atText;
    // The marks route ends, like the reference route, by reading --perspective.
    return parsePerspective(parser, options);
}

// --scale and the reference options, checked together.
std::optional<UsageError> parseScale(const QCommandLineParser& parser, BatchOptions& options)
{
    // A rectangle's two sides give its area: --reference-area may be left out.
    std::optional<std::array<double, 2>> rectangle;
    // parser.value gives an empty string for an option not set, so this read is harmless when
    // --reference-shape is absent; the isSet test on the next line decides.
    const QString shapeText = parser.value(QStringLiteral("reference-shape"));
    // Any shape text starting with "rectangle" takes this branch, so a bare "rectangle" is refused
    // for lacking its sides rather than passed on to the shape names below.
    if (parser.isSet(QStringLiteral("reference-shape")) && shapeText.startsWith(QLatin1String("rectangle"))) {
        // After "rectangle" the sides may follow ':', '=' or a space: "rectangle:40x25",
        // "rectangle=40x25" and "rectangle 40x25" all match.
        static const QRegularExpression sides(QStringLiteral("^rectangle[:= ]([^x\\x{00D7}]+)[x\\x{00D7}](.+)$"));
        const QRegularExpressionMatch match = sides.match(shapeText);
        const auto first = match.hasMatch() ? positiveArea(match.captured(1)) : std::nullopt;
        const auto second = match.hasMatch() ? positiveArea(match.captured(2)) : std::nullopt;
        // Same checks and bounds as --marks: both sides readable as positive numbers and their
        // product within 1e-6 to 1e9 mm2.
        if (!first || !second || *first * *second < kMinReferenceArea || *first * *second > kMaxReferenceArea)
            return UsageError{QStringLiteral("--reference-shape rectangle takes its two sides in mm as "
                                             "rectangle:WxH (for example rectangle:40x25), their product from "
                                             "0.000001 to 1000000000 mm2, not '%1'.")
                                  .arg(shapeText)};
        // The larger side first, so "rectangle:25x40" and "rectangle:40x25" both give {40, 25},
        // and a rectangle lying or standing is described the same way.
        rectangle = std::array<double, 2>{std::max(*first, *second), std::min(*first, *second)};
        // Unlike the sides array, the text keeps the typed order with a plain 'x', so "25×40" is
        // kept as "25x40".
        options.referenceSidesText = match.captured(1) + u'x' + match.captured(2);
    }
    // A rectangle's sides count as an area, so the consistency checks below accept rectangle:WxH
    // with --reference and no --reference-area.
    const bool hasArea = parser.isSet(QStringLiteral("reference-area")) || rectangle;
    const bool hasPick = parser.isSet(QStringLiteral("reference"));
    const bool hasRule = parser.isSet(QStringLiteral("reference-rule"));
    const bool hasLimit = parser.isSet(QStringLiteral("reference-limit"));
    // --scale is read before the reference checks, so a reference can be refused when it
    // contradicts an explicit calibration or dpi scale.
    if (parser.isSet(QStringLiteral("scale"))) {
        const QString value = parser.value(QStringLiteral("scale"));
        if (value == QLatin1String("calibration"))
            options.scale = ScaleKind::Calibration;
        else if (value == QLatin1String("dpi"))
            options.scale = ScaleKind::Dpi;
        else if (value == QLatin1String("reference"))
            options.scale = ScaleKind::Reference;
        else
            return UsageError{QStringLiteral("--scale takes calibration, dpi or reference, not '%1'.").arg(value)};
    }
    // Exactly one way to find the reference: by size among the objects, or by a rule of its own.
    if (hasPick && hasRule)
        return UsageError{QStringLiteral("--reference and --reference-rule are two ways to find the reference: "
                                         "give one.")};
    // A reference rule without a limit, or a limit without a rule, is refused; neither takes a
    // default here, unlike --lesion-rule.
    if (hasLimit != hasRule)
        return UsageError{QStringLiteral("--reference-rule and --reference-limit go together.")};
    // An area needs a way to find its object, and a way needs an area. So --reference largest
    // alone is refused, and so is rectangle:40x25 without --reference or --reference-rule.
    if ((hasPick || hasRule) != hasArea)
        return UsageError{QStringLiteral("--reference-area goes with --reference or --reference-rule, which find "
                                         "the reference it gives the area of.")};
    // No reference: --scale reference cannot be met, and the options that only tune a reference
    // are refused. This branch returns without reading --perspective, which is refused here
    // anyway.
    if (!hasArea) {
        if (options.scale == ScaleKind::Reference)
            return UsageError{QStringLiteral("--scale reference needs --reference-area with --reference or "
                                             "--reference-rule.")};
        for (const char* referenceOnly :
             {"reference-shape", "strict-scale", "reference-measure", "perspective", "reference-min-pixels"}) {
            if (parser.isSet(QString::fromLatin1(referenceOnly)))
                return UsageError{QStringLiteral("--%1 goes with --reference-area.").arg(QLatin1String(referenceOnly))};
        }
        // No reference given: options.scale keeps whatever --scale set, or stays unset.
        return std::nullopt;
    }
    // An unset --scale is allowed and becomes Reference just below; only an explicit calibration
    // or dpi scale is refused.
    if (options.scale && options.scale != ScaleKind::Reference)
        return UsageError{QStringLiteral("A reference gives the scale: --reference-area cannot be combined with "
                                         "--scale %1.")
                              .arg(parser.value(QStringLiteral("scale")))};
    options.scale = ScaleKind::Reference;
    // With only rectangle:WxH, the area text is the product's shortest text, so both routes pass
    // through the same reading and range checks below. For 40x25 the product is 1000.
    const QString areaText = parser.isSet(QStringLiteral("reference-area"))
                                 ? parser.value(QStringLiteral("reference-area"))
                                 : shortestNumberText((*rectangle)[0] * (*rectangle)[1]);
    // The computed product goes through positiveArea too, so an area typed and an area derived are
    // read the same way.
    const auto area = positiveArea(areaText);
    if (!area)
        return UsageError{QStringLiteral("--reference-area takes the reference's area in mm2, more than 0, with "
                                         "'.' as decimal point, not '%1'.")
                              .arg(areaText)};
    // From a speck under a microscope to a field: beyond that the areas
    // per pixel and of objects overflow or round to 0.
    if (*area < kMinReferenceArea || *area > kMaxReferenceArea)
        return UsageError{QStringLiteral("--reference-area takes an area from 0.000001 to 1000000000 mm2, not '%1'.")
                              .arg(areaText)};
    // With both a rectangle and --reference-area, the two areas must agree to within 0.001 as
    // measure::relativeDifference measures them; otherwise the user is asked to give one.
    if (rectangle && measure::relativeDifference(*area, (*rectangle)[0] * (*rectangle)[1]) > 0.001)
        return UsageError{QStringLiteral("--reference-area %1 is not the area of the rectangle %2 mm (%3 mm2): "
                                         "give one of them.")
                              .arg(areaText, options.referenceSidesText,
                                   shortestNumberText((*rectangle)[0] * (*rectangle)[1]))};
    // The area as a number for measuring; the text on the next line, either as typed or derived
    // from the sides, is kept beside it.
    options.referenceArea = *area;
    options.referenceAreaText = areaText;
    // Only --reference or --reference-rule can be set by now, because of the exclusivity and
    // pairing checks above.
    if (hasPick) {
        const QString which = parser.value(QStringLiteral("reference"));
        // Exact, case-sensitive names; "Largest" is refused.
        if (which == QLatin1String("largest"))
            options.referencePick = ReferencePick::Largest;
        else if (which == QLatin1String("smallest"))
            options.referencePick = ReferencePick::Smallest;
        else
            return UsageError{QStringLiteral("--reference takes largest or smallest, not '%1'.").arg(which)};
    } else {
        // Set before the rule is read, so scaleSettings builds the reference's own DarkTest from
        // referenceRule and referenceLimitText.
        options.referencePick = ReferencePick::Rule;
        const QString ruleText = parser.value(QStringLiteral("reference-rule"));
        // Rule names go through measure::ruleFromName as for --rule, and the refusal lists the
        // names measure::ruleNameList gives.
        const auto chosen = measure::ruleFromName(ruleText.toStdString());
        if (!chosen)
            return UsageError{QStringLiteral("Unknown rule '%1' for --reference-rule: use %2.")
                                  .arg(ruleText, QString::fromStdString(measure::ruleNameList()))};
        options.referenceRule = *chosen;
        const QString limitText = parser.value(QStringLiteral("reference-limit"));
        // Read as --limit is read for this rule: a colour index in its own range, any other rule
        // from 0 to 256.
        const auto limit = batchLimitText(limitText, *chosen);
        if (!limit) {
            // The rule's range and name come from its RuleFacts, so the message gives this rule's
            // bounds rather than 0 to 256.
            const measure::RuleFacts& facts = measure::ruleFacts(*chosen);
            return UsageError{QStringLiteral("--reference-limit takes a number from %1 to %2 for the %3 rule, not "
                                             "'%4'.")
                                  .arg(QString::fromUtf8(facts.lowest.data(), qsizetype(facts.lowest.size())),
                                       QString::fromUtf8(facts.highest.data(), qsizetype(facts.highest.size())),
                                       QString::fromUtf8(facts.name.data(), qsizetype(facts.name.size())),
                                       printablePath(shortenedName(limitText)))};
        }
        // The dotted text is stored, with ',' turned into '.', and measure::limitTestFor reads it
        // later in scaleSettings.
        options.referenceLimitText = *limit;
    }
    // A rectangle's sides were read already; they are stored with the larger first, as the shape
    // check expects.
    if (rectangle) {
        options.referenceShape = measure::ReferenceShape::Rectangle;
        options.referenceSidesMm = *rectangle;
    } else if (parser.isSet(QStringLiteral("reference-shape"))) {
        // Only names not starting with "rectangle" reach here; a name that still maps to Rectangle
        // is refused because it carries no sides.
        const auto shape = measure::referenceShapeFromName(shapeText.toStdString());
        if (!shape || *shape == measure::ReferenceShape::Rectangle)
            return UsageError{
                QStringLiteral("--reference-shape takes square, disc, rectangle:WxH or any, not '%1'.").arg(shapeText)};
        options.referenceShape = *shape;
    }
    // --reference-min-pixels is accepted only with a reference, since the branch without an area
    // refused it above.
    if (parser.isSet(QStringLiteral("reference-min-pixels"))) {
        const QString floorText = parser.value(QStringLiteral("reference-min-pixels"));
        bool isNumber = false;
        const qulonglong floor = floorText.toULongLong(&isNumber);
        // Unlike the object and lesion floors, 0 is refused: a reference must have at least one
        // pixel. The checks for '+' and for whitespace refuse "+5" and " 5" whatever the
        // conversion accepts.
        if (!isNumber || floor == 0 || floorText.startsWith(u'+') || floorText.trimmed() != floorText)
            return UsageError{QStringLiteral("--reference-min-pixels takes a whole number of 1 or more, not '%1'.")
                                  .arg(floorText)};
        options.referenceMinPixels = floor;
    }
    // Assigned outright, so without --strict-scale it is false.
    options.strictScale = parser.isSet(QStringLiteral("strict-scale"));
    // Absent: options.referenceMeasure keeps its default; present: exactly "edges" or "pixels".
    if (parser.isSet(QStringLiteral("reference-measure"))) {
        const QString text = parser.value(QStringLiteral("reference-measure"));
        if (text == QLatin1String("edges"))
            options.referenceMeasure = ReferenceMeasure::Edges;
        else if (text == QLatin1String("pixels"))
            options.referenceMeasure = ReferenceMeasure::Pixels;
        else
            return UsageError{QStringLiteral("--reference-measure takes edges or pixels, not '%1'.").arg(text)};
    }
    // The reference route ends, like the marks route, by reading --perspective.
    return parsePerspective(parser, options);
}

// A size floor in whole pixels (--min-object-pixels, --min-lesion-pixels):
// a whole number of 0 or more, written plainly.
std::optional<UsageError> parsePixelFloor(const QCommandLineParser& parser, const QCommandLineOption& option,
                                          std::optional<std::uint64_t>& floor)
{
    // An option not given leaves floor untouched, so the caller's optional stays empty and "not
    // given" is told apart from 0.
    if (!parser.isSet(option))
        return std::nullopt;
    bool isNumber = false;
    const QString text = parser.value(option);
    const qulonglong count = text.toULongLong(&isNumber);
    // 0 is accepted, so --min-object-pixels 0 is a floor given as 0, unlike
    // --reference-min-pixels. "+3" and " 3" are refused by the explicit checks. The message names
    // the option by its last name, its long form.
    if (!isNumber || text.startsWith(u'+') || text.trimmed() != text)
        return UsageError{QStringLiteral("--%1 takes a whole number of 0 or more, not '%2'.")
                              .arg(option.names().constLast(), text)};
    // Written only after the text has passed, so a refusal leaves the caller's optional empty.
    floor = count;
    return std::nullopt;
}

// A size floor in mm2 (--min-object-area, --min-lesion-area): 0 or more,
// '.' as decimal point; the text kept as typed for the objects settings file.
std::optional<UsageError> parseAreaFloor(const QCommandLineParser& parser, const QCommandLineOption& option,
                                         std::optional<double>& floor, QString& floorText)
{
    // Absent: floor and floorText stay as they were.
    if (!parser.isSet(option))
        return std::nullopt;
    bool isNumber = false;
    const QString text = parser.value(option);
    const double area = QLocale::c().toDouble(text, &isNumber);
    // Here area < 0 refuses negatives but keeps 0, unlike positiveArea, so --min-object-area 0 is
    // a floor that keeps every object.
    if (!isNumber || !std::isfinite(area) || area < 0 || text.trimmed() != text)
        return UsageError{QStringLiteral("--%1 takes an area in mm2 of 0 or more with '.' as decimal point, not '%2'.")
                              .arg(option.names().constLast(), text)};
    floor = area;
    // The text is stored as typed ("0.50" stays "0.50"), next to the number.
    floorText = text;
    return std::nullopt;
}

// --lesion-rule and --lesion-limit, read as --rule and --limit are: a
// lesion rule alone takes its default limit, as --rule does.
std::optional<UsageError> parseLesionRule(const QCommandLineParser& parser, const QCommandLineOption& rule,
                                          const QCommandLineOption& limit, BatchOptions& options)
{
    // Only called when --lesion-rule is set, so the value read here is the user's rule name.
    const auto chosen = measure::ruleFromName(parser.value(rule).toStdString());
    if (!chosen)
        return UsageError{QStringLiteral("Unknown lesion rule '%1': use %2.")
                              .arg(parser.value(rule), QString::fromStdString(measure::ruleNameList()))};
    const measure::RuleFacts& facts = measure::ruleFacts(*chosen);
    // Without --lesion-limit the rule's default limit text is used, so "--lesion-rule exg" alone
    // behaves as "--lesion-rule exg --lesion-limit" with exg's default.
    const QString givenLimit = parser.isSet(limit) ? parser.value(limit) : QString::fromUtf8(facts.defaultLimit);
    // kOtsu is matched exactly, before any number reading, so "otsu" never reaches batchLimitText.
    if (givenLimit == QLatin1String(kOtsu)) {
        if (*chosen == measure::DarkRule::Stain)
            return UsageError{QStringLiteral("--lesion-limit otsu bins the published stains only: use hdab-dab, "
                                             "hdab-h, he-h or he-e, or give the limit of a lab's own stain.")};
        // For otsu the rule is stored and the limit text is the word itself; each picture's limit
        // is chosen when it is measured.
        options.lesionRule = *chosen;
        options.lesionLimitOtsu = true;
        options.lesionLimitText = QLatin1String(kOtsu);
        return std::nullopt;
    }
    // Read as --limit is read for this rule, including ',' as a decimal point.
    const auto limitText = batchLimitText(givenLimit, *chosen);
    // Colour indices have their own ranges, so their refusal quotes the rule's bounds and default;
    // the other rules fall to the 0-to-256 message.
    if (!limitText && measure::isColourIndex(*chosen))
        return UsageError{QStringLiteral("--lesion-limit takes a number from %1 to %2 for the %3 rule such as %4, "
                                         "with '.' or ',' as decimal point, not '%5'.")
                              .arg(QString::fromUtf8(facts.lowest), QString::fromUtf8(facts.highest),
                                   QString::fromUtf8(facts.name), QString::fromUtf8(facts.defaultLimit),
                                   printablePath(shortenedName(givenLimit)))};
    if (!limitText)
        return UsageError{QStringLiteral("--lesion-limit takes a number from 0 to 256 such as 120 or 99.5, not '%1'.")
                              .arg(printablePath(shortenedName(givenLimit)))};
    // Set only after the limit is accepted, so a refusal leaves the lesion options as parseLesions
    // found them.
    options.lesionRule = *chosen;
    options.lesionLimitText = *limitText;
    return std::nullopt;
}

// The lesion rule and its limit (or taught classes' symptoms); the
// lesions' floor and file.
// --split-touching and its values: a solidity in (0, 1], a depth in pixels
// above 0; the log a file of its own. Not with the exports or --lesions,
// whose numbers are written as the objects are found.
std::optional<UsageError> parseSplitting(const QCommandLineParser& parser, const QCommandLineOption& objects,
                                         const QCommandLineOption& splitTouching,
                                         const QCommandLineOption& splitSolidity,
                                         const QCommandLineOption& splitDepth, const QCommandLineOption& splitLog,
                                         BatchOptions& options)
{
    // Without --split-touching, its three tuning options have nothing to tune and are refused by
    // name.
    if (!parser.isSet(splitTouching)) {
        for (const QCommandLineOption* option : {&splitSolidity, &splitDepth, &splitLog})
            if (parser.isSet(*option))
                return UsageError{
                    QStringLiteral("--%1 goes with --split-touching.").arg(option->names().constLast())};
        return std::nullopt;
    }
    // Splitting works on the objects, so --objects must be given.
    if (!parser.isSet(objects))
        return UsageError{QStringLiteral("--split-touching splits the objects: it goes with --objects.")};
    // Starts from SplitSettings' defaults; only options given below replace them.
    SplitSettings split;
    // Shared reader for both values: a finite number above 0, C locale, and for the solidity also
    // at most 1. So 1 is accepted, while 0 and 1.5 are refused for the solidity.
    auto number = [&](const QCommandLineOption& option, double& value, bool isSolidity) -> std::optional<UsageError> {
        if (!parser.isSet(option))
            return std::nullopt;
        const QString text = parser.value(option);
        bool isNumber = false;
        const double read = QLocale::c().toDouble(text, &isNumber);
        if (!isNumber || !std::isfinite(read) || !(read > 0) || (isSolidity && read > 1))
            return UsageError{isSolidity ? QStringLiteral("--split-solidity takes a number above 0 and at most 1, not "
                                                          "'%1'.")
                                               .arg(text)
                                         : QStringLiteral("--split-depth takes a number of pixels above 0, not '%1'.")
                                               .arg(text)};
        // Written only after the checks, so a refused value leaves the default in place.
        value = read;
        return std::nullopt;
    };
    // Solidity is read first; the first refusal is returned and the depth is not read.
    if (auto refused = number(splitSolidity, split.solidity, true))
        return refused;
    if (auto refused = number(splitDepth, split.depthPx, false))
        return refused;
    // Stored only after both values pass, so options.split is set exactly when --split-touching
    // was given and accepted.
    options.split = split;
    if (parser.isSet(splitLog)) {
        const QString value = parser.value(splitLog);
        // An empty name is refused before the standard-output test.
        if (value.isEmpty())
            return UsageError{QStringLiteral("--split-log needs a file name.")};
        // The log is a file of its own: a name that namesStandardOutput takes as standard output
        // would mix the log with the rows.
        if (namesStandardOutput(value))
            return UsageError{QStringLiteral("--split-log writes a file of its own: name one, not '%1'.").arg(value)};
        options.splitLogFile = value;
    }
    return std::nullopt;
}

// Relies on parseClasses having run first: byClasses reads options.samples and
// options.classesFile, which parseCommandLine fills before calling this.
std::optional<UsageError> parseLesions(const QCommandLineParser& parser, const QCommandLineOption& rule,
                                       const QCommandLineOption& limit, const QCommandLineOption& minPixels,
                                       const QCommandLineOption& minArea, const QCommandLineOption& file,
                                       BatchOptions& options)
{
    // Taught classes find the lesions: their symptom classes.
    const bool byClasses = !options.samples.empty() || options.classesFile.has_value();
    // With taught classes the symptom classes are the lesions, so a lesion rule or limit would
    // give a second answer.
    if (byClasses && (parser.isSet(rule) || parser.isSet(limit)))
        return UsageError{QStringLiteral("--lesion-rule and --lesion-limit cannot be combined with --classes or "
                                         "--sample: the symptom classes are the lesions.")};
    // The lesion limit, floors and file need lesions to describe: either --lesion-rule or taught
    // classes. Each is named in the refusal by its long name.
    for (const QCommandLineOption* option : {&limit, &minPixels, &minArea, &file}) {
        if (parser.isSet(*option) && !parser.isSet(rule) && !byClasses)
            return UsageError{QStringLiteral("--%1 goes with --lesion-rule.").arg(option->names().constLast())};
    }
    // No lesions asked for: the lesion fields keep their defaults.
    if (!parser.isSet(rule) && !byClasses)
        return std::nullopt;
    if (byClasses) {
        // The limit follows from the model (settleClasses).
        options.lesionRule = measure::DarkRule::Class;
        // "0" holds the place of the limit text until the model is read.
        options.lesionLimitText = QStringLiteral("0");
    } else if (std::optional<UsageError> refused = parseLesionRule(parser, rule, limit, options)) {
        return refused;
    }
    // --suggest-limit measures nothing, so lesions of any kind, rule or classes, are refused with
    // it.
    if (options.suggestLimit)
        return UsageError{QStringLiteral("--suggest-limit measures nothing, so it finds no lesions.")};
    // options.scale is settled by now, because the marks or reference were parsed earlier in
    // parseCommandLine, and a reference's scale is known only per picture.
    if (parser.isSet(minArea) && options.scale == ScaleKind::Reference)
        return UsageError{QStringLiteral("--min-lesion-area cannot go with a reference: its scale is known only once "
                                         "the picture is read, after its lesions are kept; use --min-lesion-pixels.")};
    // Pixel floor first; both floors may be given, each with its own option name in any refusal.
    if (std::optional<UsageError> refused = parsePixelFloor(parser, minPixels, options.minLesionPixels))
        return refused;
    if (std::optional<UsageError> refused =
            parseAreaFloor(parser, minArea, options.minLesionArea, options.minLesionAreaText))
        return refused;
    // The lesions csv needs a real file name: neither empty nor a name for standard output, where
    // the rows go.
    if (parser.isSet(file)) {
        const QString name = parser.value(file);
        if (name.isEmpty())
            return UsageError{QStringLiteral("--lesions needs a file name.")};
        if (namesStandardOutput(name))
            return UsageError{QStringLiteral("--lesions writes a file of its own: name one, not '%1'.").arg(name)};
        options.lesionsFile = name;
    }
    return std::nullopt;
}

// --stain-vectors FILE, read whole (a few lines), and the rules that use it.
std::optional<UsageError> parseStainVectors(const QCommandLineParser& parser, const QCommandLineOption& option,
                                            BatchOptions& options)
{
    // Called last in parseCommandLine, after the main, lesion and reference rules are all read, so
    // each place where stain may be chosen is seen. The reference rule counts only when the
    // reference is found by a rule.
    const bool stainRule = options.rule == measure::DarkRule::Stain
                           || options.lesionRule == measure::DarkRule::Stain
                           || (options.referencePick == ReferencePick::Rule
                               && options.referenceRule == measure::DarkRule::Stain);
    // The stain rule has no vectors of its own, so it requires the file; any other rule needs no
    // file.
    if (!parser.isSet(option)) {
        if (stainRule)
            return UsageError{QStringLiteral("The rule stain measures a lab's own stain: give its vectors with "
                                             "--stain-vectors FILE.")};
        return std::nullopt;
    }
    const QString name = parser.value(option);
    // A file given without any rule that is stain is refused rather than read and ignored.
    if (!stainRule)
        return UsageError{QStringLiteral("--stain-vectors goes with the rule stain (--rule, --lesion-rule or "
                                         "--reference-rule stain).")};
    if (name.isEmpty())
        return UsageError{QStringLiteral("--stain-vectors needs a file name.")};
    QFile file(name);
    // The file is read whole, up to this limit of 65536 bytes; vectors need only a few lines.
    constexpr qint64 kLargest = 64 * 1024;
    // The refusal shows the name in its printable, shortened form, with Qt's reason for the
    // failure.
    if (!file.open(QIODevice::ReadOnly))
        return UsageError{QStringLiteral("Cannot read the stain vectors '%1': %2.")
                              .arg(printablePath(shortenedName(name)), file.errorString())};
    // Asking for one byte more than the limit tells a file of exactly 64 KiB, which is accepted,
    // from a longer one, which is refused, without reading the rest.
    const QByteArray text = file.read(kLargest + 1);
    if (text.size() > kLargest)
        return UsageError{QStringLiteral("The stain vectors '%1' are longer than a stain file can be (64 KiB).")
                              .arg(printablePath(shortenedName(name)))};
    // Filled by measure::readStainVectors when it refuses the text, and shown to the user after
    // the file name.
    std::string reason;
    auto matrix = measure::readStainVectors(std::string_view(text.constData(), std::size_t(text.size())), reason);
    if (!matrix)
        return UsageError{QStringLiteral("The stain vectors '%1' are refused: %2.")
                              .arg(printablePath(shortenedName(name)), QString::fromStdString(reason))};
    // Moved in only after reading succeeds, with the name kept beside it.
    options.stainVectors = std::move(*matrix);
    options.stainVectorsFile = name;
    return std::nullopt;
}

// --sample, --classes and --save-classes: checked against the rules they
// replace; the model itself is read later (settleClasses).
std::optional<UsageError> parseClasses(const QCommandLineParser& parser, const QCommandLineOption& sample,
                                       const QCommandLineOption& classes, const QCommandLineOption& save,
                                       BatchOptions& options)
{
    // Every --sample is read in the order given, since a class may be taught by several.
    // sampleSourceFrom gives either a source or the reason it was refused, and the first reason
    // ends parsing.
    for (const QString& text : parser.values(sample)) {
        auto source = sampleSourceFrom(text);
        if (const QString* reason = std::get_if<QString>(&source))
            return UsageError{*reason};
        // The variant held no reason, so it holds a SampleSource, moved into the list.
        options.samples.push_back(std::get<SampleSource>(std::move(source)));
    }
    if (parser.isSet(classes)) {
        // A named model file is required; an empty name is refused before the conflict check.
        if (parser.value(classes).isEmpty())
            return UsageError{QStringLiteral("--classes needs a file name.")};
        // A saved model and samples taught in the run are two answers to the same question, so
        // they cannot be combined.
        if (!options.samples.empty())
            return UsageError{QStringLiteral("--classes and --sample cannot be combined: measure with a saved "
                                             "model or teach one.")};
        options.classesFile = parser.value(classes);
    }
    if (parser.isSet(save)) {
        // Saving needs a model taught in this run, so --save-classes without --sample is refused.
        if (options.samples.empty())
            return UsageError{QStringLiteral("--save-classes goes with --sample.")};
        if (parser.value(save).isEmpty())
            return UsageError{QStringLiteral("--save-classes needs a file name.")};
        options.saveClasses = parser.value(save);
    }
    return std::nullopt;
}

} // namespace

// Works on a copy of the test and returns it. Only a stain test, with vectors loaded, gets the
// first stain's weights (weights[0]); any other rule's test comes back unchanged.
measure::DarkTest withStainWeights(measure::DarkTest test, const BatchOptions& options)
{
    if (test.rule == measure::DarkRule::Stain && options.stainVectors)
        test.stain = options.stainVectors->weights[0];
    return test;
}

// Builds what measuring uses for the scale from the parsed options; it reads options only and does
// not validate them again.
ScaleSettings scaleSettings(const BatchOptions& options)
{
    ScaleSettings settings;
    // Without --scale and without a reference or marks, the scale is the calibration.
    settings.kind = options.scale.value_or(ScaleKind::Calibration);
    settings.strict = options.strictScale;
    // A reference object given by its area takes this branch; marks, which store marksMm instead
    // of referenceArea, take the next.
    if (settings.kind == ScaleKind::Reference && options.referenceArea) {
        ReferenceSettings reference;
        reference.areaMm2 = *options.referenceArea;
        reference.pick = options.referencePick;
        // For a reference found by a rule, its own test is built from its rule and limit text,
        // with the stain weights added when that rule is stain. If measure::limitTestFor gives
        // nothing, a default DarkTest is used.
        if (reference.pick == ReferencePick::Rule)
            reference.test = withStainWeights(
                measure::limitTestFor(options.referenceRule, options.referenceLimitText.toStdString())
                    .value_or(measure::DarkTest{}),
                options);
        reference.shape = options.referenceShape;
        reference.sidesMm = options.referenceSidesMm;
        reference.connectivity = options.connectivity;
        // The objects' pixel floor also decides which objects can be the reference; with no floor
        // given it is 0.
        reference.minPixels = options.minObjectPixels.value_or(0);
        reference.referenceMinPixels = options.referenceMinPixels;
        // Edges is the fitted-outline measure; any other value of referenceMeasure gives the pixel
        // count.
        reference.edges = options.referenceMeasure == ReferenceMeasure::Edges;
        // Perspective correction is on only for Auto; an Off value, or any other, leaves it off.
        reference.perspective = options.perspective == Perspective::Auto;
        settings.reference = reference;
    } else if (settings.kind == ScaleKind::Reference && options.marksMm) {
        ReferenceSettings marks;
        marks.marks = true;
        marks.marksAt = options.marksAt;
        marks.connectivity = options.connectivity;
        marks.minPixels = options.minObjectPixels.value_or(0);
        marks.marksMm = *options.marksMm;
        // The marks' rectangle area, W times H: 150x100 gives 15000 mm2, the same area a reference
        // object of that size would give.
        marks.areaMm2 = (*options.marksMm)[0] * (*options.marksMm)[1];
        marks.perspective = options.perspective == Perspective::Auto;
        settings.reference = marks;
    }
    return settings;
}

// Colour indices (such as ngrdi, gli, exg, hue) are checked by measure::colourIndexTest in their
// own range and may be negative. Every other rule goes to the plain-number overload.
std::optional<QString> batchLimitText(const QString& text, measure::DarkRule rule)
{
    if (!measure::isColourIndex(rule))
        return batchLimitText(text);
    const QByteArray utf8 = text.toUtf8();
    // The UTF-8 bytes of the text are tested, so the accepted form is whatever
    // measure::colourIndexTest accepts.
    if (!measure::colourIndexTest(rule, std::string_view(utf8.constData(), std::size_t(utf8.size()))))
        return std::nullopt;
    QString dotted = text;
    // A decimal comma becomes a point in the stored text: "-0,05" is stored as "-0.05".
    dotted.replace(u',', u'.');
    return dotted;
}

std::optional<QString> batchLimitText(const QString& text)
{
    // Digits with an optional fraction, or a fraction alone, with '.' or ',' as the point. "120",
    // "99.5" and ",5" match; "-1", "1e2", "+5" and " 120" do not.
    static const QRegularExpression plainNumber(QStringLiteral(R"(^([0-9]+([.,][0-9]*)?|[.,][0-9]+)$)"));
    if (!plainNumber.match(text).hasMatch())
        return std::nullopt;
    QString dotted = text;
    // Commas become points before reading, so ",5" is read as 0.5.
    dotted.replace(u',', u'.');
    bool isNumber = false;
    const double value = dotted.toDouble(&isNumber);
    // Both ends inclusive: "0" and "256" are accepted, "256.5" is refused.
    if (!isNumber || value < 0 || value > 256)
        return std::nullopt;
    // The dotted text is returned rather than the number, so the limit is kept as written.
    return dotted;
}

ParsedCommandLine parseCommandLine(const QStringList& arguments)
{
    // A local parser: all the options and their values live only for this call, and everything
    // kept is copied into BatchOptions.
    QCommandLineParser parser;
    // Compacted short options, as users expect: "-rj2" is -r -j 2. A mistyped
    // "-limit" is still refused, as there is no -l.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsCompactedShortOptions);
    // Descriptions are left empty because helpText holds the help. --help is a plain option rather
    // than addHelpOption, so parse() does not print and exit, and the caller receives
    // HelpRequested. Version is -V, not -v.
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
    const QCommandLineOption scale(QStringLiteral("scale"), QString(), QStringLiteral("SCALE"));
    const QCommandLineOption referenceArea(QStringLiteral("reference-area"), QString(), QStringLiteral("MM2"));
    const QCommandLineOption reference(QStringLiteral("reference"), QString(), QStringLiteral("WHICH"));
    const QCommandLineOption referenceRule(QStringLiteral("reference-rule"), QString(), QStringLiteral("RULE"));
    const QCommandLineOption referenceLimit(QStringLiteral("reference-limit"), QString(), QStringLiteral("T"));
    const QCommandLineOption referenceShape(QStringLiteral("reference-shape"), QString(), QStringLiteral("SHAPE"));
    const QCommandLineOption strictScale(QStringLiteral("strict-scale"), QString());
    const QCommandLineOption referenceMeasure(QStringLiteral("reference-measure"), QString(), QStringLiteral("HOW"));
    const QCommandLineOption perspective(QStringLiteral("perspective"), QString(), QStringLiteral("HOW"));
    const QCommandLineOption referenceMinPixels(QStringLiteral("reference-min-pixels"), QString(), QStringLiteral("N"));
    const QCommandLineOption marks(QStringLiteral("marks"), QString(), QStringLiteral("WxH"));
    const QCommandLineOption marksAt(QStringLiteral("marks-at"), QString(), QStringLiteral("LIST"));
    const QCommandLineOption scaleRunBefore(QStringLiteral("scale-run-before"), QString(), QStringLiteral("LIST"));
    const QCommandLineOption lesionRule(QStringLiteral("lesion-rule"), QString(), QStringLiteral("RULE"));
    const QCommandLineOption lesionLimit(QStringLiteral("lesion-limit"), QString(), QStringLiteral("T"));
    const QCommandLineOption minLesionPixels(QStringLiteral("min-lesion-pixels"), QString(), QStringLiteral("N"));
    const QCommandLineOption minLesionArea(QStringLiteral("min-lesion-area"), QString(), QStringLiteral("MM2"));
    const QCommandLineOption lesions(QStringLiteral("lesions"), QString(), QStringLiteral("FILE"));
    const QCommandLineOption stainVectors(QStringLiteral("stain-vectors"), QString(), QStringLiteral("FILE"));
    const QCommandLineOption sample(QStringLiteral("sample"), QString(), QStringLiteral("KIND:NAME=FILE"));
    const QCommandLineOption classes(QStringLiteral("classes"), QString(), QStringLiteral("FILE"));
    const QCommandLineOption saveClasses(QStringLiteral("save-classes"), QString(), QStringLiteral("FILE"));
    const QCommandLineOption above(QStringLiteral("above"), QString());
    const QCommandLineOption lesionAbove(QStringLiteral("lesion-above"), QString());
    const QCommandLineOption pages(QStringLiteral("pages"), QString(), QStringLiteral("PAGES"));
    const QCommandLineOption labelsOption(QStringLiteral("labels"), QString(), QStringLiteral("FILE"));
    const QCommandLineOption geojsonOption(QStringLiteral("geojson"), QString(), QStringLiteral("FILE"));
    const QCommandLineOption roisOption(QStringLiteral("imagej-rois"), QString(), QStringLiteral("FILE"));
    const QCommandLineOption splitTouching(QStringLiteral("split-touching"), QString());
    const QCommandLineOption splitSolidity(QStringLiteral("split-solidity"), QString(), QStringLiteral("S"));
    const QCommandLineOption splitDepth(QStringLiteral("split-depth"), QString(), QStringLiteral("D"));
    const QCommandLineOption splitLog(QStringLiteral("split-log"), QString(), QStringLiteral("FILE"));
    // Every option must be added before parse(); any option not added makes parse() fail with an
    // unknown-option error.
    parser.addOptions({help, version, limit, slope, intercept, calib, format, marked, jobs, recursive, memoryBudget,
                       fit, writeCalib, rule, region, suggestLimit, objects, connectivity, minPixels, minArea,
                       reportOption});
    parser.addOptions(
        {scale, referenceArea, reference, referenceRule, referenceLimit, referenceShape, strictScale, scaleRunBefore});
    parser.addOptions({referenceMeasure, perspective, referenceMinPixels});
    parser.addOptions({marks, marksAt});
    parser.addOption(overwrite);
    parser.addOptions({lesionRule, lesionLimit, minLesionPixels, minLesionArea, lesions});
    parser.addOption(stainVectors);
    parser.addOptions({sample, classes, saveClasses});
    parser.addOptions({above, lesionAbove});
    parser.addOption(pages);
    parser.addOptions({labelsOption, geojsonOption, roisOption});
    parser.addOptions({splitTouching, splitSolidity, splitDepth, splitLog});

    // parse() refuses unknown options and options missing their values; Qt's own text becomes the
    // usage error.
    if (!parser.parse(arguments))
        return UsageError{parser.errorText()};
    // Help is answered before the repeat check and every later check, so a line with --help gets
    // help even when its other options would be refused, as long as it parses.
    if (parser.isSet(help))
        return HelpRequested{};
    // Each option takes one value: a second one would silently replace the
    // first (a floor typed twice, an edited command line).
    for (const QCommandLineOption* single :
         {&limit, &slope, &intercept, &calib, &format, &marked, &jobs, &memoryBudget, &fit, &writeCalib, &rule,
          &region, &objects, &connectivity, &minPixels, &minArea, &reportOption, &scale, &referenceArea, &reference,
          &referenceRule, &referenceLimit, &referenceShape, &scaleRunBefore, &referenceMinPixels, &lesionRule,
          &lesionLimit, &minLesionPixels, &minLesionArea, &lesions, &pages, &labelsOption, &geojsonOption,
          &roisOption, &splitSolidity, &splitDepth, &splitLog}) {
        // For example "--limit 100 --limit 120" is refused as "--limit is given 2 times ('100',
        // '120')". --sample is not in the list, since several are meant to add up.
        const QStringList given = parser.values(*single);
        if (given.size() > 1)
            return UsageError{QStringLiteral("--%1 is given %2 times ('%3'): give it once.")
                                  .arg(single->names().constLast())
                                  .arg(given.size())
                                  .arg(given.join(QLatin1String("', '")))};
    }
    // Checked after the repeat check, so a repeated option is refused even when --version is
    // given.
    if (parser.isSet(version))
        return VersionRequested{};

    // Options start at their defaults; each block below overwrites only what its option gives.
    BatchOptions options;
    // The rule first: the limit's range and reading depend on it.
    if (parser.isSet(rule)) {
        // The rule is read before any limit, because the limit's reading and range depend on it.
        const auto chosen = measure::ruleFromName(parser.value(rule).toStdString());
        if (!chosen)
            return UsageError{QStringLiteral("Unknown rule '%1': use %2.")
                                  .arg(parser.value(rule), QString::fromStdString(measure::ruleNameList()))};
        options.rule = *chosen;
    }
    // Without --rule, options.rule keeps its default and its facts give the default limit; a limit
    // given below replaces that text.
    const measure::RuleFacts& facts = measure::ruleFacts(options.rule);
    options.limitText = QString::fromUtf8(facts.defaultLimit);
    // "otsu" is matched before any number reading, so it is never refused as a bad number.
    if (parser.isSet(limit) && parser.value(limit) == QLatin1String(kOtsu)) {
        // Each picture's own limit, chosen before it is measured.
        if (options.rule == measure::DarkRule::Stain)
            return UsageError{QStringLiteral("--limit otsu bins the published stains only: use hdab-dab, hdab-h, "
                                             "he-h or he-e, or give the limit of a lab's own stain.")};
        // The flag carries the choice; the limit text holds the word so rows and settings can show
        // it.
        options.limitOtsu = true;
        options.limitText = QLatin1String(kOtsu);
    } else if (parser.isSet(limit)) {
        // Through the rule-aware reader: colour indices in their own range, other rules from 0 to
        // 256.
        const auto limitText = batchLimitText(parser.value(limit), options.rule);
        // For colour indices the message's second example depends on the rule: -20 for exg, 52.5
        // for hue, -0.05 for the rest.
        if (!limitText && measure::isColourIndex(options.rule))
            return UsageError{QStringLiteral("--limit takes a number from %1 to %2 for the %3 rule such as %4 or "
                                             "%5, with '.' or ',' as decimal point, not '%6'.")
                                  .arg(QString::fromUtf8(facts.lowest), QString::fromUtf8(facts.highest),
                                       QString::fromUtf8(facts.name), QString::fromUtf8(facts.defaultLimit),
                                       options.rule == measure::DarkRule::Exg   ? QStringLiteral("-20")
                                       : options.rule == measure::DarkRule::Hue ? QStringLiteral("52.5")
                                                                                : QStringLiteral("-0.05"),
                                       printablePath(shortenedName(parser.value(limit))))};
        if (!limitText)
            return UsageError{QStringLiteral("--limit takes a number from 0 to 256 such as 120 or 99.5, not '%1'.")
                                  .arg(printablePath(shortenedName(parser.value(limit))))};
        // Stored as the dotted text, so "99,5" becomes "99.5".
        options.limitText = *limitText;
    }

    // Slope and intercept are a pair: one without the other is refused.
    if (parser.isSet(slope) != parser.isSet(intercept))
        return UsageError{QStringLiteral("--slope and --intercept go together.")};
    // The two texts are kept as typed; they are read as numbers elsewhere, once the calibration is
    // settled.
    if (parser.isSet(slope)) {
        // A calibration file would give a second slope and intercept.
        if (parser.isSet(calib))
            return UsageError{QStringLiteral("--calib cannot be combined with --slope and --intercept.")};
        options.slopeText = parser.value(slope);
        options.interceptText = parser.value(intercept);
    }
    if (parser.isSet(calib)) {
        // An empty name is refused rather than read as a file.
        if (parser.value(calib).isEmpty())
            return UsageError{QStringLiteral("--calib needs a file name.")};
        options.calibrationFile = parser.value(calib);
    }

    if (parser.isSet(format)) {
        // The format name is exact and case-sensitive; without --format, options.format keeps its
        // default.
        const auto chosen = formatNamed(parser.value(format));
        if (!chosen)
            return UsageError{QStringLiteral("Unknown format '%1': use table, csv or json.").arg(parser.value(format))};
        options.format = *chosen;
    }

    if (parser.isSet(marked)) {
        // An empty folder name is refused; the folder itself is checked elsewhere.
        if (parser.value(marked).isEmpty())
            return UsageError{QStringLiteral("--marked needs a folder name.")};
        options.markedDirectory = parser.value(marked);
    }
    // --overwrite needs at least one output it could replace; alone, or with only the rows on
    // standard output, it is refused.
    if (parser.isSet(overwrite) && !parser.isSet(marked) && !parser.isSet(objects) && !parser.isSet(writeCalib)
        && !parser.isSet(labelsOption) && !parser.isSet(geojsonOption) && !parser.isSet(roisOption)
        && !parser.isSet(reportOption) && !parser.isSet(lesions) && !parser.isSet(QStringLiteral("save-classes")))
        return UsageError{QStringLiteral(
            "--overwrite goes with --marked, --objects, --lesions, --labels, --geojson, --imagej-rois, --write-calib, "
            "--report or --save-classes.")};
    // Stored as a plain flag once accepted; false when absent.
    options.overwrite = parser.isSet(overwrite);

    if (parser.isSet(jobs)) {
        bool isNumber = false;
        // toInt reads the whole value, so "4x" is refused by isNumber, and 0 or 300 by the range.
        const int count = parser.value(jobs).toInt(&isNumber);
        if (!isNumber || count < 1 || count > kMaxJobs)
            return UsageError{QStringLiteral("--jobs takes a whole number from 1 to %1, not '%2'.")
                                  .arg(kMaxJobs)
                                  .arg(parser.value(jobs))};
        options.jobs = count;
    }

    if (parser.isSet(memoryBudget)) {
        // parseByteSize gets the text as a standard string; a size it cannot read is refused with
        // examples of the accepted form.
        const auto bytes = parseByteSize(parser.value(memoryBudget).toStdString());
        if (!bytes)
            return UsageError{QStringLiteral("--memory-budget takes a size such as 512M or 2G, not '%1'.")
                                  .arg(parser.value(memoryBudget))};
        options.memoryBudget = *bytes;
    }

    if (parser.isSet(region)) {
        // measure::parseRegion takes the LEFT,TOP,WIDTH,HEIGHT text; whether the region fits a
        // picture is checked per picture.
        const auto chosen = measure::parseRegion(parser.value(region).toStdString());
        if (!chosen)
            return UsageError{QStringLiteral("--region takes LEFT,TOP,WIDTH,HEIGHT in whole pixels (width and "
                                             "height at least 1), not '%1'.")
                                  .arg(parser.value(region))};
        options.region = *chosen;
    }
    if (parser.isSet(pages)) {
        // Assigned first and then tested, since parsePageChoice returns an optional that is empty
        // for an unreadable choice.
        options.pages = parsePageChoice(parser.value(pages));
        if (!options.pages)
            return UsageError{QStringLiteral("--pages takes all, a page N or pages N-M (from 1 to %1, N not above "
                                             "M), not '%2'.")
                                  .arg(kMaxPage)
                                  .arg(parser.value(pages))};
    }
    // Stored before the checks that refuse outputs --suggest-limit cannot produce.
    options.suggestLimit = parser.isSet(suggestLimit);
    if (options.suggestLimit && parser.isSet(marked))
        return UsageError{QStringLiteral("--suggest-limit measures nothing, so it writes no --marked pictures.")};
    // Stain is refused with --suggest-limit because the suggestion bins only the published stains.
    if (options.suggestLimit && options.rule == measure::DarkRule::Stain)
        return UsageError{QStringLiteral("--suggest-limit bins the published stains only: use hdab-dab, hdab-h, he-h "
                                         "or he-e, or choose the limit of a lab's own stain by eye.")};
    // --objects takes the rows' place on standard output when its name means standard output; an
    // empty name is refused.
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
    // --suggest-limit measures nothing, so there are no objects to write.
    if (options.suggestLimit && parser.isSet(objects))
        return UsageError{QStringLiteral("--suggest-limit measures nothing, so it writes no --objects file.")};
    // The floor and connectivity also pick the reference among the objects.
    const bool referenceAmongObjects = parser.isSet(reference) || (parser.isSet(marks) && !parser.isSet(marksAt));
    // Each object option without --objects and without such a reference is refused by its long
    // name.
    for (const QCommandLineOption* objectOption : {&connectivity, &minPixels, &minArea}) {
        if (parser.isSet(*objectOption) && !parser.isSet(objects) && !referenceAmongObjects)
            return UsageError{QStringLiteral("--%1 goes with --objects.").arg(objectOption->names().constLast())};
    }
    // Exactly one of the two routes runs: with marks, parseMarks refuses the reference options
    // itself and parseScale never runs; without marks, parseScale reads --scale and any reference.
    if (parser.isSet(marks) || parser.isSet(marksAt)) {
        if (std::optional<UsageError> refused = parseMarks(parser, options))
            return *refused;
    } else if (std::optional<UsageError> refused = parseScale(parser, options)) {
        return *refused;
    }
    // Only a reference scale, from an object or from marks, accepts values from earlier runs.
    if (parser.isSet(scaleRunBefore)) {
        if (options.scale != ScaleKind::Reference)
            return UsageError{QStringLiteral("--scale-run-before goes with --reference-area.")};
        // Empty parts are skipped, so "0.01,,0.02" gives two values. Each must be a finite number
        // above 0 in the C locale.
        for (const QString& text : parser.value(scaleRunBefore).split(u',', Qt::SkipEmptyParts)) {
            bool isNumber = false;
            const double value = QLocale::c().toDouble(text, &isNumber);
            if (!isNumber || !std::isfinite(value) || !(value > 0))
                return UsageError{QStringLiteral("--scale-run-before takes mm2 per pixel values joined by ',', not "
                                                 "'%1'.")
                                      .arg(text)};
            // Values are kept in the order given.
            options.scaleRunBefore.push_back(value);
        }
    }
    // An explicit calibration scale passes this block; dpi and reference scales each bring their
    // own limits.
    if (options.scale && options.scale != ScaleKind::Calibration) {
        // An area floor decides, during labelling, which objects are kept, the reference among
        // them, before a reference scale exists; a pixel floor is suggested instead.
        if (parser.isSet(minArea) && options.scale == ScaleKind::Reference)
            return UsageError{QStringLiteral("--min-object-area cannot go with a reference: its scale is known only "
                                             "once the picture is read, and the floor decides which objects (the "
                                             "reference among them) are kept as they are found; use "
                                             "--min-object-pixels.")};
        // With a dpi or reference scale, --suggest-limit is refused because it measures no areas.
        if (parser.isSet(suggestLimit))
            return UsageError{QStringLiteral("--suggest-limit measures nothing, so it takes no scale.")};
    }
    if (parser.isSet(connectivity)) {
        // Only "4" changes the connectivity; "8" keeps options.connectivity at its default, and
        // anything else is refused.
        const QString value = parser.value(connectivity);
        if (value == QLatin1String("4"))
            options.connectivity = measure::Connectivity::Four;
        else if (value != QLatin1String("8"))
            return UsageError{QStringLiteral("--connectivity takes 4 or 8, not '%1'.").arg(value)};
    }
    // The object floors are read after the scale, so the area floor's refusal with a reference has
    // already been given.
    if (std::optional<UsageError> refused = parsePixelFloor(parser, minPixels, options.minObjectPixels))
        return *refused;
    if (std::optional<UsageError> refused =
            parseAreaFloor(parser, minArea, options.minObjectArea, options.minObjectAreaText))
        return *refused;

    // Classes must be read before the lesions, because parseLesions decides by options.samples and
    // options.classesFile.
    if (std::optional<UsageError> refused = parseClasses(parser, sample, classes, saveClasses, options))
        return *refused;
    // Taught classes decide what is leaf and what is lesion, so the options that choose by rule
    // and limit are refused with them, each by its long name.
    if (!options.samples.empty() || options.classesFile) {
        for (const QCommandLineOption* ruleOption : {&rule, &limit, &suggestLimit, &above, &lesionAbove}) {
            if (parser.isSet(*ruleOption))
                return UsageError{QStringLiteral("--%1 cannot be combined with --classes or --sample: the taught "
                                                 "classes decide which pixels are leaf and lesion.")
                                      .arg(ruleOption->names().constLast())};
        }
    }
    // Lesions after the scale and the classes: both decide what the lesion options may combine
    // with.
    if (std::optional<UsageError> refused = parseLesions(parser, lesionRule, lesionLimit, minLesionPixels,
                                                         minLesionArea, lesions, options))
        return *refused;
    // Read after the classes check, which already refused --above with classes.
    options.above = parser.isSet(above);
    // --lesion-above tunes a lesion rule; with classes it was refused above, and without
    // --lesion-rule there is no rule to turn around.
    if (parser.isSet(lesionAbove) && !parser.isSet(lesionRule))
        return UsageError{QStringLiteral("--lesion-above goes with --lesion-rule.")};
    options.lesionAbove = parser.isSet(lesionAbove);
    // --suggest-limit prints a limit; choosing the pixels above the limit, or an Otsu limit per
    // picture, would contradict it.
    if (options.suggestLimit && (options.above || options.limitOtsu))
        return UsageError{QStringLiteral("--suggest-limit measures nothing: it goes without --above and --limit otsu.")};

    if (parser.isSet(reportOption)) {
        // The report needs a file name, and it reports measurements that --suggest-limit does not
        // make.
        if (parser.value(reportOption).isEmpty())
            return UsageError{QStringLiteral("--report needs a file name.")};
        if (options.suggestLimit)
            return UsageError{QStringLiteral("--suggest-limit measures nothing, so it writes no --report.")};
        options.reportFile = parser.value(reportOption);
    }
    // The three exports share one set of checks: a file name, --objects to export, and a file of
    // their own rather than standard output. Each accepted name is written into its own field of
    // options.
    for (const auto& [option, file] : {std::pair{&labelsOption, &options.labelsFile},
                                       std::pair{&geojsonOption, &options.geojsonFile},
                                       std::pair{&roisOption, &options.roisFile}}) {
        if (!parser.isSet(*option))
            continue;
        const QString name = option->names().constLast();
        const QString value = parser.value(*option);
        if (value.isEmpty())
            return UsageError{QStringLiteral("--%1 needs a file name.").arg(name)};
        if (!parser.isSet(objects))
            return UsageError{QStringLiteral("--%1 writes the objects out: it goes with --objects.").arg(name)};
        if (namesStandardOutput(value))
            return UsageError{QStringLiteral("--%1 writes a file of its own: name one, not '%2'.").arg(name, value)};
        *file = value;
    }
    // Splitting is checked after the exports, with --objects still required.
    if (std::optional<UsageError> refused = parseSplitting(parser, objects, splitTouching, splitSolidity, splitDepth,
                                                           splitLog, options))
        return *refused;
    // Rebuilt from the arguments as given, before the --fit branch returns, so both modes keep the
    // command line.
    options.commandLine = shellQuoted(arguments);

    options.recursive = parser.isSet(recursive);
    // Each path goes through argumentBytes before it is stored, in the order given.
    for (const QString& path : parser.positionalArguments())
        options.paths.push_back(argumentBytes(path));
    // The fitted calibration can only be written by a fit.
    if (parser.isSet(writeCalib) && !parser.isSet(fit))
        return UsageError{QStringLiteral("--write-calib goes with --fit.")};
    // The fit names its own pictures and writes no measurements, so every option that belongs to
    // measuring is refused with it.
    if (parser.isSet(fit)) {
        // Empty names for the reference list or the calibration output are refused together.
        if (parser.value(fit).isEmpty() || (parser.isSet(writeCalib) && parser.value(writeCalib).isEmpty()))
            return UsageError{QStringLiteral("--fit and --write-calib need a file name.")};
        for (const QCommandLineOption* measuringOnly :
             {&slope, &calib, &marked, &jobs, &recursive, &memoryBudget, &rule, &region, &suggestLimit, &objects,
              &lesionRule, &lesionLimit, &minLesionPixels, &minLesionArea, &lesions, &sample, &classes, &saveClasses, &scale, &referenceArea, &reference, &referenceRule, &referenceLimit, &referenceShape, &strictScale,
               &reportOption, &referenceMeasure, &perspective, &referenceMinPixels, &stainVectors, &above, &lesionAbove,
               &labelsOption, &geojsonOption, &roisOption}) {
            if (parser.isSet(*measuringOnly))
                return UsageError{QStringLiteral("--%1 cannot be combined with --fit.")
                                      .arg(measuringOnly->names().constLast())};
        }
        // A fit measures every reference at one limit; a number, or the rule's default, is needed.
        if (options.limitOtsu)
            return UsageError{QStringLiteral("--fit measures every reference at one limit: give --limit a number, "
                                             "not otsu.")};
        // The pictures come from the reference list, so any PATH is refused and the first is
        // shown.
        if (!options.paths.empty())
            return UsageError{QStringLiteral("--fit takes its pictures from the reference list, not '%1'.")
                                  .arg(parser.positionalArguments().front())};
        options.fitReferences = parser.value(fit);
        if (parser.isSet(writeCalib))
            options.writeCalibration = parser.value(writeCalib);
        // The fit returns here, before the stain vectors are read and before the check for at
        // least one path.
        return options;
    }
    // Read last, once every rule that may be stain is known.
    if (std::optional<UsageError> refused = parseStainVectors(parser, stainVectors, options))
        return *refused;
    // Teaching a model and saving it measures nothing.
    if (options.paths.empty() && !options.saveClasses)
        return UsageError{QStringLiteral("No picture or folder given.")};
    // Every check has passed: the options for measuring.
    return options;
}

// The short form printed with a usage error: the options grouped as they combine, without their
// meanings.
QString usageText()
{
    return QStringLiteral(
        "Usage: skotula-measure [--limit T|otsu] [--slope S --intercept I | --calib FILE]\n"
        "                       [--format table|csv|json] [--marked DIR] [--overwrite]\n"
        "                       [--jobs N] [--memory-budget SIZE] [--recursive]\n"
        "                       [--rule packed|brightness|ngrdi|gli|exg|hue|\n"
        "                               hdab-dab|hdab-h|he-h|he-e|stain [--stain-vectors FILE]]\n"
        "                       [--region L,T,W,H] [--pages all|N|N-M] [--above]\n"
        "                       [--suggest-limit]\n"
        "                       [--objects FILE|- [--connectivity 4|8]\n"
        "                        [--min-object-pixels N] [--min-object-area MM2]]\n"
        "                       [--labels FILE] [--geojson FILE] [--imagej-rois FILE]\n"
        "                       [--split-touching [--split-solidity S]\n"
        "                        [--split-depth D] [--split-log FILE]]\n"
        "                       [--lesion-rule RULE --lesion-limit T|otsu [--lesion-above]\n"
        "                        [--lesions FILE]\n"
        "                        [--min-lesion-pixels N] [--min-lesion-area MM2]]\n"
        "                       [--scale calibration|dpi]\n"
        "                       [--reference-area MM2 (--reference largest|smallest |\n"
        "                        --reference-rule RULE --reference-limit T)\n"
        "                        [--reference-shape square|disc|rectangle:WxH|any]\n"
        "                        [--strict-scale]\n"
        "                        [--reference-measure edges|pixels] [--perspective auto|off]\n"
        "                        [--reference-min-pixels N]\n"
        "                        | --marks WxH --marks-at LIST [--perspective auto|off]]\n"
        "                       [--report FILE.html]\n"
        "                       [--sample KIND:NAME=FILE... [--save-classes FILE] |\n"
        "                        --classes FILE] PATH...\n"
        "       skotula-measure --sample KIND:NAME=FILE... --save-classes FILE\n"
        "       skotula-measure --fit REFERENCES [--limit T]\n"
        "                       [--write-calib FILE [--overwrite]] [--format table|csv|json]\n"
        "Try 'skotula-measure --help' for more.\n");
}

// The full text for --help. The calibration file's place, from calib::calibrationFilePlace, is
// joined in where the text describes the calibration used when neither --calib nor --slope is
// given.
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
        "Without -r, folders inside a folder named are passed over, and one line\n"
        "on standard error says how many.\n"
        "Each option that takes a value is given once: twice is a usage error.\n"
        "Inside a folder, an entry named like a picture that cannot be measured\n"
        "(not a regular file, a broken or looping link) is reported on standard\n"
        "error and fails the run.\n"
        "A file name that is not valid UTF-8 is shown, and written in csv and json,\n"
        "with each byte outside a UTF-8 character as \\xHH and each backslash as\n"
        "\\\\ (caf\\xE9.bmp), so the text still gives the exact name.\n"
        "\n"
        "Options:\n"
        "  --limit T            the limit: a pixel is dark when the rule's value is\n"
        "                       below T, so what T means depends on --rule.\n"
        "                       packed and brightness: the limit colour, a number\n"
        "                       from 0 to 256 with '.' or ',' as decimal point\n"
        "                       (default 225); 0 makes nothing dark, 256 all.\n"
        "                       ngrdi and gli: from -1 to 1 (default 0); exg: from\n"
        "                       -510 to 510 (default 0); hue: degrees from 0 to\n"
        "                       360 (default 70). A decimal number, '-' allowed,\n"
        "                       '.' or ',' as decimal point, compared exactly as\n"
        "                       written. Any other text is a usage error.\n"
        "  --limit otsu         each picture's own limit by Otsu's method: the\n"
        "                       picture is read once more first, the rule's\n"
        "                       histogram of its pixels (in the region) made as\n"
        "                       --suggest-limit makes it, and the edge k that\n"
        "                       splits the bins into below k and the rest with\n"
        "                       the largest between-class variance w0 w1 (m0 -\n"
        "                       m1)^2 (bins weighed by their counts, the smallest\n"
        "                       k on a tie) is the limit. The rows' limit column\n"
        "                       holds the limit chosen; empty (and nothing dark)\n"
        "                       when no edge splits the pixels (none, or all in\n"
        "                       one bin). Not with the rule stain, --fit or\n"
        "                       --suggest-limit.\n"
        "  --above              the rule selects the pixels whose value is at or\n"
        "                       above the limit (a stain rule's: at or below)\n"
        "                       instead of below it: every pixel is either below\n"
        "                       or above. E.g. leaves as exg above 20 on dark\n"
        "                       soil: --rule exg --limit 20 --above.\n"
        "  --slope S --intercept I\n"
        "                       the calibration texts, written as in skotula\n"
        "  --calib FILE         read the calibration from FILE (calib.cfg format)\n"
        "                       Without either: ")
        + calib::calibrationFilePlace()
        + QStringLiteral(",\n"
        "                       else the defaults 0,062166 and -2,045003.\n"
        "  --format FORMAT      table (default): aligned columns with the locale's\n"
        "                       decimal separator, as skotula shows them;\n"
        "                       csv: RFC 4180, a header line, one line per picture;\n"
        "                       json: one JSON array, one object per line,\n"
        "                       closed when the run ends.\n"
        "                       csv and json always use '.' and carry, so that\n"
        "                       each row can be checked later: file, sha256 (of the\n"
        "                       file, from the same read that decodes it),\n"
        "                       width, height, pages (of a TIFF; the first is\n"
        "                       measured, or those of --pages), limit, slope,\n"
        "                       intercept,\n"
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
        "                       as DIR/<name>.marked.png, <name> the picture's file\n"
        "                       name with its extension (leaf.jpg gives\n"
        "                       leaf.jpg.marked.png, so leaf.jpg and leaf.png\n"
        "                       beside each other both get one; with -r, in the same\n"
        "                       sub-folders under DIR as under the folder named),\n"
        "                       at the picture's resolution, with the mode your\n"
        "                       umask gives. It appears only when complete; an\n"
        "                       interrupted run leaves nothing. An existing file is\n"
        "                       not replaced: the picture's row is still written,\n"
        "                       and the run fails.\n"
        "  --overwrite          with --marked: replace marked pictures already\n"
        "                       there (regular files only); with --objects and\n"
        "                       --write-calib: replace a regular file at the name\n"
        "                       that is not an earlier output of the same kind\n"
        "                       (see \"Output files\" below)\n"
        "  --rule RULE          which value of a pixel is compared with the limit T\n"
        "                       (R, G, B its red, green and blue, 0 to 255):\n"
        "                       packed (default, as skotula): the packed colour\n"
        "                       R + 256 G + 65536 B against the packed grey of T,\n"
        "                       so a grey pixel is dark when darker than T, and of\n"
        "                       a coloured one blue decides first, then green,\n"
        "                       then red (yellow 255,255,0 is dark at 100);\n"
        "                       brightness: dark when the whole number\n"
        "                       (299 R + 587 G + 114 B + 500) div 1000 is below T\n"
        "                       (navy 0,0,128 is dark at 100, yellow is not);\n"
        "                       ngrdi: (G - R) / (G + R), 0 where G + R = 0;\n"
        "                       gli: (2G - R - B) / (2G + R + B), 0 where that sum\n"
        "                       is 0; exg (excess green): 2G - R - B;\n"
        "                       hue: the HSV hue angle in degrees, 0 <= h < 360\n"
        "                       (red 0, yellow 60, green 120, blue 240), 0 for a\n"
        "                       grey, so greys, white and black are dark at any\n"
        "                       hue limit above 0. The indices are compared with\n"
        "                       T exactly, as fractions, with no rounding.\n"
        "                       The stain rules, by colour deconvolution\n"
        "                       (Ruifrok and Johnston): hdab-dab and hdab-h, the\n"
        "                       DAB and haematoxylin of the H-DAB vectors (H\n"
        "                       0.650 0.704 0.286, DAB 0.268 0.570 0.776); he-h\n"
        "                       and he-e, the haematoxylin and eosin of the H&E\n"
        "                       vectors (H 0.644211 0.716556 0.266844, E 0.092789\n"
        "                       0.954111 0.283111); stain, the first stain of\n"
        "                       --stain-vectors FILE. Each vector is normalised,\n"
        "                       the third is the normalised cross product of the\n"
        "                       two, OD_c = -log10((I_c + 1) / 256) per channel,\n"
        "                       and the stain's density D is OD times the stain's\n"
        "                       column of the inverse matrix, in double precision,\n"
        "                       then rounded to thousandths: floor(1000 D + 0.5) /\n"
        "                       1000. A pixel is marked (positive) where that\n"
        "                       density is ABOVE T (-100 to 100, exact, default\n"
        "                       0.15); the dark_* fields count the positive pixels.\n"
        "  --stain-vectors FILE a lab's own stains for the rule stain: two or three\n"
        "                       lines 'name r g b' (optical densities, at least 0,\n"
        "                       '.' as decimal point; '#' starts a comment line),\n"
        "                       normalised on reading; the rule measures the first.\n"
        "                       At each rule's default limit, a healthy green\n"
        "                       60,140,40, a brown lesion 120,72,36, a yellow halo\n"
        "                       220,210,60 and white paper 250,250,250 count as:\n"
        "                         packed 225, brightness 225: all but the paper\n"
        "                         ngrdi 0: lesion (-0.25) and halo (-0.023); green\n"
        "                           0.4 and paper 0 are not\n"
        "                         gli 0: lesion (-0.04) only; halo 0.2, green 0.47,\n"
        "                           paper 0 are not\n"
        "                         exg 0: lesion (-12) only; halo 140, green 180,\n"
        "                           paper 0 are not\n"
        "                         hue 70: lesion (25.7), halo (56.25) and paper\n"
        "                           (0, a grey); green 108 is not\n"
        "                       gli 0 and exg 0 mark the same pixels: gli's\n"
        "                       denominator is never negative, so the sign of\n"
        "                       2G - R - B decides both; they differ at any other\n"
        "                       limit.\n"
        "  --region L,T,W,H     measure only the rectangle WIDTH x HEIGHT pixels at\n"
        "                       LEFT,TOP (from the top-left corner); the picture\n"
        "                       area is the region's. A region reaching outside a\n"
        "                       picture fails that picture. With --marked, only\n"
        "                       the region is painted. With --objects, the objects\n"
        "                       are those of the region alone (touches_edge: its\n"
        "                       edges), in the picture's own pixel coordinates.\n"
        "  --pages PAGES        a row per page of a multi-page TIFF (a stack, a\n"
        "                       time series, a multi-page scan): all, a page N or\n"
        "                       pages N-M, counted from 1. The rows gain the\n"
        "                       column page (after the other picture columns; the\n"
        "                       objects and lesions CSVs after file), each page is\n"
        "                       measured as a picture of its own (its size,\n"
        "                       resolution, objects and lesions numbered from 1),\n"
        "                       and sha256 is the whole file's. A BMP, JPEG or PNG,\n"
        "                       and a slide (its level 0), has page 1 alone. A\n"
        "                       page asked for that a file does not have gets a\n"
        "                       row saying how many it has. With --marked, page N\n"
        "                       is <name>.page-N.marked.png. Without --pages: the\n"
        "                       first page, and no page column.\n"
        "  --suggest-limit      measure nothing: print for each picture the limit\n"
        "                       Otsu's method suggests for the rule (and region),\n"
        "                       in the rule's units: the pixels are counted in\n"
        "                       bins, 1 wide for packed and brightness (from 0 to\n"
        "                       256), 0.01 for ngrdi and gli (from -1 to 1.01), 1\n"
        "                       for exg (-510 to 511) and 1 degree for hue (0 to\n"
        "                       360), and the suggestion is the bin edge that best\n"
        "                       splits them into two groups (for packed and\n"
        "                       brightness a whole T from 1 to 255; for hue of the\n"
        "                       pixels with saturation (max - min) / max above\n"
        "                       15 %, near-grey ones left out); empty for a\n"
        "                       picture of one colour. csv and json give the\n"
        "                       fields file, rule, region, suggested_limit (with\n"
        "                       --pages, page after file).\n"
        "  -j, --jobs N         measure N pictures at once (default: one per core)\n"
        "  --memory-budget SIZE memory the pictures measured at once may take\n"
        "                       together for decoding, such as 512M or 2G (K, M,\n"
        "                       G, T: powers of 1024; default: half the physical\n"
        "                       memory). A picture waits until its share is free;\n"
        "                       one that needs more than the whole budget fails.\n"
        "                       With --objects a picture's share also holds the\n"
        "                       most labelling can take for its width (about 5.7 KB\n"
        "                       a column plus 26 MB; with --lesion-rule, leaves and\n"
        "                       lesions, about 9.1 KB a column plus 62 MB), and\n"
        "                       for a picture of few rows no more than its rows'\n"
        "                       runs can make (one row: about 0.9 KB a column);\n"
        "                       one whose objects alone need more fails with \"the\n"
        "                       objects need N MiB\". With a reference labelled\n"
        "                       apart from --objects (--reference-rule, or no\n"
        "                       --objects) the share holds that labelling too,\n"
        "                       and a band of its flags (and with a rule, 8 bytes\n"
        "                       a pixel of a band kept aside); one that cannot\n"
        "                       fit fails with \"finding the reference needs N\n"
        "                       MiB\". Objects and lesions that wait\n"
        "                       beyond that go to unnamed files in TMPDIR (/tmp\n"
        "                       when unset); a full or missing TMPDIR fails the\n"
        "                       picture at once with the system's words. With\n"
        "                       --labels, --geojson or --imagej-rois, the runs'\n"
        "                       log (16 bytes a region the labelling starts, 8 a\n"
        "                       row) joins the share as it grows, while the\n"
        "                       budget has room; beyond it the picture's exports\n"
        "                       are not written (status 1), its numbers are.\n"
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
        "                       hole_pixels is its area with holes filled), then\n"
        "                       shape and colour (three decimals, ties up):\n"
        "                       perimeter_px (Crofton perimeter, 4 directions, as\n"
        "                       skimage perimeter_crofton on the object's mask:\n"
        "                       pi/4 * runs along rows and columns + pi/(4*sqrt 2)\n"
        "                       * runs along both diagonals; holes' borders\n"
        "                       included), perimeter_mm (= perimeter_px *\n"
        "                       sqrt(slope), square pixels assumed; empty without\n"
        "                       a positive scale), circularity (= 4 * pi * pixels /\n"
        "                       perimeter_px^2; not capped: a pixel gives 1.75),\n"
        "                       holes (enclosed light regions = 1 - Euler number),\n"
        "                       hull_area_px (area of the convex hull of its pixel\n"
        "                       squares), solidity (= pixels / hull_area_px),\n"
        "                       feret_max_px (largest distance between two corners\n"
        "                       of its pixel squares), mean_r, mean_g, mean_b (mean\n"
        "                       8-bit samples of its pixels as decoded). FILE\n"
        "                       appears when the run ends, and FILE.json beside it:\n"
        "                       one JSON object naming how the objects were found:\n"
        "                       settings_of, objects_file, version, limit, rule,\n"
        "                       region (null without one), connectivity,\n"
        "                       min_object_pixels and min_object_area_mm2 (as\n"
        "                       typed, null when not given), floor_pixels (the\n"
        "                       floor applied, in pixels), slope, intercept and\n"
        "                       calibration (as in the rows). FILE '-' (or\n"
        "                       /dev/stdout): the objects csv goes to standard\n"
        "                       output in place of the table, without FILE.json\n"
        "                       (not with --format). The rows gain objects,\n"
        "                       object_pixels and object_area_mm2 (= slope *\n"
        "                       object_pixels + intercept); the table shows the\n"
        "                       object count. With --marked, objects left out by the\n"
        "                       floor are painted magenta (255,0,255), and\n"
        "                       DIR/<name>.marked.svg shows the marked picture with\n"
        "                       each kept object's number and box (drawn as\n"
        "                       outlines by any SVG renderer; a number that would\n"
        "                       cover another is left out and listed at the\n"
        "                       picture's foot); when either\n"
        "                       cannot be written, neither stays, the rows stand\n"
        "                       and the run fails.\n"
        "  --connectivity 4|8   with --objects: 8 (default) joins pixels touching at\n"
        "                       a corner, 4 only across a side\n"
        "  --min-object-pixels N\n"
        "                       with --objects: leave out objects of fewer pixels\n"
        "                       and number the others 1... among themselves\n"
        "  --min-object-area MM2\n"
        "                       with --objects: likewise, keeping an object when\n"
        "                       slope * pixels >= MM2 ('.' as decimal point); under\n"
        "                       --scale dpi, the picture's own mm2 per pixel *\n"
        "                       pixels >= MM2 (not with a reference: use\n"
        "                       --min-object-pixels). The floors never change the\n"
        "                       dark pixels counted.\n"
        "  --lesion-limit otsu  each picture's own lesion limit by Otsu's method\n"
        "                       (as --limit otsu) on the lesion rule's histogram of\n"
        "                       the leaves' pixels: the pixels the rule selects in\n"
        "                       the region, before any floor (with --limit otsu,\n"
        "                       at the limit chosen first: one more read each).\n"
        "                       The rows' lesion_limit holds the limit chosen;\n"
        "                       empty, and no lesion, when no edge splits them.\n"
        "  --lesion-above       the lesion rule selects the leaf pixels at or\n"
        "                       above its limit, as --above does for the rule.\n"
        "  --labels FILE        with --objects: also write the label picture, a\n"
        "                       grey TIFF the picture's size (16-bit, 32-bit past\n"
        "                       65,535 objects; deflated strips): 0 where no kept\n"
        "                       object is, N on the pixels of object N (its\n"
        "                       number in the objects CSV; objects below the\n"
        "                       floor are 0). Opens in ImageJ/Fiji, QuPath, QGIS,\n"
        "                       tifffile and PIL.\n"
        "  --geojson FILE       with --objects: also write each kept object's\n"
        "                       outline as a GeoJSON FeatureCollection, one\n"
        "                       Feature an object in number order: a Polygon (a\n"
        "                       MultiPolygon where parts touch only at a corner)\n"
        "                       along the edges of its pixel squares, holes as\n"
        "                       inner rings; coordinates are pixels, x right and y\n"
        "                       down from the picture's top-left corner (pixel\n"
        "                       x,y is the square x..x+1, y..y+1), outer rings\n"
        "                       counterclockwise in x,y; the properties are the\n"
        "                       object's CSV columns (numbers as numbers). Each\n"
        "                       polygon's area (holes subtracted) is its pixels\n"
        "                       exactly. Opens in QGIS, QuPath and shapely.\n"
        "  --imagej-rois FILE   with --objects: also write ImageJ's ROI set (a zip\n"
        "                       of N.roi, one traced polygon per kept object along\n"
        "                       its outer outline, for the ROI Manager); filled,\n"
        "                       a region covers pixels + hole_pixels (an ImageJ\n"
        "                       polygon has no holes). At most 65,535 objects.\n"
        "                       With several pictures, each of the three names a\n"
        "                       folder holding <name>.labels.tif, <name>.geojson\n"
        "                       and <name>.rois.zip per picture (<name> as for\n"
        "                       --marked). Each file appears when its picture is\n"
        "                       done and is checked like --marked's (never an\n"
        "                       input or another output; an existing file only\n"
        "                       with --overwrite); one that cannot be written\n"
        "                       fails as a marked copy does, the rows still kept.\n"
        "                       The objects' runs wait in a temporary file (16\n"
        "                       bytes a run, in TMPDIR) until they are numbered\n"
        "                       (16 bytes a region in memory, counted against\n"
        "                       --memory-budget). The window's Objects window\n"
        "                       saves the same files (Save exports...).\n"
        "  --split-touching     with --objects: split touching objects. An object\n"
        "                       whose solidity is below S is split by a watershed\n"
        "                       of its distance transform (each pixel's distance\n"
        "                       in pixels to the nearest pixel outside its outer\n"
        "                       outline), computed on its box alone: a maximum\n"
        "                       seeds a part when it stands at least D pixels\n"
        "                       above the pass joining it to a higher one and is\n"
        "                       at least a quarter of the highest. The parts are\n"
        "                       the objects (numbered in reading order; pixels,\n"
        "                       lesion pixels and class pixels add up to the\n"
        "                       object's), and every line ends in parent (the\n"
        "                       number before splitting) and flags\n"
        "                       (split-too-large: left whole, its box needing more\n"
        "                       than the memory budget leaves, about 40 bytes a\n"
        "                       pixel). The picture is read a second time when an\n"
        "                       object is below S. --labels, --geojson and\n"
        "                       --imagej-rois write the parts (their numbers,\n"
        "                       outlines, and lines as properties); --lesions\n"
        "                       names each lesion's part, a lesion across a cut\n"
        "                       once per part it reaches (its pixels there, the\n"
        "                       same lesion number), as the parts' lesions count it.\n"
        "  --split-solidity S   pixels / hull_area_px below which an object is\n"
        "                       looked at, above 0 and at most 1 (default 0.95).\n"
        "  --split-depth D      the seeds' least depth in pixels, above 0\n"
        "                       (default 2.5).\n"
        "  --split-log FILE     one CSV line per split object: file (page with\n"
        "                       --pages), parent, left, top, width, height (its\n"
        "                       box) and parts (the parts' numbers joined by ';').\n"
        "                       With --report, each split object's box (dashed)\n"
        "                       and the lines where its parts meet are drawn in\n"
        "                       orange on its picture's thumbnail.\n"
        "  --lesion-rule RULE --lesion-limit T\n"
        "                       lesions inside the objects (leaves), found in the\n"
        "                       same pass: a dark pixel whose value by RULE (any\n"
        "                       of --rule's) is below T (read as --limit is read\n"
        "                       for RULE; without --lesion-limit, RULE's default\n"
        "                       limit) is a lesion pixel; the connected regions\n"
        "                       of a leaf's lesion pixels (--connectivity) are its\n"
        "                       lesions. Light pixels and holes hold no lesion.\n"
        "                       The csv and json rows gain, before flags and\n"
        "                       error: lesion_pixels (the kept leaves' kept lesion\n"
        "                       pixels), lesion_area_mm2 (= slope * lesion_pixels,\n"
        "                       no intercept), severity (= lesion_pixels /\n"
        "                       object_pixels, the kept leaves' pixels: the dark\n"
        "                       pixels without an objects floor; a fraction 0..1\n"
        "                       written as dark_fraction is, 0 without leaves),\n"
        "                       lesion_rule and lesion_limit; the table names the\n"
        "                       lesion rule and gains the lesion area and severity\n"
        "                       in percent (two decimals). With --objects, its csv\n"
        "                       gains, last: lesion_pixels, lesion_area_mm2,\n"
        "                       severity (of that leaf: lesion_pixels / pixels)\n"
        "                       and lesions (how many), and FILE.json the\n"
        "                       members lesion_rule, lesion_limit,\n"
        "                       min_lesion_pixels, min_lesion_area_mm2 (as typed,\n"
        "                       null when not given), lesion_floor_pixels and\n"
        "                       lesions_file. With --marked, lesion pixels are\n"
        "                       painted yellow (255,255,0), as the window paints\n"
        "                       them (specks below the lesion floor stay green;\n"
        "                       leaves left out by the objects' floor magenta\n"
        "                       whole), and the SVG labels each leaf \"N: S%\"\n"
        "                       (its severity in percent, one decimal). With\n"
        "                       --scale dpi or a reference the areas take the\n"
        "                       picture's mm2 per pixel; a reference among the\n"
        "                       objects takes its lesions with it (their numbers\n"
        "                       are skipped, as its own is).\n"
        "  --min-lesion-pixels N, --min-lesion-area MM2\n"
        "                       the lesions' size floor (the higher applies): a\n"
        "                       region of fewer pixels (or slope * pixels < MM2,\n"
        "                       the calibration's slope only)\n"
        "                       is a speck, not a lesion: not counted and not a\n"
        "                       lesion pixel, so severity stays the kept lesions'\n"
        "                       pixels over the leaf's. Leaves left out by the\n"
        "                       objects' floor are left out with their lesions.\n"
        "  --lesions FILE       with --lesion-rule: also write FILE, a csv with one\n"
        "                       line per lesion of every kept leaf: file, object\n"
        "                       (its leaf's number), lesion (1... in the reading\n"
        "                       order of each lesion's first pixel within the\n"
        "                       picture, among the kept lesions), pixels,\n"
        "                       area_mm2 (= slope * pixels; under a perspective\n"
        "                       correction its true area, as an object's),\n"
        "                       left, top, width,\n"
        "                       height, centroid_x, centroid_y, touches_edge, as\n"
        "                       the objects csv writes them. FILE appears when the\n"
        "                       run ends (an earlier lesions csv is replaced only\n"
        "                       with --overwrite).\n"
        "  --sample KIND:NAME=FILE\n"
        "                       teach colour classes by example instead of giving\n"
        "                       rules and limits: every pixel of FILE (a picture;\n"
        "                       or a .csv of R,G,B lines, a first line of names\n"
        "                       allowed) is a sample of the class NAME (1 to 32\n"
        "                       letters, digits, '_' or '-') of KIND background,\n"
        "                       leaf (healthy tissue) or symptom. Repeat it: 2 to\n"
        "                       6 classes, several --sample of one class add up.\n"
        "                       Method: each class's samples are counted in cells\n"
        "                       of 8 levels a component (cell = R div 8, G div 8,\n"
        "                       B div 8; 32768 cells), smoothed by the binomial\n"
        "                       kernel C(16, d + 8), |d| <= 8 cells, along each\n"
        "                       axis (cells outside count 0), and a colour takes\n"
        "                       the class with the largest smoothed count of its\n"
        "                       cell: the Bayes rule with the samples' own\n"
        "                       proportions as priors (so teach each class in\n"
        "                       proportion to how much of the pictures it covers,\n"
        "                       as whole sample pictures do). Ties go to the class\n"
        "                       listed first (symptom classes, then leaf, then\n"
        "                       background, each in the order taught); a cell no\n"
        "                       class reaches goes to the class whose mean colour\n"
        "                       (rounded) is nearest its centre. Every colour gets\n"
        "                       a class. A pixel is dark (leaf) when its class is\n"
        "                       not background and a lesion pixel when it is a\n"
        "                       symptom: the rows, objects, lesions, severity,\n"
        "                       marked pictures and report follow as with\n"
        "                       --lesion-rule (rule and lesion_rule \"classes\",\n"
        "                       limit and lesion_limit the class numbers below\n"
        "                       which a pixel is leaf and lesion). Not with\n"
        "                       --rule, --limit, --lesion-rule or --suggest-limit.\n"
        "                       The csv and json rows gain, before flags and\n"
        "                       error: classes_file (the model file read or\n"
        "                       saved; empty when taught in the run and not\n"
        "                       saved), classes_hash (its SHA-256 line),\n"
        "                       class_NAME_pixels for each class (its pixels in\n"
        "                       the picture or region) and class_NAME_share for\n"
        "                       each symptom class (its pixels / the pixels of\n"
        "                       every class not background, 0..1, before any\n"
        "                       floor; 0 without leaf pixels). With --objects,\n"
        "                       each leaf's line ends likewise in\n"
        "                       class_NAME_pixels (its pixels of each class) and\n"
        "                       class_NAME_share (each symptom class's pixels /\n"
        "                       the leaf's pixels, 0..1). A sample that does\n"
        "                       not decode, a class without samples, one class\n"
        "                       only, two classes of the same samples: status 2,\n"
        "                       nothing measured or written.\n"
        "  --save-classes FILE  with --sample: write the taught model to FILE (a\n"
        "                       text file: the classes, their kinds, colours and\n"
        "                       sample counts per cell, the method, and a last\n"
        "                       line with the SHA-256 of the rest); with no PATH\n"
        "                       it only teaches and saves\n"
        "  --classes FILE       measure with a saved model: the same rows as\n"
        "                       --sample with --save-classes FILE. A file edited by\n"
        "                       hand, cut short or from a newer version: status 2,\n"
        "                       naming the file. Its table (32 KB a job) counts\n"
        "                       against --memory-budget.\n"
        "  --scale SCALE        where each picture's mm2 per pixel comes from:\n"
        "                       calibration (the default): the line above;\n"
        "                       dpi: the file's own resolution tags (BMP, JFIF,\n"
        "                       PNG pHYs, TIFF), exactly as stored, mm2 per pixel\n"
        "                       = (25.4 / dpi_x) * (25.4 / dpi_y), intercept 0. A\n"
        "                       picture without a resolution, with only an aspect\n"
        "                       ratio (JFIF unit 0) or one outside 10 to 254000 dpi\n"
        "                       (2540 to 0.1 microns per pixel: a slide scanner's\n"
        "                       0.25 at 40x is inside) fails with the reason:\n"
        "                       never a default.\n"
        "                       With --scale (or a reference) the csv and json\n"
        "                       rows gain scale and mm2_per_pixel (the slope used,\n"
        "                       shortest exact form), before error; slope,\n"
        "                       intercept and calibration are then empty unless\n"
        "                       the scale is the calibration's. The table's first\n"
        "                       line names the scale.\n"
        "  --reference-area MM2 the area of a reference object in every picture\n"
        "                       (a printed square, a disc, a coin): mm2 per pixel\n"
        "                       = MM2 / its pixels, intercept 0 ('.' as decimal\n"
        "                       point; 0.000001 to 1000000000). The reference is\n"
        "  --reference largest|smallest\n"
        "                       the main rule's object of the most or fewest\n"
        "                       pixels (connectivity and --min-object-pixels floor\n"
        "                       as for --objects); its pixels count light, and it\n"
        "                       is left out of the objects (its number is skipped)\n"
        "  --reference-rule RULE --reference-limit T\n"
        "                       or the largest object of the pixels RULE marks\n"
        "                       below T; every pixel RULE marks is then never dark\n"
        "                       (not counted, painted or labelled), so the\n"
        "                       reference leaves the dark pixels in one pass.\n"
        "                       Labelling runs for it with or without --objects.\n"
        "                       Only an object of at least --reference-min-pixels\n"
        "                       can be the reference, and with --reference-shape\n"
        "                       one of that shape comes first.\n"
        "                       The rows gain reference_pixels, reference_box\n"
        "                       (L,T,W,H) and scale_flag: empty when the scale is\n"
        "                       trusted, else words joined by ';': missing (no\n"
        "                       object large enough: the areas are left empty,\n"
        "                       the counts given), edge (it touches the picture's\n"
        "                       or region's edge), shape (not --reference-shape),\n"
        "                       ambiguous (two or more objects of the shape: the\n"
        "                       line on standard error names both boxes), dpi (more\n"
        "                       than 2 % from the file's own resolution, when it\n"
        "                       has one), run (more than 5 % from the median of\n"
        "                       the pictures before it in input order, once there\n"
        "                       are five). A flagged picture is still measured\n"
        "                       (status 0) with one line on standard error.\n"
        "  --reference-shape square|disc|rectangle:WxH|any\n"
        "                       square: the box within 5 % of square and the\n"
        "                       pixels at least 95 % of it; disc: the box likewise\n"
        "                       and the pixels within 5 % of pi * w * h / 4;\n"
        "                       rectangle:WxH (sides in mm, '.' as decimal\n"
        "                       point, lying or standing): the box's sides within\n"
        "                       5 % of W:H either way round and the pixels at\n"
        "                       least 95 % of it; its area W x H needs no\n"
        "                       --reference-area (one given must agree within\n"
        "                       0.1 %); any (default): not checked\n"
        "  --reference-measure edges|pixels\n"
        "                       edges (default; a square, rectangle or disc): the\n"
        "                       area\n"
        "                       of its fitted outline, not its pixels at the\n"
        "                       limit. Its box's pixels are kept as the file is\n"
        "                       read (read a second time up to its last row for a\n"
        "                       reference taller than the 16 MiB of rows kept\n"
        "                       back). Along each scan line across\n"
        "                       a side, in a 16-pixel window (fewer for a small\n"
        "                       reference) of levels v (0 the surroundings' median\n"
        "                       colour, 1 the reference's), the edge is\n"
        "                       e = (t*b - s*a - sum v) / (t - s), s and t the\n"
        "                       window's end levels: the mid level's crossing for\n"
        "                       any symmetric blur. A line is fitted to each side\n"
        "                       (orthogonal least squares, the middle 3/5), the\n"
        "                       corners are their intersections, the area their\n"
        "                       shoelace area; a disc's is pi*a*b of the ellipse\n"
        "                       fitted to its edges. mm2_per_pixel = MM2 / that\n"
        "                       area. The shape is then judged by the fit: sides\n"
        "                       not straight (rms > 0.75 px and 2 %), corners that\n"
        "                       fit no square (rectangle) seen by a camera (5 %;\n"
        "                       its straight sides' fitted area still gives the\n"
        "                       scale, uncorrected, flagged), a disc's\n"
        "                       axes more than 5 % apart. The rows gain\n"
        "                       reference_sides (pixels, clockwise from the top\n"
        "                       side; a disc's two diameters), tilt_deg,\n"
        "                       scale_mm2_per_pixel (at the picture's centre) and\n"
        "                       perspective. pixels: MM2 / its pixels, as before\n"
        "  --perspective auto|off\n"
        "                       auto (default): a square's (rectangle's) corners\n"
        "                       give the\n"
        "                       homography H from the picture to its plane (mm);\n"
        "                       when they fit it seen by a camera (optical\n"
        "                       centre in the middle, focal length 0.3 to 10\n"
        "                       times the larger side) tilted 1 degree or more,\n"
        "                       every area is the sum of its pixels' true areas\n"
        "                       |det H| / w^3 (w = h31 x + h32 y + h33): the dark\n"
        "                       pixels counted in tiles of 32 pixels or more (the\n"
        "                       tile's mean), each object (and lesion) by the\n"
        "                       series 1 - 3u + 6u^2 (u = w / w at its centroid\n"
        "                       - 1) over its pixels, from its count, centroid\n"
        "                       and second moments. The\n"
        "                       perspective column says corrected, none, or none\n"
        "                       and why; tilt_deg is the angle between the\n"
        "                       picture's plane and the reference's, flagged tilt\n"
        "                       beyond 25 degrees. off: the scale alone\n"
        "  --reference-min-pixels N\n"
        "                       the fewest pixels a reference may have (1 or\n"
        "                       more); default: 100 pixels or 0.02 % of the\n"
        "                       pixels measured, whichever is more (a 10 mm square\n"
        "                       at 300 dpi has 13,950 pixels, 0.16 % of a\n"
        "                       3600 x 2400 scan), so dust and hairs are no\n"
        "                       candidates\n"
        "  --marks WxH          four marks (dots) at the corners of a rectangle W mm\n"
        "                       across its top and H mm down give the scale in\n"
        "                       place of a reference object. Without --marks-at\n"
        "                       each picture's are found among its dark objects\n"
        "                       (--connectivity, --min-object-pixels): in each\n"
        "                       quarter of the picture (region) the one nearest\n"
        "                       its corner that does not touch the edge, has 50\n"
        "                       pixels or more and fills an ellipse (pixels 0.97\n"
        "                       to 1.05 times 4 pi sqrt(det C), C the covariance\n"
        "                       of its pixels, shorter axis at least half the\n"
        "                       longer); their centroids are the centres. They\n"
        "                       are no objects and no dark pixels. A quarter\n"
        "                       without one: flagged missing; another less than\n"
        "                       1.25 times as far from the corner: ambiguous;\n"
        "                       four differing in pixels more than 4 times:\n"
        "                       shape; each leaves the picture without a scale\n"
        "  --marks-at x1,y1,x2,y2,x3,y3,x4,y4\n"
        "                       the marks' centres in pixels (0,0 the picture's\n"
        "                       top-left corner), clockwise from the top-left\n"
        "                       mark: the homography H from them to the W x H\n"
        "                       rectangle corrects every area as a square's\n"
        "                       corners do (--perspective); mm2_per_pixel is\n"
        "                       W x H / the shoelace area of the four centres in\n"
        "                       pixels; reference_sides their four distances,\n"
        "                       top side first; reference_pixels and\n"
        "                       reference_box empty. Marks given so are measured\n"
        "                       as any dark pixels are (use --min-object-pixels\n"
        "                       or --region to leave them out). Three centres on a\n"
        "                       line or not clockwise: a usage error; a centre\n"
        "                       outside the picture, or centres that fit no\n"
        "                       W x H rectangle seen by a camera: the picture is\n"
        "                       flagged shape with the reason and has no scale\n"
        "                       (its areas empty)\n"
        "  --strict-scale       a flagged picture fails (its row's error, status 1)\n"
        "  --report FILE.html   also write a review report: an HTML page with the\n"
        "                       run's settings, a plot of the dark fractions (and\n"
        "                       of the object areas, log axis, with --objects; of\n"
        "                       the severities with --lesion-rule), and one card\n"
        "                       per picture in input order with a small marked\n"
        "                       picture, its numbers (at most 7 significant\n"
        "                       digits, the scale's mm2 per pixel 6; with\n"
        "                       --lesion-rule severity % and lesion area, and each\n"
        "                       leaf's severity in the large view) and its flags,\n"
        "                       which can be filtered and sorted; thumbnails go in\n"
        "                       the folder\n"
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
        "                       only when it holds nothing but an earlier\n"
        "                       report's own files (no file put there, no input\n"
        "                       or other output of the run in it). Each card\n"
        "                       waits in an unnamed file in TMPDIR (/tmp when\n"
        "                       unset) until the page is written at the end, a\n"
        "                       card at a time: memory keeps about 1.2 KB a\n"
        "                       picture; a full TMPDIR fails the report.\n"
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
        "                       FILE in the calib.cfg format (an earlier calib.cfg\n"
        "                       of two numbers is replaced)\n"
        "  -h, --help           show this text\n"
        "  -V, --version        show the version\n"
        "\n"
        "Output files: before anything is measured, every file the run would write\n"
        "(--objects FILE and FILE.json, --write-calib FILE, the marked pictures and\n"
        "SVGs) is checked. A name that holds a file the run reads (a picture, the\n"
        "reference list, the calibration file; also through a link or a second\n"
        "name), a picture, a file another output of the run writes, the file\n"
        "standard output or standard error goes to, a name under /dev, /proc or\n"
        "/sys (/dev/stderr), or anything that is not a regular file (a pipe,\n"
        "a device such as /dev/null, a folder, a link to one or to nothing) is\n"
        "never replaced, not even with --overwrite: the run stops with status 2,\n"
        "naming the file and why. An earlier output of the same kind (an objects\n"
        "csv by its header line, a settings file, a calib.cfg) or an empty file is\n"
        "replaced; any other regular file only with --overwrite. Files are written\n"
        "under a temporary name and renamed into place, so none is left half\n"
        "written; a link at the name is followed once, when the file is started.\n"
        "The temporary names (.skotula-HOST-PID-...) are removed on failure and on\n"
        "SIGINT, SIGTERM or SIGHUP; those a SIGKILL leaves are removed by the next\n"
        "run writing in that folder.\n"
        "\n"
        "Results go to standard output in the order of the input; problems go to\n"
        "standard error, one line per picture (a very long file name shortened in\n"
        "the middle; csv and json keep it whole). Exit status: 0 all measured, 1\n"
        "some picture or marked copy failed, 2 a usage or calibration error (or an\n"
        "output name refused). When standard error is a terminal, it ends with one\n"
        "line: how many pictures were measured and how many failed.\n");
}

} // namespace batch
