#include "docx/TreeArena.h"

#include <QtTest>

#include <cstdint>
#include <cstring>

class TestTreeArena : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void handsOutInOrderUntilFull();
    void tooSmallToBeWorthIt();
};

void TestTreeArena::handsOutInOrderUntilFull() {
    const void* first = nullptr;
    {
        TreeArena arena(TreeArena::minimumCapacity);
        char* a = static_cast<char*>(arena.allocate(100));
        char* b = static_cast<char*>(arena.allocate(32768));
        QVERIFY(a && b);
        first = a;
        QCOMPARE(reinterpret_cast<std::uintptr_t>(b) % alignof(std::max_align_t), 0u);
        QVERIFY(b >= a + 100);
        std::memset(a, 1, 100); // the blocks are writable
        std::memset(b, 2, 32768);
        QVERIFY(TreeArena::owns(a) && TreeArena::owns(b + 32767));
        int onTheStack = 0;
        QVERIFY(!TreeArena::owns(&onTheStack));

        // Full: the caller falls back to the heap.
        QVERIFY(!arena.allocate(TreeArena::minimumCapacity));
        while (arena.allocate(65536)) {
        }
        QVERIFY(arena.used() <= TreeArena::minimumCapacity);

        // Trimmed to what was handed out, which stays usable.
        TreeArena small(TreeArena::minimumCapacity);
        char* kept = static_cast<char*>(small.allocate(5000));
        small.trim();
        QVERIFY(TreeArena::owns(kept + 4999));
        QVERIFY(!TreeArena::owns(kept + 8192));
        std::memset(kept, 3, 5000);
        QVERIFY(!small.allocate(1 << 20));
    }
    QVERIFY(!TreeArena::owns(first)); // gone with the arena
}

void TestTreeArena::tooSmallToBeWorthIt() {
    TreeArena arena(TreeArena::minimumCapacity - 1);
    QVERIFY(!arena.allocate(16));
    QCOMPARE(arena.used(), size_t(0));
}

QTEST_GUILESS_MAIN(TestTreeArena)
#include "test_treearena.moc"
