/*
 * Checks the UUID writer and the form test against fixed bytes and texts, so that the results are
 * exact although v4 is meant for random input.
 */
#include "models/uuid.hpp"

#include <gtest/gtest.h>

namespace quoravin::models::uuid {
namespace {

TEST(Uuid, VersionAndVariantBitsSetAndTheFormsWritten) {
    Bytes all{};
    all.fill(0xff);
    // All ones show the bits that are cleared, all zeros those that are set: byte 6 goes from ff
    // to 4f, byte 8 from ff to bf.
    EXPECT_EQ(v4(all), "ffffffff-ffff-4fff-bfff-ffffffffffff");
    EXPECT_EQ(v4(Bytes{}), "00000000-0000-4000-8000-000000000000");
    const Bytes bytes{0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc, 0xde, 0xf0,
                      0x0f, 0xed, 0xcb, 0xa9, 0x87, 0x65, 0x43, 0x21};
    // Only bytes 6 and 8 change: de becomes 4e and 0f becomes 8f.
    EXPECT_EQ(v4(bytes), "12345678-9abc-4ef0-8fed-cba987654321");
    EXPECT_EQ(v4(bytes, Form::compact), "123456789abc4ef08fedcba987654321");
    EXPECT_EQ(v4(bytes, Form::compact, hex::Case::upper), "123456789ABC4EF08FEDCBA987654321");
}

TEST(Uuid, MatchesItsFormInEitherCaseOnly) {
    struct Row {
        const char* text;
        Form form;
        bool matches;
    };
    // The text ending in "g" has the right length and fails on that digit alone. A text in the
    // other form fails on length, 36 against 32.
    const Row rows[] = {
        {"12345678-9abc-4ef0-8fed-cba987654321", Form::hyphenated, true},
        {"12345678-9ABC-4EF0-8FED-CBA987654321", Form::hyphenated, true},
        {"12345678-9abc-4ef0-8fed-cba98765432", Form::hyphenated, false},
        {"12345678-9abc-4ef0-8fed-cba98765432g", Form::hyphenated, false},
        {"123456789-abc-4ef0-8fed-cba98765432", Form::hyphenated, false},
        {"123456789abc4ef08fedcba987654321", Form::hyphenated, false},
        {"123456789abc4ef08fedcba987654321", Form::compact, true},
        {"12345678-9abc-4ef0-8fed-cba987654321", Form::compact, false},
        {"", Form::compact, false},
    };
    for (const auto& row : rows) EXPECT_EQ(matches(row.text, row.form), row.matches) << row.text;
}

}  // namespace
}  // namespace quoravin::models::uuid
