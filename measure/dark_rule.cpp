#include "dark_rule.h"

#include "dark_row_kernels.h"
#include "limit_text.h"

#include <charconv>
#include <cmath>

namespace measure {

namespace {

// Edges of the histograms: packed colour and brightness by whole limits, the
// ratios by hundredths, excess green by whole numbers, hue by degrees.
constexpr RuleFacts kFacts[] = {
    {"packed", "packed colour", "packed grey", "0", "256", "225", 256, 0, 1, 1},
    {"brightness", "brightness", "brightness", "0", "256", "225", 256, 0, 1, 1},
    {"ngrdi", "NGRDI", "NGRDI", "-1", "1", "0", 201, -100, 1, 100},
    {"gli", "GLI", "GLI", "-1", "1", "0", 201, -100, 1, 100},
    {"exg", "ExG", "ExG", "-510", "510", "0", 1021, -510, 1, 1},
    {"hue", "hue", "degrees of hue", "0", "360", "70", 360, 0, 1, 1},
    {"classes", "classes", "class number", "0", "256", "0", 256, 0, 1, 1},
};

// The largest denominator of a value of each colour index (packed colour and
// brightness are whole numbers).
constexpr std::int32_t largestDenominator(DarkRule rule)
{
    switch (rule) {
    case DarkRule::Ngrdi: return 510;
    case DarkRule::Gli: return 1020;
    case DarkRule::Hue: return 255;
    default: return 1;
    }
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// A decimal number as written: sign, whole part and decimals, digits only.
struct Decimal {
    bool negative = false;
    std::string_view whole;
    std::string_view fraction;
};

std::optional<Decimal> strictDecimal(std::string_view text)
{
    Decimal number;
    if (!text.empty() && text.front() == '-') {
        number.negative = true;
        text.remove_prefix(1);
    }
    std::size_t i = 0;
    while (i < text.size() && isDigit(text[i]))
        ++i;
    number.whole = text.substr(0, i);
    bool hasDigits = i > 0;
    if (i < text.size()) {
        if (text[i] != '.' && text[i] != ',')
            return std::nullopt;
        const std::size_t start = ++i;
        while (i < text.size() && isDigit(text[i]))
            ++i;
        if (i != text.size())
            return std::nullopt;
        hasDigits = hasDigits || i > start;
        number.fraction = text.substr(start);
        // Trailing zeros change nothing, and the exact comparison reads every decimal.
        while (!number.fraction.empty() && number.fraction.back() == '0')
            number.fraction.remove_suffix(1);
    }
    if (!hasDigits)
        return std::nullopt;
    return number;
}

// -1, 0 or 1 as |a| compares with the whole number b >= 0.
int compareMagnitude(const Decimal& a, std::int64_t b)
{
    std::string_view whole = a.whole;
    while (!whole.empty() && whole.front() == '0')
        whole.remove_prefix(1);
    if (whole.size() > 12)
        return 1;
    std::int64_t value = 0;
    for (const char c : whole)
        value = value * 10 + (c - '0');
    if (value != b)
        return value < b ? -1 : 1;
    return a.fraction.find_first_not_of('0') == std::string_view::npos ? 0 : 1;
}

// -1, 0 or 1 as the decimal compares with the whole number b.
int compareWith(const Decimal& a, std::int64_t b)
{
    const bool isZero = compareMagnitude(a, 0) == 0;
    const bool negative = a.negative && !isZero;
    if (negative != (b < 0))
        return negative ? -1 : 1;
    const int magnitude = compareMagnitude(a, b < 0 ? -b : b);
    return negative ? -magnitude : magnitude;
}

// floor(|a| * q) and whether that is exact, for |a| <= 510 and q <= 1020:
// the decimals multiplied by q digit by digit from the last, so no digit
// of the limit is lost however many there are.
std::int64_t floorOfProduct(const Decimal& a, std::int64_t q, bool& exact)
{
    std::int64_t whole = 0;
    for (const char c : a.whole)
        whole = whole * 10 + (c - '0'); // at most 510 with leading zeros: the caller checked the range
    std::int64_t carry = 0;
    exact = true;
    for (std::size_t k = a.fraction.size(); k-- > 0;) {
        const std::int64_t digit = (a.fraction[k] - '0') * q + carry;
        if (digit % 10 != 0)
            exact = false;
        carry = digit / 10;
    }
    return whole * q + carry;
}

// The test for a decimal limit already known to lie in the rule's range.
DarkTest fractionTest(DarkRule rule, const Decimal& limit)
{
    // The smallest c / q >= limit over q = 1 .. largest denominator, where
    // c = ceil(limit * q). For a value n / d with d among those q,
    // n / d < limit iff n < ceil(limit d) iff n / d < c_d / d, and c_d / d
    // is at least the chosen c / q, which is at least the limit: so the
    // values below the limit are exactly those below c / q.
    DarkTest test{rule, 0, 0};
    const std::int32_t largest = largestDenominator(rule);
    for (std::int32_t q = 1; q <= largest; ++q) {
        bool exact = true;
        const std::int64_t floor = floorOfProduct(limit, q, exact);
        const std::int64_t ceiling = limit.negative ? -floor : floor + (exact ? 0 : 1);
        if (test.over == 0 || ceiling * test.over < std::int64_t{test.below} * q) {
            test.below = static_cast<std::int32_t>(ceiling);
            test.over = q;
        }
    }
    return test;
}

} // namespace

const RuleFacts& ruleFacts(DarkRule rule) { return kFacts[static_cast<int>(rule)]; }

std::string_view ruleName(DarkRule rule) { return ruleFacts(rule).name; }

std::optional<DarkRule> ruleFromName(std::string_view name)
{
    for (const DarkRule rule : kAllRules) {
        if (name == ruleName(rule))
            return rule;
    }
    return std::nullopt;
}

std::string ruleNameList()
{
    std::string list;
    for (std::size_t k = 0; k < kAllRules.size(); ++k) {
        if (k > 0)
            list += k + 1 == kAllRules.size() ? " or " : ", ";
        list += ruleName(kAllRules[k]);
    }
    return list;
}

std::optional<DarkTest> colourIndexTest(DarkRule rule, std::string_view text)
{
    if (!isColourIndex(rule))
        return std::nullopt;
    const auto limit = strictDecimal(text);
    if (!limit)
        return std::nullopt;
    const RuleFacts& facts = ruleFacts(rule);
    std::int64_t lowest = 0;
    std::int64_t highest = 0;
    std::from_chars(facts.lowest.data(), facts.lowest.data() + facts.lowest.size(), lowest);
    std::from_chars(facts.highest.data(), facts.highest.data() + facts.highest.size(), highest);
    if (compareWith(*limit, lowest) < 0 || compareWith(*limit, highest) > 0)
        return std::nullopt;
    return fractionTest(rule, *limit);
}

std::optional<DarkTest> limitTestFor(DarkRule rule, std::string_view text)
{
    if (isColourIndex(rule))
        return colourIndexTest(rule, text);
    return darkTestFor(rule, leadingNumber(text));
}

DarkTest darkTestFor(DarkRule rule, double limit)
{
    if (rule == DarkRule::Packed)
        return {rule, darkBelowFor(limitColorFor(limit))};
    if (isColourIndex(rule)) {
        const RuleFacts& facts = ruleFacts(rule);
        double lowest = 0;
        double highest = 0;
        std::from_chars(facts.lowest.data(), facts.lowest.data() + facts.lowest.size(), lowest);
        std::from_chars(facts.highest.data(), facts.highest.data() + facts.highest.size(), highest);
        // Beyond the range every limit finds the same pixels as its end.
        const double clamped = std::isnan(limit) ? lowest : std::fmin(std::fmax(limit, lowest), highest);
        // Room for the fixed form of the smallest double above 0.
        char text[400];
        const auto written = std::to_chars(text, text + sizeof text, clamped, std::chars_format::fixed);
        return *colourIndexTest(rule, std::string_view(text, static_cast<std::size_t>(written.ptr - text)));
    }
    // Brightness b < T for a whole b exactly when b < ceil(T); clamped first,
    // so that a huge T does not overflow the conversion.
    constexpr double kAllBright = 256.0;
    if (std::isnan(limit) || limit <= 0.0)
        return {rule, 0};
    if (limit >= kAllBright)
        return {rule, 256};
    return {rule, static_cast<std::int32_t>(std::ceil(limit))};
}

} // namespace measure
