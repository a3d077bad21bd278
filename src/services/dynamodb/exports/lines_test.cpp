/*
 * Pins the exact text of export output, first for single attribute values in Ion and then for
 * whole record lines in both DynamoDB JSON and Ion. Expected strings are compared byte for byte,
 * so spacing, member order and number form are part of what is fixed here. The line tests render
 * one record object in both formats, which shows that the choice of format is made when a line is
 * written and not when the record is built.
 */
#include <gtest/gtest.h>

#include "models/dynamodb/value.hpp"
#include "services/dynamodb/exports/ion.hpp"
#include "services/dynamodb/exports/lines.hpp"
#include "services/dynamodb/vocabulary.hpp"

namespace quoravin::services::dynamodb::exports::lines_test {
namespace {

using namespace models::dynamodb::value;
using namespace lines;

// std::get throws std::bad_variant_access when the parse yields anything but a Number, so a
// mistyped literal ends the test instead of feeding a wrong value into a comparison.
Number number(std::string_view text) { return std::get<Number>(Number::parse(text)); }

// Moves the item into shared const storage, so several table rows can hold the same image at the
// cost of a pointer.
ItemPointer shared(Item item) { return std::make_shared<const Item>(std::move(item)); }

TEST(ExportLines, IonValues) {
    // Whole numbers end in a point, so 1e3 becomes 1000. and reads as an Ion decimal, not an
    // integer. Maps and sets come out sorted whatever order they were given in, and number sets
    // sort by value: 10 and 2.5 give 2.5 first, where text order would put 10 first. The binary
    // row passes length 2 because a plain C string would stop at its leading zero byte.
    const struct {
        AttributeValue value;
        std::string ion;
    } cases[] = {
        {N{number("5")}, "5."},
        {N{number("-12")}, "-12."},
        {N{number("0")}, "0."},
        {N{number("1.5")}, "1.5"},
        {N{number("1e3")}, "1000."},
        {S{std::string("a\tb\x01\n\r\"\\") + '\0' + "\x7f\x1f" + "é"}, "\"a\\tb\\x01\\n\\r\\\"\\\\\\0\\x7f\\x1fé\""},
        {B{std::string("\x00\xff", 2)}, "{{AP8=}}"},
        {Bool{true}, "true"},
        {Bool{false}, "false"},
        {Null{}, "null"},
        {L{{S{"x"}, N{number("2")}}}, "[\"x\",2.]"},
        {L{}, "[]"},
        {M{}, "{}"},
        {M{{{"b", Null{}}, {"a", Bool{true}}}}, "{\"a\":true,\"b\":null}"},
        {SS{{"b", "a"}}, "$dynamodb_SS::[\"a\",\"b\"]"},
        {NS{{number("10"), number("2.5")}}, "$dynamodb_NS::[2.5,10.]"},
        {BS{{"\x01"}}, "$dynamodb_BS::[{{AQ==}}]"},
    };
    for (const auto& c : cases) EXPECT_EQ(ion::value(c.value), c.ion) << c.ion;
}

TEST(ExportLines, FullRecordLines) {
    // The item is given with pk first, yet both formats write n first, so the output order comes
    // from the names.
    const ExportRecord record{FullRecord{shared({{"pk", S{"a"}}, {"n", N{number("5")}}})}};
    EXPECT_EQ(record.line(ExportFormat::DYNAMODB_JSON), "{\"Item\":{\"n\":{\"N\":\"5\"},\"pk\":{\"S\":\"a\"}}}");
    EXPECT_EQ(record.line(ExportFormat::ION), "$ion_1_0 {Item:{\"n\":5.,\"pk\":\"a\"}}");
}

TEST(ExportLines, ChangeRecordLinesPerImage) {
    const Item keys{{"pk", S{"a"}}};
    const auto old_image = shared({{"pk", S{"a"}}, {"v", N{number("1")}}});
    const auto new_image = shared({{"pk", S{"a"}}, {"v", N{number("2")}}});
    // The rows cover the four pairings of absent and present images. A null pointer leaves its
    // member out altogether; it is not written as null.
    const struct {
        ItemPointer old_image, new_image;
        std::string json, ion;
    } cases[] = {
        // A deletion under NEW_IMAGE: the old image is dropped by the job, no new image.
        {nullptr, nullptr, "{\"Metadata\":{\"WriteTimestampMicros\":{\"N\":\"1700000000000001\"}},\"Keys\":{\"pk\":{\"S\":\"a\"}}}",
         "$ion_1_0 {Metadata:{WriteTimestampMicros:1700000000000001.},Keys:{\"pk\":\"a\"}}"},
        // A deletion under NEW_AND_OLD_IMAGES.
        {old_image, nullptr,
         "{\"Metadata\":{\"WriteTimestampMicros\":{\"N\":\"1700000000000001\"}},\"Keys\":{\"pk\":{\"S\":\"a\"}},"
         "\"OldImage\":{\"pk\":{\"S\":\"a\"},\"v\":{\"N\":\"1\"}}}",
         "$ion_1_0 {Metadata:{WriteTimestampMicros:1700000000000001.},Keys:{\"pk\":\"a\"},"
         "OldImage:{\"pk\":\"a\",\"v\":1.}}"},
        // An update under NEW_IMAGE.
        {nullptr, new_image,
         "{\"Metadata\":{\"WriteTimestampMicros\":{\"N\":\"1700000000000001\"}},\"Keys\":{\"pk\":{\"S\":\"a\"}},"
         "\"NewImage\":{\"pk\":{\"S\":\"a\"},\"v\":{\"N\":\"2\"}}}",
         "$ion_1_0 {Metadata:{WriteTimestampMicros:1700000000000001.},Keys:{\"pk\":\"a\"},"
         "NewImage:{\"pk\":\"a\",\"v\":2.}}"},
        // An update under NEW_AND_OLD_IMAGES: old before new.
        {old_image, new_image,
         "{\"Metadata\":{\"WriteTimestampMicros\":{\"N\":\"1700000000000001\"}},\"Keys\":{\"pk\":{\"S\":\"a\"}},"
         "\"OldImage\":{\"pk\":{\"S\":\"a\"},\"v\":{\"N\":\"1\"}},\"NewImage\":{\"pk\":{\"S\":\"a\"},\"v\":{\"N\":\"2\"}}}",
         "$ion_1_0 {Metadata:{WriteTimestampMicros:1700000000000001.},Keys:{\"pk\":\"a\"},"
         "OldImage:{\"pk\":\"a\",\"v\":1.},NewImage:{\"pk\":\"a\",\"v\":2.}}"},
    };
    for (const auto& c : cases) {
        // The timestamp ends in 1 so that rounding or a cut to milliseconds would change the
        // expected text.
        const ExportRecord record{ChangeRecord{c.old_image, c.new_image, keys, 1'700'000'000'000'001}};
        EXPECT_EQ(record.line(ExportFormat::DYNAMODB_JSON), c.json);
        EXPECT_EQ(record.line(ExportFormat::ION), c.ion);
    }
}

}  // namespace
}  // namespace quoravin::services::dynamodb::exports::lines_test
