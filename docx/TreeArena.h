#pragma once

#include <atomic>
#include <cstddef>
#include <thread>

// Memory for the tree of one large part, faulted in ahead of the parser.
//
// A parse touches every page of its tree for the first time, and in a virtual machine each
// such fault can cost well over a microsecond: for a 9 MB main part that is about half of
// the opening. While the parser takes pages from the front of this region, a helper thread
// asks the kernel to fault in the next few MiB (MADV_POPULATE_WRITE, which writes nothing,
// so it cannot disturb what the parser has put there). What was faulted in but not used is
// given back when the parse ends.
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

    // Starts and stops the helper; finish() also gives back what it faulted in beyond the
    // last allocation. Without kernel support (before Linux 5.14) there is no helper.
    void start();
    void finish();

    // Whether memory belongs to a live arena: pugixml's free function asks this of
    // every block it is given.
    static bool owns(const void* memory);

private:
    void prefault();

    char* m_begin = nullptr;
    size_t m_capacity = 0;
    std::atomic<size_t> m_used{0};
    size_t m_faulted = 0; // by the helper; read after it has been joined
    std::atomic_bool m_finish{false};
    std::thread m_helper;
    int m_slot = -1;
};
