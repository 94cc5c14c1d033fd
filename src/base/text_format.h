#pragma once
// The text forms numbers take in messages, names, command lines and documents.
#include <cstdint>
#include <string>

namespace ombrivo {

// Shortest text that reads back to the same double, laid out like Python's
// repr(float): "45.0", "0.25", "1e-05", "1e+16", "nan", "inf", "-inf".
std::string format_number(double value);

// Fixed-point with the given number of decimals (".2f" is decimals = 2).
std::string format_fixed(double value, int decimals);

// Thousands separated by commas (":,"): 1234567 -> "1,234,567".
std::string format_thousands(std::int64_t value);

// Thousands separators and fixed decimals (":,.0f" is decimals = 0).
std::string format_thousands_fixed(double value, int decimals);

// The number text form with thousands separators in its whole part (":," of
// a real): 26107.0 -> "26,107.0"; the exponent form as format_number has it.
std::string format_thousands_number(double value);

}  // namespace ombrivo
