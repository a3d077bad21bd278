#include "main/heap_return.hpp"

#include <malloc.h>
#include <unistd.h>

#include <cstdio>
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

}  // namespace

HeapReturn::Heap HeapReturn::process_heap() {
    return {resident_bytes, [] {
                if constexpr (!models::address_sanitized) ::malloc_trim(0);
            }};
}

bool HeapReturn::look(const Heap& heap, std::uint64_t growth, std::uint64_t& floor) {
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
