#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

namespace decoding {

namespace detail {

inline std::string text(std::string_view s) { return std::string(s); }
inline std::string text(const char* s) { return s; }
inline std::string text(const std::string& s) { return s; }
template <typename T>
    requires std::is_integral_v<T>
std::string text(T v)
{
    return std::to_string(v);
}

} // namespace detail

// A message with %1 .. %9 replaced by the arguments, in order: integers in
// decimal, texts as they are.
template <typename... Args>
std::string formatText(std::string_view pattern, const Args&... args)
{
    const std::string values[] = {std::string(), detail::text(args)...};
    std::string out;
    out.reserve(pattern.size() + 16);
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const char c = pattern[i];
        if (c == '%' && i + 1 < pattern.size() && pattern[i + 1] >= '1' && pattern[i + 1] <= '9') {
            const std::size_t n = std::size_t(pattern[i + 1] - '0');
            if (n < sizeof...(Args) + 1) {
                out += values[n];
                ++i;
                continue;
            }
        }
        out += c;
    }
    return out;
}

// A 32-bit value as eight lower-case hex digits.
inline std::string hex8(std::uint32_t v)
{
    static const char digits[] = "0123456789abcdef";
    std::string out(8, '0');
    for (int i = 7; i >= 0; --i, v >>= 4)
        out[std::size_t(i)] = digits[v & 15];
    return out;
}

} // namespace decoding
