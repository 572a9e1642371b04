#include "docx/TreeArena.h"

#include <QtGlobal>

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

namespace {

constexpr size_t kHugePage = size_t(2) * 1024 * 1024;
constexpr size_t kSmallPage = 4096;
// What pugixml's blocks need; its pages and strings are far larger than this.
constexpr size_t kAlignment = alignof(std::max_align_t);

// The live arenas, for owns(): consulted on every block pugixml frees, which is rare (a
// page that empties, a whole tree at its end), and skipped while no arena lives.
struct Range {
    const char* begin;
    const char* end;
};
std::mutex g_rangesLock;
std::vector<Range> g_ranges;
std::atomic_int g_liveArenas{0};

size_t roundUp(size_t n, size_t to) {
    return (n + to - 1) / to * to;
}

} // namespace

TreeArena::TreeArena(size_t capacity) {
    if (capacity < minimumCapacity)
        return;
    capacity = roundUp(capacity, kHugePage);
    // One huge page more, to start on a huge page boundary.
    const size_t reserved = capacity + kHugePage;
    void* const mapped = mmap(nullptr, reserved, PROT_READ | PROT_WRITE,
                              MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (mapped == MAP_FAILED)
        return;
    char* const raw = static_cast<char*>(mapped);
    char* const aligned = reinterpret_cast<char*>(roundUp(quintptr(raw), kHugePage));
    if (aligned > raw)
        munmap(raw, size_t(aligned - raw));
    if (const size_t after = reserved - size_t(aligned - raw) - capacity; after > 0)
        munmap(aligned + capacity, after);
#ifdef MADV_HUGEPAGE
    madvise(aligned, capacity, MADV_HUGEPAGE); // a hint: without it, small pages serve
#endif
    m_begin = aligned;
    m_capacity = capacity;
    const std::lock_guard<std::mutex> lock(g_rangesLock);
    g_ranges.push_back({m_begin, m_begin + m_capacity});
    ++g_liveArenas;
}

TreeArena::~TreeArena() {
    if (!m_begin)
        return;
    {
        const std::lock_guard<std::mutex> lock(g_rangesLock);
        g_ranges.erase(std::find_if(g_ranges.begin(), g_ranges.end(),
                                    [this](const Range& r) { return r.begin == m_begin; }));
        --g_liveArenas;
    }
    munmap(m_begin, m_capacity);
}

void* TreeArena::allocate(size_t size) {
    const size_t rounded = roundUp(size, kAlignment);
    if (rounded < size || rounded > m_capacity - m_used)
        return nullptr;
    void* const block = m_begin + m_used;
    m_used += rounded;
    return block;
}

void TreeArena::trim() {
    if (!m_begin)
        return;
    // To the small page: the kernel splits a huge page that is cut and frees its rest.
    const size_t kept = roundUp(m_used, kSmallPage);
    if (kept >= m_capacity)
        return;
    {
        const std::lock_guard<std::mutex> lock(g_rangesLock);
        for (Range& r : g_ranges)
            if (r.begin == m_begin)
                r.end = m_begin + kept;
    }
    munmap(m_begin + kept, m_capacity - kept);
    m_capacity = kept;
}

bool TreeArena::owns(const void* p) {
    if (g_liveArenas.load(std::memory_order_acquire) == 0)
        return false;
    const char* const at = static_cast<const char*>(p);
    const std::lock_guard<std::mutex> lock(g_rangesLock);
    return std::any_of(g_ranges.cbegin(), g_ranges.cend(),
                       [at](const Range& r) { return at >= r.begin && at < r.end; });
}
