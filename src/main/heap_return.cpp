#include "main/heap_return.hpp"

#include <dlfcn.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <utility>

#include "models/sanitizers.hpp"

namespace quoravin {

namespace {

// The second field of /proc/self/statm: resident pages.
std::uint64_t resident_bytes() {
    std::FILE* statm = std::fopen("/proc/self/statm", "r");
    if (statm == nullptr) return 0;
    unsigned long long size = 0, resident = 0;
    const int read = std::fscanf(statm, "%llu %llu", &size, &resident);
    std::fclose(statm);
    if (read != 2) return 0;
    return static_cast<std::uint64_t>(resident) * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
}

// jemalloc's control call, found in the process when jemalloc is its allocator; else null.
using Control = int (*)(const char*, void*, std::size_t*, void*, std::size_t);
Control jemalloc_control() {
    static const auto control = reinterpret_cast<Control>(::dlsym(RTLD_DEFAULT, "mallctl"));
    return control;
}

// The bytes of the pages that jemalloc's arenas hold free, from its statistics refreshed first;
// none when it keeps no statistics.
std::optional<std::uint64_t> jemalloc_free_bytes() {
    const auto control = jemalloc_control();
    std::uint64_t epoch = 1;
    std::size_t size = sizeof epoch;
    if (control == nullptr || control("epoch", &epoch, &size, &epoch, size) != 0) return std::nullopt;
    std::size_t pages = 0;
    size = sizeof pages;
    if (control("stats.arenas.4096.pdirty", &pages, &size, nullptr, 0) != 0) return std::nullopt;
    return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
}

// jemalloc gives back the free pages of every arena that have not been used again for as long
// as malloc_conf says (main/main.cpp). It does so itself only as the arena's threads allocate,
// so an arena that went quiet keeps them until this call.
void return_aged_pages() {
    if (const auto control = jemalloc_control()) {
        (void)control("arena.4096.decay", nullptr, nullptr, nullptr, 0);
    }
}

}  // namespace

void return_free_pages() {
    if constexpr (models::allocator_replaced) return;
    if (const auto control = jemalloc_control()) {
        // Arena 4096 stands for every arena (jemalloc's MALLCTL_ARENAS_ALL).
        (void)control("arena.4096.purge", nullptr, nullptr, nullptr, 0);
        return;
    }
    ::malloc_trim(0);
}

bool glibc_allocator() { return !models::allocator_replaced && jemalloc_control() == nullptr; }

HeapReturn::Heap HeapReturn::process_heap() {
    if (!models::allocator_replaced && jemalloc_free_bytes()) {
        return {resident_bytes, return_aged_pages, [] { return jemalloc_free_bytes().value_or(0); }};
    }
    return {resident_bytes, return_free_pages, nullptr};
}

bool HeapReturn::look(const Heap& heap, std::uint64_t growth, std::uint64_t& floor) {
    if (heap.free) {
        if (heap.free() < growth) return false;
        heap.give_back();
        return true;
    }
    const auto resident = heap.resident();
    if (resident < floor) floor = resident;
    if (resident - floor < growth) return false;
    heap.give_back();
    floor = heap.resident();
    return true;
}

HeapReturn::HeapReturn(Heap heap, std::uint64_t growth, std::chrono::milliseconds period) {
    thread_ = std::thread([this, heap = std::move(heap), growth, period] {
        std::uint64_t floor = heap.resident();
        while (!stopping_.wait_for(period)) look(heap, growth, floor);
    });
}

HeapReturn::~HeapReturn() {
    stopping_.request();
    thread_.join();
}

}  // namespace quoravin
