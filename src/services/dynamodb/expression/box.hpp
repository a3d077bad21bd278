// Box<T>: the owning pointer of one child node in an expression tree. Copies are deep, so trees
// are plain values; never null once built. Not shared between threads while being changed.
#pragma once

#include <memory>
#include <utility>

namespace quoravin::services::dynamodb::expression {

template <typename T>
class Box {
  public:
    Box(T value) : held_(std::make_unique<T>(std::move(value))) {}
    Box(const Box& other) : held_(std::make_unique<T>(*other.held_)) {}
    Box(Box&&) noexcept = default;
    Box& operator=(const Box& other) {
        if (this != &other) held_ = std::make_unique<T>(*other.held_);
        return *this;
    }
    Box& operator=(Box&&) noexcept = default;
    ~Box() = default;

    T& operator*() { return *held_; }
    const T& operator*() const { return *held_; }
    T* operator->() { return held_.get(); }
    const T* operator->() const { return held_.get(); }

  private:
    std::unique_ptr<T> held_;
};

}  // namespace quoravin::services::dynamodb::expression
