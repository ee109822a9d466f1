/*
 * Reads a command-line number strictly as signed decimal, then checks its range and normalises its
 * text.
 */
#include "options/whole_number.h"

#include <charconv>

namespace tessmar {

bool readWholeNumber(const std::string& text, int64_t* value) {
    const char* first = text.data();
    const char* last = first + text.size();
    if (first != last && *first == '+') {  // from_chars takes a '-' but not a '+'
        ++first;
        // Without this test "+-5" would pass, since from_chars accepts the minus left after the
        // plus.
        if (first == last || *first == '-') return false;
    }
    const std::from_chars_result read = std::from_chars(first, last, *value, 10);
    return read.ec == std::errc() && read.ptr == last;
}

std::string checkWholeNumber(std::string* text, int64_t lo, int64_t hi) {
    int64_t v = 0;
    // Bounds are inclusive, and v is meaningful only once the read succeeds.
    if (readWholeNumber(*text, &v) && v >= lo && v <= hi) {
        *text = std::to_string(v);
        return std::string();
    }
    return "expects a whole number from " + std::to_string(lo) + " to " + std::to_string(hi) + ", got '" + *text +
           "'";
}

}  // namespace tessmar
