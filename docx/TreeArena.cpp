#include "docx/TreeArena.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>

namespace {

// How far ahead of the parser pages are faulted in. The parser takes about 1.5 MiB a
// millisecond; the faulter gets ahead while the part is counted.
constexpr size_t kLead = 4 * 1024 * 1024;
constexpr size_t kAlignment = 16; // what malloc gives, and more than pugixml's pages need

size_t roundUp(size_t n, size_t to) {
    return (n + to - 1) / to * to;
}

// The live arenas' ranges, for owns(), which every pugixml free asks: a few documents at
// most are open at once, so a fixed table read without a lock does.
constexpr int kSlots = 16;
std::atomic<uintptr_t> g_begin[kSlots];
std::atomic<uintptr_t> g_end[kSlots];

} // namespace

TreeArena::TreeArena(size_t capacity) {
    if (capacity == 0)
        return;
    capacity = roundUp(capacity, PageFaulter::pageSize());
    // Address space only: pages come when the faulter or the parser first touches them.
    void* memory = mmap(nullptr, capacity, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (memory == MAP_FAILED)
        return;
#ifdef MADV_NOHUGEPAGE
    // Small pages, as the heap would give: in a virtual machine that hands free huge pages
    // back to its host, a huge page can cost more to fault in than the small ones it holds.
    madvise(memory, capacity, MADV_NOHUGEPAGE);
#endif
    const auto begin = reinterpret_cast<uintptr_t>(memory);
    for (int slot = 0; slot < kSlots; ++slot) {
        uintptr_t free = 0;
        if (g_begin[slot].compare_exchange_strong(free, begin)) {
            g_end[slot].store(begin + capacity);
            m_slot = slot;
            break;
        }
    }
    if (m_slot < 0) { // too many open documents: this one does without
        munmap(memory, capacity);
        return;
    }
    m_begin = static_cast<char*>(memory);
    m_capacity = capacity;
}

TreeArena::~TreeArena() {
    m_faulter.stop();
    if (!m_begin)
        return;
    // The document's tree is gone, and pugixml freed its pages here before.
    g_end[m_slot].store(0);
    g_begin[m_slot].store(0);
    munmap(m_begin, m_capacity);
}

void* TreeArena::allocate(size_t size) {
    const size_t used = m_used.load(std::memory_order_relaxed);
    const size_t length = roundUp(size, kAlignment);
    if (!m_begin || length > m_capacity - used)
        return nullptr;
    m_used.store(used + length, std::memory_order_relaxed);
    return m_begin + used;
}

void TreeArena::start() {
    if (m_begin)
        m_faulter.start(m_begin, m_capacity, &m_used, kLead);
}

void TreeArena::finish() {
    const size_t faulted = m_faulter.stop();
    // What the faulter got ahead by is not wanted any more.
    const size_t used = roundUp(m_used.load(std::memory_order_relaxed), PageFaulter::pageSize());
    if (faulted > used)
        madvise(m_begin + used, faulted - used, MADV_DONTNEED);
}

bool TreeArena::owns(const void* memory) {
    const auto at = reinterpret_cast<uintptr_t>(memory);
    for (int slot = 0; slot < kSlots; ++slot) {
        const uintptr_t begin = g_begin[slot].load(std::memory_order_acquire);
        if (begin != 0 && at >= begin && at < g_end[slot].load(std::memory_order_acquire))
            return true;
    }
    return false;
}
