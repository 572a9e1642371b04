#include "docx/XmlParseBudget.h"

#include "docx/TreeArena.h"

#include <pugixml.hpp>

#include <cstdlib>

namespace {

thread_local XmlParseBudget::Guard* t_guard = nullptr;

// Before main, while no other thread can be inside pugixml. Its default functions are
// malloc and free, so blocks allocated before stay compatible.
[[maybe_unused]] const bool installed =
    (pugi::set_memory_management_functions(&XmlParseBudget::allocate, &XmlParseBudget::deallocate),
     true);

// Element and attribute marks in [begin, end), in one pass the compiler can vectorise
// (a memchr call per mark cost more than the pass itself on markup-dense parts).
struct Marks {
    qint64 tags = 0;
    qint64 attributes = 0;
};
Marks countMarks(const char* begin, const char* end) {
    quint32 tags = 0; // a slice is far below 4 GiB
    quint32 attributes = 0;
    for (const char* p = begin; p != end; ++p) {
        tags += *p == '<';
        attributes += *p == '=';
    }
    return {tags, attributes};
}

} // namespace

qint64 XmlParseBudget::estimate(const char* data, size_t size, const std::atomic_bool* stop) {
    // In slices, so that a stop is seen within milliseconds even on the largest part.
    constexpr size_t slice = 4 * 1024 * 1024;
    qint64 total = 0;
    for (size_t at = 0; at < size; at += slice) {
        if (stop && stop->load(std::memory_order_relaxed))
            return -1;
        const char* begin = data + at;
        const char* end = data + qMin(size, at + slice);
        const Marks marks = countMarks(begin, end);
        total += marks.tags * nodeBytes + marks.attributes * attributeBytes;
    }
    return total;
}

XmlParseBudget::Guard::Guard(qint64 limit, const std::atomic_bool* stop, TreeArena* arena)
    : m_limit(limit)
    , m_stop(stop)
    , m_arena(arena)
    , m_outer(t_guard) {
    t_guard = this;
}

XmlParseBudget::Guard::~Guard() {
    t_guard = m_outer;
}

void* XmlParseBudget::allocate(size_t size) {
    if (Guard* guard = t_guard) {
        if (guard->m_stop && guard->m_stop->load(std::memory_order_relaxed)) {
            guard->m_stopped = true;
            return nullptr;
        }
        if (qint64(size) > guard->m_limit - guard->m_used) {
            guard->m_exceeded = true;
            return nullptr;
        }
        guard->m_used += qint64(size);
        if (guard->m_arena)
            if (void* memory = guard->m_arena->allocate(size))
                return memory;
    }
    return std::malloc(size);
}

void XmlParseBudget::deallocate(void* memory) {
    if (!TreeArena::owns(memory)) // an arena's memory goes with the arena
        std::free(memory);
}
