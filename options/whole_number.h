// How the programs read a whole number from their command lines: decimal
// digits after an optional sign, read in full. rtrt_bench, rtrt_view and
// make_mesh all take their counts and sizes through it, so "010" is ten in
// each of them and " 5", "0x10" or "5k" is refused by each of them alike.
// CLI11's own conversion (strtoll in base 0) would skip the blank, read the
// leading zero as octal and the prefix as hexadecimal.
#pragma once

#include <cstdint>
#include <string>

namespace tessmar {

// Stores `text` read as a whole decimal number (an optional '+' or '-', then
// digits to the end; no blanks, base prefix, fraction or exponent) in *value
// and returns true; returns false, *value unspecified, for anything else or a
// number outside int64_t.
bool readWholeNumber(const std::string& text, int64_t* value);

// The programs' check of an option's number: when *text is a whole number
// from lo to hi, rewrites it as its plain digits (for CLI11's conversion) and
// returns ""; otherwise leaves it and returns the complaint, "expects a whole
// number from LO to HI, got 'TEXT'", for the caller to put after the option.
std::string checkWholeNumber(std::string* text, int64_t lo, int64_t hi);

}  // namespace tessmar
