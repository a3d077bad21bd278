/*
 * Turns export records into single lines of DynamoDB JSON or Ion. ExportRecord::line visits the
 * variant, and overload resolution then finds the json_line or ion_line for a full record or a
 * change. The outer structure is written by hand, while the items inside it are rendered by the
 * JSON library or the ion functions.
 */
#include "services/dynamodb/exports/lines.hpp"

#include <nlohmann/json.hpp>

#include "services/dynamodb/exports/ion.hpp"
#include "services/dynamodb/vocabulary.hpp"

namespace quoravin::services::dynamodb::exports::lines {

namespace {

// dump() without an indent gives compact text with line breaks escaped, so a record stays on one
// line. It throws on text that is not valid UTF-8.
void json_item(const Item& item, std::string& out) { out += models::dynamodb::value::to_json(item).dump(); }

void json_line(const FullRecord& record, std::string& out) {
    out += "{\"Item\":";
    json_item(*record.item, out);
    out += '}';
}

void json_line(const ChangeRecord& record, std::string& out) {
    // The timestamp takes the form of a DynamoDB number, with its digits in quotes.
    out += "{\"Metadata\":{\"WriteTimestampMicros\":{\"N\":\"";
    out += std::to_string(record.write_time_micros);
    out += "\"}},\"Keys\":";
    json_item(record.keys, out);
    // A null image drops its key from the line altogether instead of writing null.
    if (record.old_image) {
        out += ",\"OldImage\":";
        json_item(*record.old_image, out);
    }
    if (record.new_image) {
        out += ",\"NewImage\":";
        json_item(*record.new_image, out);
    }
    out += '}';
}

void ion_line(const FullRecord& record, std::string& out) {
    out += "$ion_1_0 {Item:";
    ion::members(*record.item, out);
    out += '}';
}

void ion_line(const ChangeRecord& record, std::string& out) {
    // Goes through Number so that ion::decimal can add the trailing point: 25 would be written as
    // "25.".
    const auto micros = Number::parse(std::to_string(record.write_time_micros));
    out += "$ion_1_0 {Metadata:{WriteTimestampMicros:";
    // A 64-bit integer always reads as a Number (at most 19 digits).
    ion::decimal(std::get<Number>(micros), out);
    out += "},Keys:";
    ion::members(record.keys, out);
    if (record.old_image) {
        out += ",OldImage:";
        ion::members(*record.old_image, out);
    }
    if (record.new_image) {
        out += ",NewImage:";
        ion::members(*record.new_image, out);
    }
    out += '}';
}

}  // namespace

void ExportRecord::line(ExportFormat format, std::string& out) const {
    std::visit(
        [format, &out](const auto& alternative) {
            // Every format other than ION is written as JSON.
            if (format == ExportFormat::ION) {
                ion_line(alternative, out);
            } else {
                json_line(alternative, out);
            }
        },
        record);
}

std::string ExportRecord::line(ExportFormat format) const {
    std::string out;
    line(format, out);
    return out;
}

}  // namespace quoravin::services::dynamodb::exports::lines
