// JSON strings stay valid for any bytes a path or a text can hold: UTF-8
// passes through, every other byte is escaped, control characters too; and
// each reads back as the bytes it was written from.

#include "link/JsonText.h"

#include <gtest/gtest.h>

namespace quarn::test {
namespace {

struct SJsonCase {
    const char* name;
    // The raw bytes, which need not be valid UTF-8.
    std::string text;
    std::string json;
};

const SJsonCase CASES[] = {
    {"Ascii", "esc-demo.vx", "\"esc-demo.vx\""},
    {"QuoteBackslashAndControls", "a\"b\\c\n\t\x01", "\"a\\\"b\\\\c\\n\\t\\u0001\""},
    {"Utf8PassesThrough", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x94\xA7", "\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x94\xA7\""},
    {"Latin1Byte", "/tmp/caf\xE9.vx", "\"/tmp/caf\\u00e9.vx\""},
    {"StrayContinuationByte", "a\x80z", "\"a\\u0080z\""},
    {"CutOffSequenceAtTheEnd", "a\xE2\x82", "\"a\\u00e2\\u0082\""},
    {"CutOffSequenceBeforeAscii", "\xE2\x82z", "\"\\u00e2\\u0082z\""},
    {"OverlongSlash", "\xC0\xAF", "\"\\u00c0\\u00af\""},
    {"OverlongThreeBytes", "\xE0\x80\xAF", "\"\\u00e0\\u0080\\u00af\""},
    {"Surrogate", "\xED\xA0\x80", "\"\\u00ed\\u00a0\\u0080\""},
    {"BeyondTheLastCodePoint", "\xF4\x90\x80\x80", "\"\\u00f4\\u0090\\u0080\\u0080\""},
    {"LastCodePoint", "\xF4\x8F\xBF\xBF", "\"\xF4\x8F\xBF\xBF\""},
    {"InvalidLeadByte", "\xFF", "\"\\u00ff\""},
};

// gtest finds this by argument lookup and prints the row's name in place of its raw bytes.
void PrintTo(const SJsonCase& row, std::ostream* out) { *out << row.name; }

class JsonStringTest : public ::testing::TestWithParam<SJsonCase> { };

TEST_P(JsonStringTest, IsValidJsonForAnyBytes) { EXPECT_EQ(JsonString(GetParam().text), GetParam().json); }

TEST_P(JsonStringTest, ReadsBackAsWritten)
{
    // The added comma shows that reading stops at the closing quote and not at the end of the
    // input.
    const std::string json = GetParam().json + ",";
    std::size_t at = 0;
    std::string text;
    ASSERT_TRUE(ReadJsonString(json, at, text));
    EXPECT_EQ(text, GetParam().text);
    EXPECT_EQ(at, json.size() - 1) << "stands after the closing quote";
}

TEST(JsonString, StringsItDoesNotWriteAreRefused)
{
    for (const char* json : {"\"open", "no quote", "\"\\x\"", "\"\\u0100\"", "\"\\u00\"", "\"\\"}) {
        std::size_t at = 0;
        std::string text;
        EXPECT_FALSE(ReadJsonString(json, at, text)) << json;
        EXPECT_EQ(at, 0u) << json;
    }
}

INSTANTIATE_TEST_SUITE_P(Bytes, JsonStringTest, ::testing::ValuesIn(CASES),
                         [](const auto& row) { return std::string(row.param.name); });

} // namespace
} // namespace quarn::test
