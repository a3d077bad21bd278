// The DynamoDB JSON form of values and items.
#include <nlohmann/json.hpp>

#include "models/base64.hpp"
#include "models/dynamodb/value.hpp"

namespace quoravin::models::dynamodb::value {

namespace {

// Inherits the call operator of each lambda passed in, so overload resolution inside std::visit
// picks the one for the alternative held. An alternative that no lambda accepts is a compile
// error, which catches a new value type left out of payload.
template <class... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

// Gives the part that stands behind the type tag. The lambdas spell out their return type because
// std::visit needs one common type from them. Lists and maps call back into to_json, so the
// recursion goes as deep as the value is nested.
nlohmann::json payload(const AttributeValue& value) {
    return std::visit(
        Overloaded{
            [](const S& s) -> nlohmann::json { return s.value; },
            [](const N& n) -> nlohmann::json { return n.value.render(); },
            [](const B& b) -> nlohmann::json { return base64::encode(b.value); },
            [](const Bool& b) -> nlohmann::json { return b.value; },
            [](const Null&) -> nlohmann::json { return true; },
            [](const L& l) -> nlohmann::json {
                // Starts from an explicit array so that an empty list dumps as [], where a default
                // json would dump as null.
                auto out = nlohmann::json::array();
                for (const auto& element : l.value) out.push_back(element.to_json());
                return out;
            },
            [](const M& m) -> nlohmann::json { return to_json(m.value); },
            [](const SS& set) -> nlohmann::json {
                auto out = nlohmann::json::array();
                for (const auto& member : set.value) out.push_back(member);
                return out;
            },
            [](const NS& set) -> nlohmann::json {
                auto out = nlohmann::json::array();
                // Numbers go out as strings, here and for N, so no digits are lost to a JSON
                // double.
                for (const auto& member : set.value) out.push_back(member.render());
                return out;
            },
            [](const BS& set) -> nlohmann::json {
                auto out = nlohmann::json::array();
                for (const auto& member : set.value) out.push_back(base64::encode(member));
                return out;
            },
        },
        value.variant());
}

}  // namespace

nlohmann::json AttributeValue::to_json() const {
    nlohmann::json out = nlohmann::json::object();
    out[std::string(tag())] = payload(*this);
    return out;
}

nlohmann::json to_json(const Item& item) {
    // nlohmann::json objects keep their members in byte order of the names.
    nlohmann::json out = nlohmann::json::object();
    for (const auto& [name, value] : item) out[name] = value.to_json();
    return out;
}

}  // namespace quoravin::models::dynamodb::value
