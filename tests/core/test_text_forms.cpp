#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "base/json_text.h"
#include "base/text_format.h"

namespace ombrivo {
namespace {

TEST(TextForms, NumberTextFormMatchesTable) {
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
    EXPECT_EQ(format_fixed(0.00005, 4), "0.0001");
    EXPECT_EQ(format_fixed(44.050727, 6), "44.050727");
    EXPECT_EQ(format_thousands(0), "0");
    EXPECT_EQ(format_thousands(999), "999");
    EXPECT_EQ(format_thousands(1000), "1,000");
    EXPECT_EQ(format_thousands(1234567), "1,234,567");
    EXPECT_EQ(format_thousands(-1234), "-1,234");
    EXPECT_EQ(format_thousands_fixed(104234.6, 0), "104,235");
    EXPECT_EQ(format_thousands_fixed(999.4, 0), "999");
    EXPECT_EQ(format_thousands_fixed(1234.5678, 2), "1,234.57");
}

TEST(JsonText, LayoutAndEscapes) {
    ordered_json doc = ordered_json::object();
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
    EXPECT_EQ(ascii, "\"C:\\\\Users\\\\Ren\\u00e9e/\\ud83c\\udf0d \\\"q\\\"\"");
    EXPECT_EQ(to_json_text(ordered_json::array(), JsonEscape::Utf8AsIs), "[]");
    EXPECT_EQ(to_json_text(ordered_json("a\nb\x01"), JsonEscape::AsciiEscapes), "\"a\\nb\\u0001\"");
}

}  // namespace
}  // namespace ombrivo
