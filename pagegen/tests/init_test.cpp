// Class initialisation happens once per process, under the program lock, however many threads call the class
// programs' entries at once. (A program of its own: the classes must not be loaded before the test starts; and
// the test runs in a process of its own each time, so that a repetition starts with no class loaded too.)
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

#include "langrt/langrt.h"
#include "objrt/objrt.h"

extern "C" int CAMELOT();

namespace {

void RegisterFromManyThreads() {
    ASSERT_EQ(zv::objrt::class_object("camelot"), zv::objrt::kNull);
    ASSERT_EQ(zv::objrt::class_object("magicbit"), zv::objrt::kNull);
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    std::vector<int> results(8, -1);
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            ready.fetch_add(1);
            while (ready.load() < 8) std::this_thread::yield();
            // Half the threads start with the driver (which loads magicbit through objrt), half with magicbit.
            const char* first = t % 2 ? "magicbit" : "CAMELOT";
            const char* second = t % 2 ? "camelot" : "MAGICBIT";
            results[t] = cobcall(first, 0, nullptr) + cobcall(second, 0, nullptr);
        });
    }
    for (auto& th : threads) th.join();
    for (int r : results) EXPECT_EQ(r, 0);
    const zv::objrt::ObjRef camelot = oopsgetclassobject("camelot");
    const zv::objrt::ObjRef magicbit = oopsgetclassobject("magicbit");
    ASSERT_NE(camelot, zv::objrt::kNull);
    ASSERT_NE(magicbit, zv::objrt::kNull);
    // Two descriptions each (oopsnewclass twice), from one initialisation.
    EXPECT_EQ(zv::objrt::class_descriptions(camelot), 2);
    EXPECT_EQ(zv::objrt::class_descriptions(magicbit), 2);
    EXPECT_EQ(cobgetfuncaddr(0, "CAMELOT"), reinterpret_cast<void*>(&CAMELOT));
}

TEST(ClassInitialisation, ManyThreadsRegisterEachClassOnce) {
    // "threadsafe" runs the statement in a new process of this program (the failures print there).
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            RegisterFromManyThreads();
            std::exit(::testing::Test::HasFailure() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
