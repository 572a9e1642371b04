/*
 * Prepares memory pages on a helper thread while another thread fills them. start() trims the
 * region to whole pages, sets the plain members and only then launches run(), which populates in
 * steps and, given a progress counter, stays within the lead. stop() raises the flag and joins
 * before it reads m_faulted, so that field needs no lock.
 */
#include "docx/PageFaulter.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <system_error>

namespace {

// One request to the kernel: 64 pages, about 100 us here.
constexpr size_t kStep = 256 * 1024;

#ifdef MADV_POPULATE_WRITE
constexpr int kPopulateWrite = MADV_POPULATE_WRITE;
#else
constexpr int kPopulateWrite = 23; // the kernel's value, for older C library headers
#endif

} // namespace

size_t PageFaulter::pageSize() {
    static const size_t size = size_t(sysconf(_SC_PAGESIZE));
    return size;
}

void PageFaulter::start(char* begin, size_t size, const std::atomic<size_t>* progress,
                        size_t lead) {
    // A second start() before stop() changes nothing, so the running helper's members are never
    // rewritten under it.
    if (m_thread.joinable())
        return;
    const uintptr_t page = pageSize();
    // The start rounds up and the end down, so bytes on shared edge pages are left out. With
    // 4096-byte pages, begin 0x1100 and size 0x3000 give 0x2000 to 0x4000, and m_progressOffset is
    // 0xF00.
    const uintptr_t from = (reinterpret_cast<uintptr_t>(begin) + page - 1) & ~(page - 1);
    const uintptr_t to = (reinterpret_cast<uintptr_t>(begin) + size) & ~(page - 1);
    if (to <= from)
        return;
    m_begin = reinterpret_cast<char*>(from);
    m_size = to - from;
    m_progress = progress;
    m_progressOffset = from - reinterpret_cast<uintptr_t>(begin);
    m_lead = lead;
    m_faulted = 0;
    m_stop.store(false);
    try {
        m_thread = std::thread(&PageFaulter::run, this);
    } catch (const std::system_error&) {
        // No thread: the writer faults its pages in itself.
    }
}

size_t PageFaulter::stop() {
    if (m_thread.joinable()) {
        m_stop.store(true);
        m_thread.join();
    }
    return m_faulted;
}

void PageFaulter::run() {
    size_t faulted = 0;
    while (!m_stop.load(std::memory_order_relaxed) && faulted < m_size) {
        size_t wanted = m_size;
        if (m_progress) {
            const size_t at = m_progress->load(std::memory_order_relaxed) + m_lead;
            // Progress counts from the region's start, faulted from the first whole page. The
            // comparison keeps the unsigned subtraction from wrapping.
            wanted = at > m_progressOffset ? std::min(m_size, at - m_progressOffset) : 0;
        }
        if (faulted >= wanted) {
            std::this_thread::sleep_for(std::chrono::microseconds(50));
            continue;
        }
        const size_t pages = (wanted - faulted + pageSize() - 1) / pageSize();
        const size_t length = std::min({kStep, pages * pageSize(), m_size - faulted});
        if (madvise(m_begin + faulted, length, kPopulateWrite) != 0)
            break;
        faulted += length;
    }
    m_faulted = faulted;
}
