#include "formats/number_text.h"

#include <gtest/gtest.h>

using namespace qvx;

TEST(ReadNumberText, LeadingBlanksSignDigitsUpToTheFirstOtherCharacter)
{
    struct Case {
        const wchar_t *text;
        int64_t value;
    } cases[] = {
        {L"  42", 42}, {L"-5", -5},      {L"12abc", 12}, {L"abc", 0},  {L"", 0},     {L"+7", 7},
        {L"\t\r\n 9", 9}, {L"- 5", 0},   {L"+-5", 0},    {L"0012", 12}, {L"-0", 0},  {L"3 4", 3},
        {L"1.9", 1},   {L" -2147483648", INT32_MIN},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(ReadInt32Text(c.text), c.value) << "text \"" << testing::PrintToString(c.text) << "\"";
        EXPECT_EQ(ReadInt64Text(c.text), c.value) << "text \"" << testing::PrintToString(c.text) << "\"";
    }
    EXPECT_EQ(ReadInt32Text(nullptr), 0);
    EXPECT_EQ(ReadInt64Text(nullptr), 0);
}

TEST(ReadNumberText, SaturatesAtTheTypesLimits)
{
    EXPECT_EQ(ReadInt32Text(L"2147483647"), INT32_MAX);
    EXPECT_EQ(ReadInt32Text(L"2147483648"), INT32_MAX);
    EXPECT_EQ(ReadInt32Text(L"-2147483649"), INT32_MIN);
    EXPECT_EQ(ReadInt32Text(L"99999999999999999999999x"), INT32_MAX);
    EXPECT_EQ(ReadInt32Text(L"-99999999999999999999999"), INT32_MIN);

    EXPECT_EQ(ReadInt64Text(L"2147483648"), 2147483648LL);
    EXPECT_EQ(ReadInt64Text(L"9223372036854775807"), INT64_MAX);
    EXPECT_EQ(ReadInt64Text(L"9223372036854775808"), INT64_MAX);
    EXPECT_EQ(ReadInt64Text(L"-9223372036854775808"), INT64_MIN);
    EXPECT_EQ(ReadInt64Text(L"-9223372036854775809"), INT64_MIN);
    EXPECT_EQ(ReadInt64Text(L"123456789012345678901234567890"), INT64_MAX);
}
