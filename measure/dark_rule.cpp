#include "dark_rule.h"

#include "dark_row_kernels.h"
#include "limit_text.h"

#include <cmath>

namespace measure {

std::string_view ruleName(DarkRule rule)
{
    return rule == DarkRule::Packed ? std::string_view("packed") : std::string_view("brightness");
}

std::optional<DarkRule> ruleFromName(std::string_view name)
{
    if (name == "packed")
        return DarkRule::Packed;
    if (name == "brightness")
        return DarkRule::Brightness;
    return std::nullopt;
}

DarkTest darkTestFor(DarkRule rule, double limit)
{
    if (rule == DarkRule::Packed)
        return {rule, darkBelowFor(limitColorFor(limit))};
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
