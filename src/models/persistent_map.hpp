// PersistentMap: an ordered map whose versions share structure (a height-balanced tree with path
// copying). Copying a map costs O(1); find, insert, erase, lower_bound, the position of a key
// (`rank`) and the entry at a position (`nth`, each node knows the size of its subtree) cost
// O(log n); a change never affects another copy. `diff` reports the entries in which two
// versions differ while skipping the subtrees they share, so comparing a version with one
// derived from it by k changes costs about O(k log n).
// A map is a value: one map object is not safe to change from two threads, but distinct copies
// (which share nodes) may be read and changed on different threads at once, since shared nodes are
// immutable and held by reference counts.
#pragma once

#include <algorithm>
#include <cstddef>
#include <functional>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

namespace quoravin::models {

template <class Key, class Value, class Compare = std::less<>>
class PersistentMap {
  public:
    using key_type = Key;
    using mapped_type = Value;
    using value_type = std::pair<const Key, Value>;

  private:
    struct Node;
    using NodePtr = std::shared_ptr<const Node>;
    using EntryPtr = std::shared_ptr<const value_type>;

    // Entries live apart from the nodes, so that copying a path or rotating copies pointers
    // only, whatever the size of the value.
    struct Node {
        EntryPtr entry;
        NodePtr left;
        NodePtr right;
        int height = 1;
        std::size_t count = 1;  // the entries of this subtree
    };

  public:
    // An in-order position. It holds the version it walks, so it stays valid whatever happens to
    // the map it came from afterwards, and keeps walking that version.
    class const_iterator {
      public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = PersistentMap::value_type;
        using difference_type = std::ptrdiff_t;
        using pointer = const value_type*;
        using reference = const value_type&;

        const_iterator() = default;
        reference operator*() const { return *path_.back()->entry; }
        pointer operator->() const { return path_.back()->entry.get(); }
        const_iterator& operator++() {
            const Node* node = path_.back();
            path_.pop_back();
            descend_left(node->right.get());
            return *this;
        }
        const_iterator operator++(int) {
            const_iterator before = *this;
            ++*this;
            return before;
        }
        bool operator==(const const_iterator& other) const {
            if (path_.empty() || other.path_.empty()) return path_.empty() == other.path_.empty();
            return path_.back() == other.path_.back();
        }

      private:
        friend class PersistentMap;
        // path_ holds the ancestors of the current node whose left subtree holds it, plus the
        // node itself at the back; hence only those ancestors are visited next.
        void descend_left(const Node* node) {
            for (; node; node = node->left.get()) path_.push_back(node);
        }
        NodePtr root_;
        std::vector<const Node*> path_;
    };
    using iterator = const_iterator;

    PersistentMap() = default;
    PersistentMap(std::initializer_list<value_type> entries) {
        for (const auto& entry : entries) insert_or_assign(entry.first, entry.second);
    }

    // A map of `entries` built in O(n). When the keys are strictly ascending, as they come from
    // an ordered source, the tree is built directly; otherwise they are inserted one by one
    // (a later duplicate replaces an earlier one).
    static PersistentMap from_sorted(std::vector<std::pair<Key, Value>> entries) {
        PersistentMap map;
        for (std::size_t k = 1; k < entries.size(); ++k) {
            if (!map.less_(entries[k - 1].first, entries[k].first)) {
                for (auto& [key, value] : entries) {
                    map.insert_or_assign(std::move(key), std::move(value));
                }
                return map;
            }
        }
        map.root_ = build(entries, 0, entries.size());
        map.size_ = entries.size();
        return map;
    }

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }

    const_iterator begin() const {
        const_iterator it;
        it.root_ = root_;
        it.descend_left(root_.get());
        return it;
    }
    const_iterator end() const { return {}; }

    // The value under `key`, or null.
    template <class K>
    const Value* find(const K& key) const {
        const Node* node = root_.get();
        while (node) {
            if (less_(key, node->entry->first)) {
                node = node->left.get();
            } else if (less_(node->entry->first, key)) {
                node = node->right.get();
            } else {
                return &node->entry->second;
            }
        }
        return nullptr;
    }
    template <class K>
    bool contains(const K& key) const {
        return find(key) != nullptr;
    }
    // The value under `key`; throws std::out_of_range when there is none.
    template <class K>
    const Value& at(const K& key) const {
        const Value* value = find(key);
        if (value == nullptr) throw std::out_of_range("PersistentMap::at");
        return *value;
    }

    // The first entry whose key is not less than `key`.
    template <class K>
    const_iterator lower_bound(const K& key) const {
        const_iterator it;
        it.root_ = root_;
        const Node* node = root_.get();
        std::size_t keep = 0;  // length of the path up to the best candidate so far
        while (node) {
            it.path_.push_back(node);
            if (less_(node->entry->first, key)) {
                node = node->right.get();
                // A node passed on the right is not a successor: drop it from the path.
                it.path_.pop_back();
            } else {
                keep = it.path_.size();
                node = node->left.get();
            }
        }
        it.path_.resize(keep);
        return it;
    }

    // The entry at position `index` in key order (0 is the first), or end() when there are no
    // more entries than `index`.
    const_iterator nth(std::size_t index) const {
        if (index >= size_) return end();
        const_iterator it;
        it.root_ = root_;
        const Node* node = root_.get();
        while (node) {
            const std::size_t before = count_of(node->left);
            if (index == before) {
                it.path_.push_back(node);
                break;
            }
            if (index < before) {
                // The position lies in the left subtree: this node comes after it.
                it.path_.push_back(node);
                node = node->left.get();
            } else {
                index -= before + 1;
                node = node->right.get();
            }
        }
        return it;
    }

    // The position of the first entry whose key is not less than `key`: the number of entries
    // before it.
    template <class K>
    std::size_t rank(const K& key) const {
        std::size_t before = 0;
        const Node* node = root_.get();
        while (node) {
            if (less_(node->entry->first, key)) {
                before += count_of(node->left) + 1;
                node = node->right.get();
            } else {
                node = node->left.get();
            }
        }
        return before;
    }

    // Sets `key` to `value`; answers whether the key was new.
    bool insert_or_assign(Key key, Value value) {
        bool added = false;
        root_ = insert(root_, std::make_shared<const value_type>(std::move(key), std::move(value)),
                       added);
        if (added) ++size_;
        return added;
    }

    // Removes `key`; answers whether it was there.
    template <class K>
    bool erase(const K& key) {
        bool removed = false;
        root_ = remove(root_, key, removed);
        if (removed) --size_;
        return removed;
    }

    void clear() {
        root_.reset();
        size_ = 0;
    }

    // Calls visit(key, value) for every entry in key order.
    template <class F>
    void for_each(F&& visit) const {
        for (const auto& [key, value] : *this) visit(key, value);
    }

    // Calls change(key, before, after) once for every key whose entry differs between the two
    // versions, in key order: `before` is null for a key only `after` has, `after` null for one
    // only `before` has. Entries are compared by identity first (a shared entry is never
    // visited) and then with `same(before_value, after_value)`.
    template <class Change, class Same = std::equal_to<>>
    static void diff(const PersistentMap& before, const PersistentMap& after, Change&& change,
                     Same&& same = {}) {
        PersistentMap::diff_nodes(before.root_, after.root_, change, same, before.less_);
    }

    // True when both hold the same entries (values compared with ==).
    friend bool operator==(const PersistentMap& a, const PersistentMap& b) {
        if (a.size_ != b.size_) return false;
        bool equal = true;
        diff(a, b, [&](const Key&, const Value*, const Value*) { equal = false; });
        return equal;
    }

    // The tree's height (0 when empty), for tests of the balance.
    int height() const { return height_of(root_); }

  private:
    static int height_of(const NodePtr& node) { return node ? node->height : 0; }
    static std::size_t count_of(const NodePtr& node) { return node ? node->count : 0; }

    static NodePtr make(NodePtr left, EntryPtr entry, NodePtr right) {
        const int height = 1 + std::max(height_of(left), height_of(right));
        const std::size_t count = 1 + count_of(left) + count_of(right);
        return std::make_shared<const Node>(
            Node{std::move(entry), std::move(left), std::move(right), height, count});
    }

    static NodePtr build(std::vector<std::pair<Key, Value>>& entries, std::size_t begin,
                         std::size_t end) {
        if (begin == end) return nullptr;
        std::size_t middle = begin + (end - begin) / 2;
        NodePtr left = build(entries, begin, middle);
        NodePtr right = build(entries, middle + 1, end);
        return make(std::move(left),
                    std::make_shared<const value_type>(std::move(entries[middle].first),
                                                       std::move(entries[middle].second)),
                    std::move(right));
    }

    static NodePtr rotate_left(const NodePtr& node) {
        const NodePtr& pivot = node->right;
        return make(make(node->left, node->entry, pivot->left), pivot->entry, pivot->right);
    }
    static NodePtr rotate_right(const NodePtr& node) {
        const NodePtr& pivot = node->left;
        return make(pivot->left, pivot->entry, make(pivot->right, node->entry, node->right));
    }

    // Joins left < entry < right whose heights may differ by any amount (AVL join).
    static NodePtr join(const NodePtr& left, EntryPtr entry, const NodePtr& right) {
        if (height_of(left) > height_of(right) + 1)
            return join_right(left, std::move(entry), right);
        if (height_of(right) > height_of(left) + 1) return join_left(left, std::move(entry), right);
        return make(left, std::move(entry), right);
    }
    static NodePtr join_right(const NodePtr& left, EntryPtr entry, const NodePtr& right) {
        const NodePtr& inner = left->right;
        if (height_of(inner) <= height_of(right) + 1) {
            NodePtr joined = make(inner, std::move(entry), right);
            if (height_of(joined) <= height_of(left->left) + 1) {
                return make(left->left, left->entry, joined);
            }
            return rotate_left(make(left->left, left->entry, rotate_right(joined)));
        }
        NodePtr joined = join_right(inner, std::move(entry), right);
        NodePtr top = make(left->left, left->entry, joined);
        if (height_of(joined) <= height_of(left->left) + 1) return top;
        return rotate_left(top);
    }
    static NodePtr join_left(const NodePtr& left, EntryPtr entry, const NodePtr& right) {
        const NodePtr& inner = right->left;
        if (height_of(inner) <= height_of(left) + 1) {
            NodePtr joined = make(left, std::move(entry), inner);
            if (height_of(joined) <= height_of(right->right) + 1) {
                return make(joined, right->entry, right->right);
            }
            return rotate_right(make(rotate_left(joined), right->entry, right->right));
        }
        NodePtr joined = join_left(left, std::move(entry), inner);
        NodePtr top = make(joined, right->entry, right->right);
        if (height_of(joined) <= height_of(right->right) + 1) return top;
        return rotate_right(top);
    }

    NodePtr insert(const NodePtr& node, EntryPtr entry, bool& added) const {
        if (!node) {
            added = true;
            return make(nullptr, std::move(entry), nullptr);
        }
        if (less_(entry->first, node->entry->first)) {
            return join(insert(node->left, std::move(entry), added), node->entry, node->right);
        }
        if (less_(node->entry->first, entry->first)) {
            return join(node->left, node->entry, insert(node->right, std::move(entry), added));
        }
        return make(node->left, std::move(entry), node->right);
    }

    // Removes the last entry of a non-empty tree into `last`.
    static NodePtr remove_last(const NodePtr& node, EntryPtr& last) {
        if (!node->right) {
            last = node->entry;
            return node->left;
        }
        return join(node->left, node->entry, remove_last(node->right, last));
    }

    static NodePtr join2(const NodePtr& left, const NodePtr& right) {
        if (!left) return right;
        EntryPtr last;
        NodePtr rest = remove_last(left, last);
        return join(rest, std::move(last), right);
    }

    template <class K>
    NodePtr remove(const NodePtr& node, const K& key, bool& removed) const {
        if (!node) return node;
        if (less_(key, node->entry->first)) {
            NodePtr left = remove(node->left, key, removed);
            return removed ? join(left, node->entry, node->right) : node;
        }
        if (less_(node->entry->first, key)) {
            NodePtr right = remove(node->right, key, removed);
            return removed ? join(node->left, node->entry, right) : node;
        }
        removed = true;
        return join2(node->left, node->right);
    }

    // Splits a tree into the entries before `key`, the entry at `key` (or null) and the entries
    // after it. Subtrees that hang off the search path are kept as they are, so shared
    // structure stays shared.
    template <class K>
    static void split(const NodePtr& node, const K& key, const Compare& less, NodePtr& before,
                      EntryPtr& at, NodePtr& after) {
        if (!node) {
            before.reset();
            at.reset();
            after.reset();
            return;
        }
        if (less(key, node->entry->first)) {
            NodePtr inner;
            split(node->left, key, less, before, at, inner);
            after = join(inner, node->entry, node->right);
        } else if (less(node->entry->first, key)) {
            NodePtr inner;
            split(node->right, key, less, inner, at, after);
            before = join(node->left, node->entry, inner);
        } else {
            before = node->left;
            at = node->entry;
            after = node->right;
        }
    }

    template <class F>
    static void walk(const NodePtr& node, F& visit) {
        if (!node) return;
        walk(node->left, visit);
        visit(*node->entry);
        walk(node->right, visit);
    }

    template <class Change, class Same>
    static void diff_nodes(const NodePtr& before, const NodePtr& after, Change& change, Same& same,
                           const Compare& less) {
        if (before == after) return;
        if (!before) {
            auto added = [&](const value_type& entry) {
                change(entry.first, static_cast<const Value*>(nullptr), &entry.second);
            };
            walk(after, added);
            return;
        }
        if (!after) {
            auto removed = [&](const value_type& entry) {
                change(entry.first, &entry.second, static_cast<const Value*>(nullptr));
            };
            walk(before, removed);
            return;
        }
        if (before->entry == after->entry) {
            // The same entry at both roots splits both key sets alike: what the left subtrees
            // hold is less than it on either side, what the right ones hold greater, so the
            // subtrees compare pairwise without a split (the common case after a path copy).
            diff_nodes(before->left, after->left, change, same, less);
            diff_nodes(before->right, after->right, change, same, less);
            return;
        }
        NodePtr lower;
        EntryPtr at;
        NodePtr upper;
        split(before, after->entry->first, less, lower, at, upper);
        diff_nodes(lower, after->left, change, same, less);
        const value_type& entry = *after->entry;
        if (!at) {
            change(entry.first, static_cast<const Value*>(nullptr), &entry.second);
        } else if (at != after->entry && !same(at->second, entry.second)) {
            change(entry.first, &at->second, &entry.second);
        }
        diff_nodes(upper, after->right, change, same, less);
    }

    NodePtr root_;
    std::size_t size_ = 0;
    [[no_unique_address]] Compare less_{};
};

}  // namespace quoravin::models
