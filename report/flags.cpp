/*
 * Decides which flags each report card carries. Every rule sits in one table built on the first
 * call to flagRules(). Picture-scope rules test a single measured card through onCard. Run-scope
 * rules compare the run's cards through onRun and give one answer per card. pictureFlags() and
 * runFlags() walk that table in order, so identifiers always come out in table order, and
 * flagRule() finds a rule by its identifier. The run rules build on two helpers: robustZ(), a
 * median and MAD score, and a count of each resolution to find the most common one.
 */
#include "flags.h"

#include <QHash>

#include <algorithm>
#include <cmath>

namespace report {

namespace {

// Takes its vector by value because nth_element reorders it. An odd size returns the middle
// element. An even size averages it with the largest element of the lower half. Example: {4,1,3,2}
// gives middle 2; nth_element puts 3 there, the largest of the lower half is 2, and the result is
// 2.5. The vector must not be empty; robustZ() calls it only with at least kFewestForZ values.
double median(std::vector<double> values)
{
    const std::size_t middle = values.size() / 2;
    std::nth_element(values.begin(), values.begin() + std::ptrdiff_t(middle), values.end());
    const double upper = values[middle];
    if (values.size() % 2 == 1)
        return upper;
    // After nth_element, every element before `middle` is no greater than values[middle], so the
    // largest of them is the lower of the two middle values.
    const double lower = *std::max_element(values.begin(), values.begin() + std::ptrdiff_t(middle));
    return (lower + upper) / 2;
}

// Cards whose `field` has a robust z beyond kFarZ among the measured ones.
std::vector<bool> farFromRun(const std::vector<Card>& cards, const QString& field)
{
    std::vector<std::optional<double>> values;
    values.reserve(cards.size());
    for (const Card& card : cards)
        values.push_back(card.measured() ? card.number(field) : std::nullopt);
    const std::vector<std::optional<double>> z = robustZ(values);
    std::vector<bool> far(cards.size(), false);
    for (std::size_t i = 0; i < cards.size(); ++i)
        far[i] = z[i] && std::abs(*z[i]) > kFarZ;
    return far;
}

// The resolution a card's file gives, as one text ("300x300"; "none").
QString resolutionOf(const Card& card)
{
    // Gives "none" only when both texts are empty. One empty side still joins, as "300x".
    const QString x = card.text(QStringLiteral("dpi_x"));
    const QString y = card.text(QStringLiteral("dpi_y"));
    if (x.isEmpty() && y.isEmpty())
        return QStringLiteral("none");
    return x + u'x' + y;
}

// Cards whose resolution is not the run's most common one; none when no
// one resolution is the most common.
std::vector<bool> otherResolution(const std::vector<Card>& cards)
{
    // Only measured cards are counted, so failed cards neither shape the most common resolution
    // nor get flagged.
    QHash<QString, int> counts;
    for (const Card& card : cards) {
        if (card.measured())
            ++counts[resolutionOf(card)];
    }
    QString common;
    int most = 0;
    bool tie = false;
    // The result does not depend on the hash's order. `tie` is set when a count equals the current
    // best and is cleared when a higher count appears, so at the end it means the top count is
    // shared. Example: {A:5, B:5, C:2} ends tied in any order; {A:5, B:3} picks A.
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (it.value() > most) {
            most = it.value();
            common = it.key();
            tie = false;
        } else if (it.value() == most) {
            tie = true;
        }
    }
    std::vector<bool> other(cards.size(), false);
    // Fewer than two distinct resolutions means every measured card agrees, or none was measured,
    // so there is nothing to flag.
    if (tie || counts.size() < 2)
        return other;
    for (std::size_t i = 0; i < cards.size(); ++i)
        other[i] = cards[i].measured() && resolutionOf(cards[i]) != common;
    return other;
}

// Three significant digits: 0.005 becomes "0.5 %" and 0.95 becomes "95 %".
QString percent(double fraction) { return QString::number(fraction * 100, 'g', 3) + QStringLiteral(" %"); }

} // namespace

std::vector<std::optional<double>> robustZ(const std::vector<std::optional<double>>& values)
{
    std::vector<double> present;
    for (const auto& value : values) {
        if (value)
            present.push_back(*value);
    }
    std::vector<std::optional<double>> z(values.size());
    // z has the input's size from the start, so positions line up with the input even when nothing
    // is scored.
    if (present.size() < std::size_t(kFewestForZ))
        return z;
    const double middle = median(present);
    std::vector<double> deviations;
    deviations.reserve(present.size());
    for (double value : present)
        deviations.push_back(std::abs(value - middle));
    const double mad = median(deviations);
    // The negated test also catches NaN. The MAD is 0 when at least half the values equal the
    // median, for example eight cards of which seven have one value.
    if (!(mad > 0))
        return z;
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (values[i])
            z[i] = 0.6745 * (*values[i] - middle) / mad;
    }
    return z;
}

const std::vector<FlagRule>& flagRules()
{
    // Built once, on first use, as a function-local static, so references and pointers into it
    // stay valid until the program ends. When dark_fraction is missing, the first two rules fall
    // back to 1 and 0, which keeps such a card out of both flags.
    static const std::vector<FlagRule> rules{
        {QStringLiteral("almost_none"), QStringLiteral("almost nothing marked"),
         QStringLiteral("Dark fraction below %1: the limit may be too low for this picture, or the scan is blank.")
             .arg(percent(kAlmostNothing)),
         FlagScope::Picture,
         [](const Card& c) { return c.number(QStringLiteral("dark_fraction")).value_or(1) < kAlmostNothing; }, {}},
        {QStringLiteral("almost_all"), QStringLiteral("almost everything marked"),
         QStringLiteral("Dark fraction above %1: the limit may be too high for this picture, or the scan is black "
                        "or inverted.")
             .arg(percent(kAlmostEverything)),
         FlagScope::Picture,
         [](const Card& c) { return c.number(QStringLiteral("dark_fraction")).value_or(0) > kAlmostEverything; }, {}},
        {QStringLiteral("edge"), QStringLiteral("objects cut at the edge"),
         QStringLiteral("More than half of the picture's objects touch its edge (the region's, with --region): "
                        "the subject may be cut off. Only with --objects."),
         FlagScope::Picture,
         [](const Card& c) {
             const auto objects = c.number(QStringLiteral("objects"));
             // Needs a positive object count, and flags when more than half touch the edge.
             // Example: 10 objects with 6 touching gives 12 > 10, flagged; with 5 touching, 10 is
             // not above 10.
             return objects && *objects > 0 && 2 * double(c.extras.objectsTouchingEdge) > *objects;
         },
         {}},
        {QStringLiteral("scale"), QStringLiteral("scale in doubt"),
         QStringLiteral("The picture's own scale (--reference-area) was flagged; its scale_flag column says why: "
                        "missing, edge, shape, dpi or run. Only with a reference."),
         FlagScope::Picture, [](const Card& c) { return !c.text(QStringLiteral("scale_flag")).isEmpty(); }, {}},
        {QStringLiteral("lesion_specks"), QStringLiteral("lesions mostly specks"),
         QStringLiteral("At least %1 lesions, fewer than %2 pixels each on average: most are single noisy pixels, "
                        "not lesions; give a floor (--min-lesion-pixels). Only with --lesion-rule.")
             .arg(kSpeckLesionsAtLeast)
             .arg(kSpeckLesionPixels),
         FlagScope::Picture,
         [](const Card& c) {
             const auto pixels = c.number(QStringLiteral("lesion_pixels"));
             // Comparing the total with kSpeckLesionPixels times the count means "average under 4
             // pixels" without dividing. Example: 12 lesions with 40 pixels gives 40 < 48,
             // flagged.
             return pixels && c.extras.lesions >= kSpeckLesionsAtLeast
                    && *pixels < double(kSpeckLesionPixels) * double(c.extras.lesions);
         },
         {}},
        {QStringLiteral("dark_fraction_far"), QStringLiteral("dark fraction far from the run's"),
         QStringLiteral("The dark fraction's robust z, 0.6745 · (x − median) / MAD over the run's measured pictures, "
                        "is beyond ±%1 (not given with fewer than %2 measured pictures or a MAD of 0).")
             .arg(kFarZ)
             .arg(kFewestForZ),
         FlagScope::Run, {}, [](const std::vector<Card>& cards) { return farFromRun(cards, QStringLiteral("dark_fraction")); }},
        {QStringLiteral("objects_far"), QStringLiteral("object count far from the run's"),
         QStringLiteral("The object count's robust z, computed as for the dark fraction, is beyond ±%1. Only with "
                        "--objects.")
             .arg(kFarZ),
         FlagScope::Run, {}, [](const std::vector<Card>& cards) { return farFromRun(cards, QStringLiteral("objects")); }},
        {QStringLiteral("resolution"), QStringLiteral("other resolution"),
         QStringLiteral("The resolution the file gives (dpi, or none) differs from the run's most common one: "
                        "calibrated areas hold for one resolution."),
         FlagScope::Run, {}, otherResolution},
    };
    return rules;
}

// A linear search over the static table. The returned pointer stays valid for the whole program.
const FlagRule* flagRule(const QString& id)
{
    for (const FlagRule& rule : flagRules()) {
        if (rule.id == id)
            return &rule;
    }
    return nullptr;
}

QStringList pictureFlags(const Card& card)
{
    QStringList flags;
    if (!card.measured())
        return flags;
    for (const FlagRule& rule : flagRules()) {
        // onCard is called only for picture rules, since run rules leave it empty.
        if (rule.scope == FlagScope::Picture && rule.onCard(card))
            flags << rule.id;
    }
    return flags;
}

std::vector<QStringList> runFlags(const std::vector<Card>& cards)
{
    std::vector<QStringList> flags(cards.size());
    for (const FlagRule& rule : flagRules()) {
        if (rule.scope != FlagScope::Run)
            continue;
        // Each onRun here returns exactly one answer per card, in the cards' order, which the
        // indexing below relies on.
        const std::vector<bool> has = rule.onRun(cards);
        for (std::size_t i = 0; i < cards.size(); ++i) {
            if (has[i])
                flags[i] << rule.id;
        }
    }
    return flags;
}

// An empty list gives an empty text.
QString flagsText(const QStringList& flags) { return flags.join(u' '); }

} // namespace report
