/*
 * Pins down how numbers, paths and JSON documents turn into text and back, by comparing results
 * with fixed expected strings and values. Most tests walk a table of inputs and print the failing
 * input with the mismatch. Formatting and parsing are checked apart from each other, and the JSON
 * tests add the rules for numbers too large for a double and for nesting depth. One test swaps the
 * C++ and C locales of the whole process, so it has to put both back before it ends.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>
#include <locale>
#include <optional>

#include "base/failures.h"
#include "base/files.h"
#include "base/json_text.h"
#include "base/text.h"
#include "base/text_format.h"

namespace ombrivo {
namespace {

TEST(TextForms, NumberTextFormMatchesTable) {
    // The rows sit on both sides of the change of notation: 0.0001 stays plain while 1e-05 takes
    // an exponent, and 9999999999999998.0 stays plain while 1e16 does not. Whole values keep ".0",
    // so the text still reads as a real number.
    const struct { double value; const char* text; } cases[] = {
        {45.0, "45.0"},       {0.25, "0.25"},       {1e-05, "1e-05"},   {1e16, "1e+16"},
        {1.0, "1.0"},         {-123.071215, "-123.071215"}, {0.0001, "0.0001"},
        {123456789012345.0, "123456789012345.0"}, {9999999999999998.0, "9999999999999998.0"},
        {0.1 + 0.2, "0.30000000000000004"}, {-0.5, "-0.5"}, {0.0, "0.0"}, {2.5e-07, "2.5e-07"},
        {1.5e300, "1.5e+300"}, {-9999.0, "-9999.0"}, {100.0, "100.0"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_number(c.value), c.text) << c.text;
    EXPECT_EQ(format_number(std::numeric_limits<double>::quiet_NaN()), "nan");
    EXPECT_EQ(format_number(-std::numeric_limits<double>::infinity()), "-inf");
}

TEST(TextForms, FixedAndThousands) {
    EXPECT_EQ(format_fixed(3.14159, 2), "3.14");
    EXPECT_EQ(format_fixed(2.0, 3), "2.000");
    // Half a unit in the last place: the expected result goes up to 0.0001, not down to 0.0000.
    EXPECT_EQ(format_fixed(0.00005, 4), "0.0001");
    EXPECT_EQ(format_fixed(44.050727, 6), "44.050727");
    EXPECT_EQ(format_thousands(0), "0");
    EXPECT_EQ(format_thousands(999), "999");
    EXPECT_EQ(format_thousands(1000), "1,000");
    EXPECT_EQ(format_thousands(1234567), "1,234,567");
    EXPECT_EQ(format_thousands(-1234), "-1,234");
    // Rounding comes before grouping: 104234.6 becomes 104235 and then gets its comma, while 999.4
    // stays at three digits and gets none.
    EXPECT_EQ(format_thousands_fixed(104234.6, 0), "104,235");
    EXPECT_EQ(format_thousands_fixed(999.4, 0), "999");
    EXPECT_EQ(format_thousands_fixed(1234.5678, 2), "1,234.57");
    struct Real {
        double value;
        const char* text;
    };
    // Commas go into the whole part alone, and the decimals keep the form format_number gives
    // them. Texts with an exponent or a word, such as 1e+16 and inf, pass through ungrouped.
    for (const Real& r : {Real{26107.0, "26,107.0"}, Real{-1234567.25, "-1,234,567.25"}, Real{999.5, "999.5"},
                          Real{1e16, "1e+16"}, Real{std::numeric_limits<double>::infinity(), "inf"}})
        EXPECT_EQ(format_thousands_number(r.value), r.text) << r.text;
}

// A locale whose decimal separator is a comma, for the C++ streams.
struct DecimalComma : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
    char do_thousands_sep() const override { return '.'; }
    // The string holds one character with the value 3, meaning groups of three digits; the
    // character '3' would mean groups of 51.
    std::string do_grouping() const override { return "\3"; }
};

// Numbers typed or stored as text read the same whatever locale the process
// is in; numbers beyond a double become infinity or zero and say so.
TEST(TextForms, RealNumbersIgnoreTheLocale) {
    // The locale takes ownership of the facet made with new and deletes it with the last locale
    // that uses it. A locale built this way has no name, so C's own locale need not follow it and
    // is set separately below.
    const std::locale before = std::locale::global(std::locale(std::locale::classic(), new DecimalComma));
    // A C locale with a decimal comma, where this machine has one.
    std::string c_before = std::setlocale(LC_NUMERIC, nullptr);
    // setlocale returns null and changes nothing for a name the machine lacks, so the loop stops
    // at the first one accepted. With none of them installed, the C++ locale above still does its
    // part of the test.
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "German_Germany.1252"})
        if (std::setlocale(LC_NUMERIC, name)) break;

    constexpr double INF = std::numeric_limits<double>::infinity();
    // Long enough to leave a double's range without any exponent: "1" and 400 zeros is 1e400, and
    // "0.", 400 zeros and "1" is 1e-401.
    const std::string many_zeros(400, '0');
    struct Case {
        std::string text;
        // nullopt means the text is refused. That differs from a number out of range, which still
        // has a value, infinity or zero, and sets the flag.
        std::optional<double> value;
        bool out_of_range;
    };
    // The range depends on the whole number, not on its exponent alone: 0.001e312 is 1e309 and too
    // large, 1000e-330 is 1e-327 and too small. The very long exponents would not fit a 64-bit
    // integer either.
    const Case cases[] = {
        {" 37.1032 ", 37.1032, false},
        {"-90.4558", -90.4558, false},
        {"+2.5e3", 2500.0, false},
        {".5", 0.5, false},
        {"1,5", std::nullopt, false},
        {"1.000,5", std::nullopt, false},
        {"0x10", std::nullopt, false},
        {"--1", std::nullopt, false},
        {"", std::nullopt, false},
        {"1e400", INF, true},
        {"-1e400", -INF, true},
        {"1" + many_zeros, INF, true},
        {"0.001e312", INF, true},
        {"1e99999999999999999999999", INF, true},
        {"1e-400", 0.0, true},
        {"-1e-400", -0.0, true},
        {"0." + many_zeros + "1", 0.0, true},
        {"1000e-330", 0.0, true},
        {"1e-99999999999999999999999", 0.0, true},
    };
    for (const auto& c : cases) {
        // Starts as the opposite of the expected flag, so parse_real has to write it for refused
        // texts too; a flag left alone fails the comparison below.
        bool out_of_range = !c.out_of_range;
        const auto got = parse_real(c.text, &out_of_range);
        EXPECT_EQ(got, c.value) << "'" << c.text << "'";
        // -0.0 and 0.0 compare equal, so the sign lost from "-1e-400" would show up here and not
        // in the comparison above.
        if (got) EXPECT_EQ(std::signbit(*got), std::signbit(*c.value)) << "'" << c.text << "'";
        EXPECT_EQ(out_of_range, c.out_of_range) << "'" << c.text << "'";
    }

    // The EXPECT checks above carry on after a mismatch, so these two lines still run and later
    // tests get their locales back. c_before is a string of its own because a later setlocale call
    // may overwrite the text it returned.
    std::setlocale(LC_NUMERIC, c_before.c_str());
    std::locale::global(before);
}

// A form field takes numbers written in digits only: the words that
// parse_real reads (inf, nan) are refused, the rest reads as parse_real does.
TEST(TextForms, DecimalRealsRefuseTheWords) {
    struct Case {
        std::string text;
        std::optional<double> value;
        bool out_of_range;
    };
    // A digit on one side of the point is enough ("2.", "-.5"), but a lone point or an "e" without
    // digits is refused. Infinity can still come out, from digits such as 1e999, and then the flag
    // is set.
    const Case cases[] = {
        {" 1.5 ", 1.5, false},  {"-.5", -0.5, false},         {"2.", 2.0, false},
        {"1E3", 1000.0, false}, {"+7", 7.0, false},           {"inf", std::nullopt, false},
        {"-Infinity", std::nullopt, false}, {"nan", std::nullopt, false}, {"1e", std::nullopt, false},
        {".", std::nullopt, false}, {"1 2", std::nullopt, false}, {"0x1p3", std::nullopt, false},
        {"1e999", std::numeric_limits<double>::infinity(), true}, {"1e-999", 0.0, true},
    };
    for (const auto& c : cases) {
        bool out_of_range = !c.out_of_range;
        EXPECT_EQ(parse_decimal_real(c.text, &out_of_range), c.value) << "'" << c.text << "'";
        EXPECT_EQ(out_of_range, c.out_of_range) << "'" << c.text << "'";
    }
}

// Paths in messages: UTF-8, with the system's own separators, however the
// path was joined.
TEST(TextForms, PathsShownWithTheSystemsSeparators) {
    // The literal is split after \xA9 because a hex escape takes in as many hex digits as follow,
    // and the "a" of "al" is one.
    const std::filesystem::path joined = path_from_text("base/Montr\xC3\xA9" "al") / "output" / "laz";
#ifdef _WIN32
    EXPECT_EQ(shown_path(joined), "base\\Montr\xC3\xA9" "al\\output\\laz");
#else
    EXPECT_EQ(shown_path(joined), "base/Montr\xC3\xA9" "al/output/laz");
#endif
}

TEST(JsonText, LayoutAndEscapes) {
    ordered_json doc = ordered_json::object();
    // "b" goes in before "a" to show that members keep the order of insertion, and 1 beside 1.0
    // that whole and real numbers stay distinct in the text.
    doc["b"] = 1;
    doc["a"] = 1.0;
    doc["list"] = ordered_json::array({"x", 0.25, nullptr, true});
    doc["empty"] = ordered_json::object();
    doc["path"] = "C:\\Users\\Ren\xc3\xa9" "e/\xf0\x9f\x8c\x8d \"q\"";
    const std::string expected_tail_utf8 = "\"path\": \"C:\\\\Users\\\\Ren\xc3\xa9" "e/\xf0\x9f\x8c\x8d \\\"q\\\"\"\n}";
    const std::string utf8 = to_json_text(doc, JsonEscape::Utf8AsIs);
    EXPECT_EQ(utf8,
              "{\n  \"b\": 1,\n  \"a\": 1.0,\n  \"list\": [\n    \"x\",\n    0.25,\n    null,\n    true\n  ],\n"
              "  \"empty\": {},\n  " + expected_tail_utf8);
    const std::string ascii = to_json_text(doc["path"], JsonEscape::AsciiEscapes);
    // U+1F30D does not fit in four hex digits, so it is written as a surrogate pair: less 0x10000
    // it is 0xF30D, whose upper bits give d83c and lower ten bits df0d.
    EXPECT_EQ(ascii, "\"C:\\\\Users\\\\Ren\\u00e9e/\\ud83c\\udf0d \\\"q\\\"\"");
    EXPECT_EQ(to_json_text(ordered_json::array(), JsonEscape::Utf8AsIs), "[]");
    EXPECT_EQ(to_json_text(ordered_json("a\nb\x01"), JsonEscape::AsciiEscapes), "\"a\\nb\\u0001\"");
}

// Replacing a number beyond a double before parsing must not make a broken
// document whole, nor touch text inside strings.
TEST(JsonText, ReadingNumbersBeyondADouble) {
    // A replacement that took neighbouring characters along with the number could turn "[1e400.]"
    // or "[01e400]" into a valid array.
    const char* const broken[] = {"[1e400.]", "[01e400]", "[1e400 1]", "[-1e400e]", "[1e400", "{\"a\" 1e400}", "[-]"};
    for (const char* text : broken) EXPECT_THROW(parse_json_document(text), nlohmann::json::parse_error) << text;
    JsonLiterals literals;
    // The escaped quote does not end the string, so the second 1e400 is still text; a scan that
    // missed the backslash would take it for a number.
    const ordered_json doc = parse_json_document(R"({"s": "1e400 \" 1e400", "n": [1e400, {"k": -2e400}]})", &literals);
    EXPECT_EQ(doc["s"], "1e400 \" 1e400");
    // The keys are JSON pointers to the replaced numbers, and the values keep their original
    // spelling: /n/1/k is member k of the second element of n.
    EXPECT_EQ(literals, (JsonLiterals{{"/n/0", "1e400"}, {"/n/1/k", "-2e400"}}));
    EXPECT_EQ(parse_json_document("1e400").get<double>(), std::numeric_limits<double>::infinity());
}

TEST(JsonText, NestingLimitForReadingAndWriting) {
    // nested(2) gives "[[]]", so the argument is the exact depth.
    auto nested = [](int levels) { return std::string(levels, '[') + std::string(levels, ']'); };
    EXPECT_EQ(parse_json_document(nested(JSON_MAX_DEPTH)).dump(), nested(JSON_MAX_DEPTH));
    EXPECT_THROW(parse_json_document(nested(JSON_MAX_DEPTH + 1)), nlohmann::json::parse_error);
    // Brackets inside strings do not count.
    EXPECT_NO_THROW(parse_json_document("[\"" + std::string(1000, '[') + "\"]"));

    ordered_json value = ordered_json::array();
    // The empty array is already one level, so the loop starts at 1 and ends at exactly
    // JSON_MAX_DEPTH levels; with a limit of 3, two rounds give [[[]]].
    for (int i = 1; i < JSON_MAX_DEPTH; ++i) value = ordered_json::array({std::move(value)});
    EXPECT_NO_THROW(to_json_text(value, JsonEscape::Utf8AsIs));
    value = ordered_json::array({std::move(value)});
    // One level more is refused when writing too, but with the application's own failure type in
    // place of the parser's.
    EXPECT_THROW(to_json_text(value, JsonEscape::Utf8AsIs), InvalidValueFailure);
}

}  // namespace
}  // namespace ombrivo
