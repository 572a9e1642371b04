#pragma once

#include <QtGlobal>

#include <atomic>
#include <cstddef>

// What a parsed XML tree costs in memory, bounded before and while pugixml builds it.
//
// pugixml gives a node 64 bytes and an attribute 40, so a few bytes of markup such as
// "<w:p/>" cost ten times their size once parsed. estimate() counts what could become a
// node or an attribute in a buffer, quickly and before parsing. A Guard then holds the
// parser of its thread to a hard limit: once the limit is reached, or a stop is
// requested, pugixml's allocations fail and the parse ends with status_out_of_memory.
// The hook is installed only while a Guard lives on some thread, and allocates through the
// functions it replaces; otherwise pugixml allocates as it did before.
class XmlParseBudget {
public:
    static constexpr qint64 nodeBytes = 64;
    static constexpr qint64 attributeBytes = 40;

    // Estimated bytes of the tree of data: one node per '<' and one attribute per '='.
    // Negative when *stop was set meanwhile.
    static qint64 estimate(const char* data, size_t size, const std::atomic_bool* stop);

    class Guard {
    public:
        Guard(qint64 limit, const std::atomic_bool* stop);
        ~Guard();
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;

        // Why an allocation was refused, if one was.
        bool exceeded() const { return m_exceeded; }
        bool stopped() const { return m_stopped; }
        qint64 used() const { return m_used; }

    private:
        friend class XmlParseBudget;
        qint64 m_limit;
        const std::atomic_bool* m_stop;
        qint64 m_used = 0;
        bool m_exceeded = false;
        bool m_stopped = false;
        Guard* m_outer;
    };

private:
    static void* allocate(size_t size);
};
