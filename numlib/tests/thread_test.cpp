// The routines keep no state of their own: threads with their own work areas get the same results as one thread.
#include <random>
#include <thread>
#include <vector>

#include "acc_util.h"

namespace numlib::test {
namespace {

struct Job {
    Acc x, y;
    std::string sum, product, quotient, root, power;
};

std::string run(Acc x, Acc y, int (*op)(Frame*)) {
    TestFrame t;
    t.a1() = x;
    t.a2() = y;
    op(t.f());
    return str(t.a1()) + "/" + std::to_string(t.a1().cond);
}

TEST(Threads, SameResultsOnEveryThread) {
    std::mt19937_64 rng(21);
    std::vector<Job> jobs(200);
    for (Job& j : jobs) {
        j.x = dec(std::to_string(rng() % 1000000 + 1) + "." + std::to_string(rng() % 1000000));
        j.y = dec(std::to_string(rng() % 1000 + 1) + ".37");
        j.sum = run(j.x, j.y, crtn_acc_add);
        j.product = run(j.x, j.y, crtn_acc_multiply);
        j.quotient = run(j.x, j.y, crtn_acc_divide);
        j.root = run(j.x, j.y, crtn_acc_sqrt);
        j.power = run(j.x, dec("0.37"), crtn_acc_power);
    }
    reset_locale_probe();  // the threads race to probe the locale threshold, the one datum they share
    std::vector<int> mismatches(4, 0);
    std::vector<std::thread> threads;
    for (int k = 0; k < 4; ++k) {
        threads.emplace_back([&jobs, &mismatches, k] {
            for (int round = 0; round < 3; ++round) {
                for (const Job& j : jobs) {
                    mismatches[size_t(k)] += run(j.x, j.y, crtn_acc_add) != j.sum;
                    mismatches[size_t(k)] += run(j.x, j.y, crtn_acc_multiply) != j.product;
                    mismatches[size_t(k)] += run(j.x, j.y, crtn_acc_divide) != j.quotient;
                    mismatches[size_t(k)] += run(j.x, j.y, crtn_acc_sqrt) != j.root;
                    mismatches[size_t(k)] += run(j.x, dec("0.37"), crtn_acc_power) != j.power;
                    const uint8_t a[] = "ABC", b[] = "ABD";
                    mismatches[size_t(k)] += crtn_compare_locale(a, b, 3, 3, nullptr) >= 0;
                }
            }
        });
    }
    for (auto& t : threads) t.join();
    for (int m : mismatches) EXPECT_EQ(m, 0);
}

}  // namespace
}  // namespace numlib::test
