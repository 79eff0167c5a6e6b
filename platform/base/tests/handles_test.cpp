/*
 * Tests HandleTable: registering, resolving and releasing pointers under handles, with kind and
 * size checks. Handles are split into a slot index and a generation, so a released handle stays
 * dead after its slot is reused. The generation wraps around without producing the null handle,
 * and freed slots are reused in release order. The process-wide table is tested through the free
 * functions, and two threaded tests check concurrent add, resolve and release, and lookups racing
 * with slot reuse.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include <base/handles.h>

namespace zv::base {
namespace {

// resolve without a kind accepts any entry; resolve(hb, 8) passes only because hb was added with
// kind 8.
TEST(Handles, RegisterResolveRelease) {
    HandleTable t;
    int a = 1, b = 2;
    Handle ha = t.add(&a, sizeof a, 7);
    Handle hb = t.add(&b, sizeof b, 8);
    ASSERT_NE(ha, kNullHandle);
    ASSERT_NE(hb, kNullHandle);
    EXPECT_NE(ha, hb);
    EXPECT_EQ(t.resolve(ha), &a);
    EXPECT_EQ(t.resolve(hb, 8), &b);
    auto e = t.lookup(ha);
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->size, sizeof a);
    EXPECT_EQ(e->kind, 7u);
    EXPECT_EQ(t.live(), 2u);
    EXPECT_TRUE(t.release(ha));
    EXPECT_EQ(t.live(), 1u);
    EXPECT_EQ(t.resolve(hb), &b);
}

// Asking for a kind other than the registered one fails, as does asking 17 bytes of a 16-byte
// entry.
TEST(Handles, KindAndSizeChecks) {
    HandleTable t;
    char buf[16];
    Handle h = t.add(buf, sizeof buf, 3);
    EXPECT_EQ(t.resolve(h, 4), nullptr) << "a handle of another kind must not resolve";
    EXPECT_EQ(t.resolve_sized(h, 16, 3), buf);
    EXPECT_EQ(t.resolve_sized(h, 17, 3), nullptr);
}

// A null pointer is never registered. Off-by-one handles, a flipped top bit, all ones and a bare
// slot index must each miss on all three operations.
TEST(Handles, InvalidInputsNeverResolve) {
    HandleTable t;
    int x = 0;
    EXPECT_EQ(t.add(nullptr, 4), kNullHandle);
    Handle h = t.add(&x, sizeof x);
    for (Handle bad : {kNullHandle, h + 1, h ^ 0x80000000u, Handle{0xFFFFFFFF}, HandleTable::index_of(h)}) {
        EXPECT_EQ(t.resolve(bad), nullptr) << std::hex << bad;
        EXPECT_FALSE(t.lookup(bad).has_value()) << std::hex << bad;
        EXPECT_FALSE(t.release(bad)) << std::hex << bad;
    }
    EXPECT_EQ(t.resolve(h), &x);
}

TEST(Handles, StaleHandleDetectedAfterReleaseAndSlotReuse) {
    // Every add after a release lands in slot 0 with a new generation, so the handle differs while
    // index_of is the same.
    HandleTable t(1);  // one slot: every new entry reuses it
    int a = 0, b = 0;
    Handle ha = t.add(&a, sizeof a);
    ASSERT_TRUE(t.release(ha));
    EXPECT_EQ(t.resolve(ha), nullptr);
    EXPECT_FALSE(t.release(ha)) << "double release must fail";
    Handle hb = t.add(&b, sizeof b);
    ASSERT_NE(hb, kNullHandle);
    EXPECT_EQ(HandleTable::index_of(hb), HandleTable::index_of(ha)) << "the slot is reused";
    EXPECT_NE(hb, ha);
    EXPECT_EQ(t.resolve(ha), nullptr) << "the old handle must not reach the new entry";
    EXPECT_FALSE(t.release(ha));
    EXPECT_EQ(t.resolve(hb), &b);
}

// cycle counts the non-zero generations. Each add in it must give a new handle, and the add after
// it repeats one already seen, showing that generation zero is skipped on wrap.
TEST(Handles, GenerationWrapsWithoutProducingZero) {
    HandleTable t(1);
    int a = 0;
    std::set<Handle> seen;
    const unsigned cycle = (1u << HandleTable::kGenerationBits) - 1;
    for (unsigned i = 0; i < cycle; ++i) {
        Handle h = t.add(&a, sizeof a);
        ASSERT_NE(h, kNullHandle);
        EXPECT_TRUE(seen.insert(h).second) << "handle repeated within one generation cycle";
        ASSERT_TRUE(t.release(h));
    }
    Handle again = t.add(&a, sizeof a);
    EXPECT_TRUE(seen.count(again)) << "after a full cycle the first handle value comes back";
}

// The slots are released in the order 2, then 0, and later adds get them back in that same order.
TEST(Handles, FreedSlotsAreReusedOldestFirst) {
    HandleTable t(3);
    int v[3];
    Handle h[3];
    for (int i = 0; i < 3; ++i) h[i] = t.add(&v[i], sizeof v[i]);
    EXPECT_EQ(t.add(&v[0], 4), kNullHandle) << "the table is full";
    t.release(h[2]);
    t.release(h[0]);
    EXPECT_EQ(HandleTable::index_of(t.add(&v[0], 4)), HandleTable::index_of(h[2]));
    EXPECT_EQ(HandleTable::index_of(t.add(&v[0], 4)), HandleTable::index_of(h[0]));
}

// register_handle, resolve_handle and release_handle act on the table returned by
// HandleTable::process().
TEST(Handles, ProcessTableIsShared) {
    int x = 5;
    Handle h = register_handle(&x, sizeof x, 99);
    EXPECT_EQ(HandleTable::process().resolve(h, 99), &x);
    EXPECT_EQ(resolve_handle(h), &x);
    EXPECT_TRUE(release_handle(h));
    EXPECT_EQ(resolve_handle(h), nullptr);
}

// Each thread registers with its own thread number as kind, so a handle resolving to another
// thread's entry would fail the kind check. Nothing may stay live at the end.
TEST(HandlesThreads, ConcurrentAddResolveReleaseKeepEntriesApart) {
    HandleTable t;
    constexpr int kThreads = 4, kRounds = 2000;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int th = 0; th < kThreads; ++th) {
        threads.emplace_back([&, th] {
            std::vector<int> objects(16, th);
            for (int r = 0; r < kRounds; ++r) {
                int* p = &objects[r % objects.size()];
                Handle h = t.add(p, sizeof *p, static_cast<std::uint32_t>(th));
                if (h == kNullHandle || t.resolve(h, static_cast<std::uint32_t>(th)) != p) ++failures;
                if (!t.release(h) || t.resolve(h) != nullptr) ++failures;
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(t.live(), 0u);
}

// Lookups take no lock: while one thread releases and re-adds the only slot, entry after entry of other sizes and
// kinds, readers holding a handle see either that handle's own whole entry or nothing: never the next entry
// through a released handle, nor a mix of two. Entry of generation g: objects[g % 2], g % 2 + 4 bytes, kind g.
TEST(HandlesThreads, LookupsDuringReuseSeeTheirOwnWholeEntryOrNone) {
    HandleTable t(1);
    constexpr int kCycles = 20000;  // the generation wraps several times
    constexpr std::uint32_t kLastGeneration = (1u << HandleTable::kGenerationBits) - 1;
    int objects[2] = {0, 0};
    auto add = [&](std::uint32_t g) { return t.add(&objects[g % 2], g % 2 + 4, g); };
    std::atomic<Handle> current{add(1)};
    std::atomic<bool> done{false};
    std::atomic<int> wrong{0};
    std::atomic<long> seen{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 3; ++r) {
        readers.emplace_back([&] {
            // The last look, once the writer is done, always finds its entry.
            for (bool last = false; !last;) {
                // done is read before current, so the pass begun after the writer finished sees
                // the final live handle; an empty lookup then counts as wrong.
                last = done.load();
                const Handle h = current.load();
                const auto e = t.lookup(h);
                if (!e) {
                    if (last) ++wrong;
                    continue;
                }
                const std::uint32_t g = HandleTable::generation_of(h);
                // The kind, pointer and size must all match the generation of the handle used; one
                // field from another entry counts as wrong.
                if (e->kind != g || e->pointer != &objects[g % 2] || e->size != g % 2 + 4) ++wrong;
                ++seen;
            }
        });
    }
    for (int c = 0; c < kCycles; ++c) {
        const Handle old = current.load();
        ASSERT_TRUE(t.release(old));
        // Generation 0 is skipped at the wrap, mirroring the table, so the expected next
        // generation after the last is 1.
        const std::uint32_t g = HandleTable::generation_of(old) == kLastGeneration ? 1 : HandleTable::generation_of(old) + 1;
        const Handle h = add(g);
        ASSERT_EQ(HandleTable::generation_of(h), g);
        // The released handle is checked after the re-add, when its slot already holds the next
        // entry.
        ASSERT_EQ(t.resolve(old), nullptr) << "a released handle reached the slot's next entry";
        current.store(h);
    }
    done.store(true);
    for (auto& th : readers) th.join();
    EXPECT_EQ(wrong.load(), 0);
    // Each of the three readers ends with a look that finds the final entry, giving at least three
    // successful looks.
    EXPECT_GE(seen.load(), 3);
}

}  // namespace
}  // namespace zv::base
