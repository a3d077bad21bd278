// TextValue: the base of the value types that are one checked or normalised text (a DNS name, a
// zone or change identifier, a record type, a repository name, an image tag or digest): compared
// as their text, and never with a value of another such type. Plain values; safe to copy and to
// share read-only between threads.
#pragma once

#include <compare>
#include <string>
#include <utility>

namespace quoravin::models {

// `Value` derives from TextValue<Value> and makes its values through its own checks.
template <class Value>
class TextValue {
  public:
    const std::string& text() const { return text_; }

    bool operator==(const TextValue&) const = default;
    auto operator<=>(const TextValue&) const = default;

  protected:
    TextValue() = default;
    explicit TextValue(std::string text) : text_(std::move(text)) {}

    // A value of `text` as it stands (a stored one): no check, no normalisation. `Value` must
    // be default-constructible.
    static Value stored(std::string text) {
        Value value;
        static_cast<TextValue&>(value).text_ = std::move(text);
        return value;
    }

  private:
    std::string text_;
};

}  // namespace quoravin::models
