#pragma once

#include <cstddef>

// Memory for one parsed XML tree, reserved at once for the size its estimate gives and
// handed out in order. Faulting a tree of tens of MiB into the process page by page costs
// about as much as parsing it; the arena asks for transparent huge pages, so a few faults
// map it all. Only address space is reserved: what the tree does not use is never resident,
// and trim() gives it back. Blocks are not freed one by one: the whole arena goes when it is
// destroyed, after the tree that used it.
class TreeArena {
public:
    // Below this the pages of the C library's heap are as good.
    static constexpr size_t minimumCapacity = size_t(4) * 1024 * 1024;

    // An arena of no capacity (when the reservation fails, or is too small to be worth it)
    // hands out nothing.
    explicit TreeArena(size_t capacity);
    ~TreeArena();
    TreeArena(const TreeArena&) = delete;
    TreeArena& operator=(const TreeArena&) = delete;

    // Null when the arena is full.
    void* allocate(size_t size);
    // Returns the address space past what has been handed out.
    void trim();
    size_t used() const { return m_used; }

    // Whether p lies in a live arena: such blocks are not for free().
    static bool owns(const void* p);

private:
    char* m_begin = nullptr;
    size_t m_capacity = 0; // reserved
    size_t m_used = 0;
};
