#include "models/json/reader.hpp"

namespace quoravin::models::json {

nlohmann::json read_value(Cursor& cursor) {
    switch (cursor.peek_kind()) {
        case Kind::End:
            cursor.fail_peek(fault::eof_value);
        case Kind::Null:
            cursor.read_null();
            return nullptr;
        case Kind::Bool:
            return cursor.read_bool();
        case Kind::Number: {
            Number number = cursor.read_number();
            switch (number.type) {
                case Number::Type::Unsigned:
                    return number.u;
                case Number::Type::Signed:
                    return number.i;
                case Number::Type::Float:
                    return number.f;
            }
            return nullptr;
        }
        case Kind::String:
            return nlohmann::json(std::string(cursor.read_string()));
        case Kind::Array: {
            cursor.begin_array();
            nlohmann::json array = nlohmann::json::array();
            auto& elements = array.get_ref<nlohmann::json::array_t&>();
            bool first = true;
            while (cursor.next_element(first)) elements.push_back(read_value(cursor));
            cursor.end_array();
            return array;
        }
        case Kind::Object: {
            cursor.begin_object();
            nlohmann::json object = nlohmann::json::object();
            auto& members = object.get_ref<nlohmann::json::object_t&>();
            bool first = true;
            while (cursor.next_member(first)) {
                std::string key(cursor.read_string());
                cursor.expect_colon();
                members.insert_or_assign(members.end(), std::move(key), read_value(cursor));
            }
            cursor.end_object();
            return object;
        }
        case Kind::Other:
            break;
    }
    cursor.fail_peek(fault::expected_value);
}

nlohmann::json parse(std::string_view text, const ReadOptions& options) {
    Cursor cursor(text, options.max_depth);
    nlohmann::json value = read_value(cursor);
    if (!options.stop_after_root) cursor.finish();
    return value;
}

}  // namespace quoravin::models::json
