// UndoingBook: the engine's `restore` hook (services/engine/logged_state.hpp) for a book whose
// restore is its `undo(state, replaced)`, which puts back what a change replaced, followed by
// its `refresh` of the same, with the other hooks of PlainBook. A book derives from it with its
// own type (`class Book : public engine::UndoingBook<Book>`). Stateless; it runs under the
// engine's lock, as the book's own `undo` and `refresh` do.
#pragma once

#include "services/engine/logged_state.hpp"

namespace quoravin::services::engine {

template <class Book>
struct UndoingBook : PlainBook {
    template <class State, class Replaced>
    void restore(State& state, const Replaced& replaced, DocumentSizes* sizes) {
        Book::undo(state, replaced);
        static_cast<Book&>(*this).refresh(state, replaced, sizes);
    }
    // The same, for a book whose `refresh` is const.
    template <class State, class Replaced>
    void restore(State& state, const Replaced& replaced, DocumentSizes* sizes) const {
        Book::undo(state, replaced);
        static_cast<const Book&>(*this).refresh(state, replaced, sizes);
    }
};

}  // namespace quoravin::services::engine
