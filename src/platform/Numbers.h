// Numbers that come from outside the program (a device, a file, sysfs, the environment):
// the whole text must be a number of the given base within [min, max], or there is none.
// No exception, no partial parse, no wrap-around.
#pragma once

#include <charconv>
#include <optional>
#include <string_view>
#include <system_error>

namespace plat {

template <class T>
std::optional<T> ParseNumber(std::string_view text, T min, T max, int base = 10) {
    T value{};
    const char* first = text.data();
    const char* last = text.data() + text.size();
    const auto [end, ec] = std::from_chars(first, last, value, base);
    if (text.empty() || ec != std::errc() || end != last || value < min || value > max)
        return std::nullopt;
    return value;
}

}  // namespace plat
