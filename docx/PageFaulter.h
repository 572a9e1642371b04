#pragma once

#include <atomic>
#include <cstddef>
#include <thread>

// Faults the pages of a region in on a helper thread, ahead of the code about to fill them.
//
// Filling fresh memory touches every page for the first time, and in a virtual machine each
// such fault can cost well over a microsecond. The helper asks the kernel to fault pages in
// with MADV_POPULATE_WRITE, which writes nothing, so pages the writer has reached already
// keep what it put there. Kernels before 5.14 refuse it: the helper then just ends, and the
// writer faults its pages in itself, as it would without one.
class PageFaulter {
public:
    PageFaulter() = default;
    ~PageFaulter() { stop(); }
    PageFaulter(const PageFaulter&) = delete;
    PageFaulter& operator=(const PageFaulter&) = delete;

    // Faults in the whole pages of [begin, begin + size): all of them, or, with progress,
    // no further than lead bytes past *progress (how far into the region the writer is).
    void start(char* begin, size_t size, const std::atomic<size_t>* progress = nullptr,
               size_t lead = 0);
    // Ends and joins the helper. Returns how far it got, from the region's first whole page.
    size_t stop();

    // The system's page size, the unit the kernel faults in.
    static size_t pageSize();

private:
    void run();

    char* m_begin = nullptr; // page-aligned
    size_t m_size = 0;       // whole pages
    const std::atomic<size_t>* m_progress = nullptr;
    size_t m_progressOffset = 0; // of m_begin past the region's start
    size_t m_lead = 0;
    std::atomic_bool m_stop{false};
    size_t m_faulted = 0; // written by the helper, read once it has been joined
    std::thread m_thread;
};
