#include "rtl/IntText.h"
#include "rtl/Exception.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

struct Case {
    const char* text;
    std::optional<int32_t> value;
};

const Case kCases[] = {
    {"0", 0},
    {"80", 80},
    {"   80", 80},
    {"+80", 80},
    {"-1", -1},
    {"007", 7},
    {"2147483647", INT32_MAX},
    {"-2147483648", INT32_MIN},
    {"2147483648", std::nullopt},
    {"-2147483649", std::nullopt},
    {"99999999999999999999", std::nullopt},
    {"$50", 80},
    {"x50", 80},
    {"X50", 80},
    {"0x50", 80},
    {"0X50", 80},
    {"0xff", 255},
    {"$FFFFFFFF", -1},
    {"$80000000", INT32_MIN},
    {"$100000000", std::nullopt},
    {"$0000000000000001", 1},
    {"  $1F", 31},
    {"", std::nullopt},
    {"   ", std::nullopt},
    {"80 ", std::nullopt},
    {"\t80", std::nullopt},
    {"80a", std::nullopt},
    {"abc", std::nullopt},
    {"+", std::nullopt},
    {"-", std::nullopt},
    {"$", std::nullopt},
    {"0x", std::nullopt},
    {"-$50", std::nullopt},
    {"+0x50", std::nullopt},
    {"- 1", std::nullopt},
    {"1 2", std::nullopt},
    {"$G", std::nullopt},
};

TEST(IntText, ReadsByTheIntegerTextRule) {
    for (const Case& c : kCases)
        EXPECT_EQ(rtl::TryStrToInt(c.text), c.value) << "text: '" << c.text << "'";
}

TEST(IntText, RejectionRaisesConvertErrorQuotingTheTextAsGiven) {
    for (const char* text : {"80 ", "", "abc", "2147483648"}) {
        try {
            rtl::StrToInt(text);
            ADD_FAILURE() << "accepted '" << text << "'";
        } catch (const rtl::EConvertError& e) {
            EXPECT_EQ(e.Message(), std::string("'") + text + "' is not a valid integer value");
        }
    }
    EXPECT_EQ(rtl::StrToInt(" 80"), 80);
}

TEST(IntText, WritesPlainDecimal) {
    EXPECT_EQ(rtl::IntToStr(0), "0");
    EXPECT_EQ(rtl::IntToStr(-65536), "-65536");
    EXPECT_EQ(rtl::IntToStr(INT32_MIN), "-2147483648");
    EXPECT_EQ(rtl::IntToStr(1234567), "1234567");
}

} // namespace
