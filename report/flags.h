#pragma once

#include "card.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace report {

// A picture's own flags come from its row alone, so they are known as the
// row is printed (the csv and json `flags` column); a run's flags compare a
// picture with the whole run and are known only at its end.
enum class FlagScope { Picture, Run };

// One kind of flag: its identifier (in the flags column and the report's
// data), the words on a card, the legend's explanation, and its test. A new
// flag is one more entry in flagRules().
struct FlagRule {
    QString id;
    QString label;
    QString legend;
    FlagScope scope = FlagScope::Picture;
    // Picture flags: whether the measured card has it.
    std::function<bool(const Card&)> onCard;
    // Run flags: for each card of the run (in order), whether it has it.
    std::function<std::vector<bool>(const std::vector<Card>&)> onRun;
};

inline constexpr double kAlmostNothing = 0.005; // dark fraction below: almost nothing marked
inline constexpr double kAlmostEverything = 0.95; // above: almost everything
inline constexpr double kFarZ = 3.5;             // |robust z| above: far from the run
inline constexpr int kFewestForZ = 8;            // measured pictures a robust z needs
// Lesions mostly specks: at least this many lesions, under this many
// pixels each on average.
inline constexpr std::uint64_t kSpeckLesionsAtLeast = 10;
inline constexpr std::uint64_t kSpeckLesionPixels = 4;

// Every flag, picture flags first, in the order the legend lists them.
const std::vector<FlagRule>& flagRules();

// The picture flags of a measured card (none for a failed one), in the
// order of flagRules().
QStringList pictureFlags(const Card& card);

// The run flags of each card, in the cards' order.
std::vector<QStringList> runFlags(const std::vector<Card>& cards);

// The flags column's text: identifiers separated by spaces.
QString flagsText(const QStringList& flags);

// Robust z of each value, 0.6745 · (x − median) / MAD, median and MAD (the
// median of |x − median|) over the values present; nothing for every value
// when fewer than kFewestForZ are present or the MAD is 0.
std::vector<std::optional<double>> robustZ(const std::vector<std::optional<double>>& values);

// The rule of that identifier; null for none.
const FlagRule* flagRule(const QString& id);

} // namespace report
