/*
 * Walks document paths through nested maps and lists. Reading is a loop in value_at that answers
 * null when a step does not fit, while the editing functions recurse and throw. The member
 * functions take a step by name in a map, the nested ones choose between map and list, and they
 * call each other with one step fewer until the last. The checks run on the way down and the
 * single change comes at the end, so a path that throws leaves the item as it was.
 */
#include "services/dynamodb/expression/document.hpp"

#include <string>
#include <variant>

#include "models/error.hpp"

namespace quoravin::services::dynamodb::expression::document {

namespace value = models::dynamodb::value;

namespace {

AwsError invalid_path() {
    return AwsError("ValidationException",
                    "The document path provided in the update expression is invalid for update",
                    400);
}

const std::string* name_of(const ast::PathElement& element) {
    const auto* name = std::get_if<ast::Name>(&element);
    return name == nullptr ? nullptr : &name->text;
}

const std::uint64_t* index_of(const ast::PathElement& element) {
    const auto* index = std::get_if<ast::Index>(&element);
    return index == nullptr ? nullptr : &index->value;
}

// A nested step: a name into an M value or an index into an L value; any other pair cannot be
// followed for writing or removing.
std::variant<value::M*, value::L*> step_into(AttributeValue& container, Steps path) {
    // Guards the dereferences of path.begin below; an empty path has no first step.
    if (path.size() == 0) throw invalid_path();
    auto* map = std::get_if<value::M>(&container.variant());
    if (map != nullptr && name_of(*path.begin) != nullptr) return map;
    auto* list = std::get_if<value::L>(&container.variant());
    if (list != nullptr && index_of(*path.begin) != nullptr) return list;
    throw invalid_path();
}

}  // namespace

const AttributeValue* value_at(const Item& item, const ast::Path& path) {
    if (path.elements.empty()) return nullptr;
    const auto* first = name_of(path.elements.front());
    // An item is a map at its top level, so a path that starts with an index leads nowhere.
    if (first == nullptr) return nullptr;
    const auto found = item.find(*first);
    if (found == item.end()) return nullptr;
    // Only this pointer moves from level to level; no value is copied.
    const AttributeValue* current = &found->second;
    for (std::size_t i = 1; i < path.elements.size(); ++i) {
        const auto& element = path.elements[i];
        if (const auto* name = name_of(element)) {
            const auto* map = std::get_if<value::M>(&current->variant());
            if (map == nullptr) return nullptr;
            const auto member = map->value.find(*name);
            if (member == map->value.end()) return nullptr;
            current = &member->second;
        } else {
            const auto* list = std::get_if<value::L>(&current->variant());
            const auto index = *index_of(element);
            // The null test must come first, since the length is read through list. With three
            // elements, index 2 is found and index 3 gives null.
            if (list == nullptr || index >= list->value.size()) return nullptr;
            current = &list->value[index];
        }
    }
    return current;
}

// The steps point into the path's own storage, so the path must outlive them and stay unchanged.
Steps steps_of(const ast::Path& path) {
    return {path.elements.data(), path.elements.data() + path.elements.size()};
}

void put_member(Item& map, Steps path, AttributeValue value) {
    if (path.size() == 0) throw invalid_path();
    const auto* name = name_of(*path.begin);
    if (name == nullptr) throw invalid_path();
    if (path.size() == 1) {
        // Adds the member or replaces the old value, whatever its type was.
        map.insert_or_assign(*name, std::move(value));
        return;
    }
    const auto member = map.find(*name);
    if (member == map.end()) throw invalid_path();
    put_nested(member->second, path.rest(), std::move(value));
}

void put_nested(AttributeValue& container, Steps path, AttributeValue value) {
    const auto step = step_into(container, path);
    if (auto* const* map = std::get_if<value::M*>(&step)) {
        // The path is passed on whole: step_into only looked at the first step, and put_member
        // consumes it.
        put_member((*map)->value, path, std::move(value));
        return;
    }
    value::L* list = std::get<value::L*>(step);
    const auto* index = index_of(*path.begin);
    if (*index < list->value.size()) {
        if (path.size() == 1) {
            list->value[*index] = std::move(value);
        } else {
            put_nested(list->value[*index], path.rest(), std::move(value));
        }
        return;
    }
    // An index past the end can only append, and only as the last step, because there is no
    // element to descend into. The gap is not filled: storing at index 7 in a list of two makes
    // the value element 2.
    if (path.size() != 1) throw invalid_path();
    list->value.push_back(std::move(value));
}

void remove_member(Item& map, Steps path) {
    if (path.size() == 0) throw invalid_path();
    const auto* name = name_of(*path.begin);
    if (name == nullptr) throw invalid_path();
    const auto member = map.find(*name);
    // The last step is handled before the missing-member check, so removing an absent name does
    // nothing, while an absent parent throws.
    if (path.size() == 1) {
        if (member != map.end()) map.erase(member);
        return;
    }
    if (member == map.end()) throw invalid_path();
    remove_nested(member->second, path.rest());
}

void remove_nested(AttributeValue& container, Steps path) {
    const auto step = step_into(container, path);
    if (auto* const* map = std::get_if<value::M*>(&step)) {
        remove_member((*map)->value, path);
        return;
    }
    value::L* list = std::get<value::L*>(step);
    const auto* index = index_of(*path.begin);
    if (*index < list->value.size()) {
        if (path.size() == 1) {
            // Later elements move down by one: after removing index 0 from 0, 1, 2, index 0 holds
            // 1. A caller that removes several indexes from one list must allow for this.
            list->value.erase(list->value.begin() + static_cast<std::ptrdiff_t>(*index));
        } else {
            remove_nested(list->value[*index], path.rest());
        }
        return;
    }
    // An index past the end is ignored as the last step, but cannot be passed through.
    if (path.size() != 1) throw invalid_path();
}

}  // namespace quoravin::services::dynamodb::expression::document
