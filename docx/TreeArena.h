#pragma once

#include "docx/PageFaulter.h"

#include <atomic>
#include <cstddef>

// Memory for the tree of one large part, faulted in ahead of the parser.
//
// A parse touches every page of its tree for the first time: for a 9 MB main part in a
// virtual machine that was about half of the opening. While the parser takes pages from the
// front of this region, a PageFaulter keeps the next few MiB faulted in; what it faulted in
// but the parser did not use is given back when the parse ends.
//
// The region is only handed out, never reused: pugixml frees its pages when the document
// goes, and the region goes with the arena, which must outlive the document.
class TreeArena {
public:
    // Reserves capacity bytes of address space; active() is false if that failed.
    explicit TreeArena(size_t capacity);
    ~TreeArena();
    TreeArena(const TreeArena&) = delete;
    TreeArena& operator=(const TreeArena&) = delete;

    bool active() const { return m_begin != nullptr; }
    // size bytes from the front, or nullptr once the region is used up. One thread at a time.
    void* allocate(size_t size);

    // Starts and stops faulting in ahead; finish() also gives back what was faulted in
    // beyond the last allocation.
    void start();
    void finish();

    // Whether memory belongs to a live arena: pugixml's free function asks this of
    // every block it is given.
    static bool owns(const void* memory);

private:
    char* m_begin = nullptr;
    size_t m_capacity = 0;
    std::atomic<size_t> m_used{0};
    PageFaulter m_faulter;
    int m_slot = -1;
};
