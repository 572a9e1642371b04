#include "docx/XmlParseBudget.h"

#include <pugixml.hpp>

#include <mutex>

namespace {

thread_local XmlParseBudget::Guard* t_guard = nullptr;

// Guards alive on all threads: the hook is installed from the first until the last ends.
std::mutex g_hookMutex;
int g_guards = 0;
pugi::allocation_function g_ownAllocate = nullptr;
pugi::deallocation_function g_ownDeallocate = nullptr;

// Element and attribute marks in [begin, end), in one pass the compiler can vectorise
// (markup is dense with marks, so a search per mark would not be cheaper).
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
    // In slices, so that a stop is seen soon even on the largest part.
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

XmlParseBudget::Guard::Guard(qint64 limit, const std::atomic_bool* stop)
    : m_limit(limit)
    , m_stop(stop)
    , m_outer(t_guard) {
    t_guard = this;
    const std::lock_guard<std::mutex> lock(g_hookMutex);
    if (g_guards++ == 0) {
        g_ownAllocate = pugi::get_memory_allocation_function();
        g_ownDeallocate = pugi::get_memory_deallocation_function();
        // The hook allocates through the functions it replaces, so that blocks from before,
        // during and after it are all freed alike.
        pugi::set_memory_management_functions(&XmlParseBudget::allocate, g_ownDeallocate);
    }
}

XmlParseBudget::Guard::~Guard() {
    t_guard = m_outer;
    const std::lock_guard<std::mutex> lock(g_hookMutex);
    if (--g_guards == 0)
        pugi::set_memory_management_functions(g_ownAllocate, g_ownDeallocate);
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
    }
    return g_ownAllocate(size);
}
