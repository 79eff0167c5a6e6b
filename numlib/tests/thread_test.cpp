// The routines keep no state of their own: threads with their own work areas get the same results as one thread.
#include <random>
#include <thread>
#include <vector>

#include "acc_util.h"
#include "picture.h"

namespace numlib::test {
namespace {

// The expected results, each computed once on the main thread before any worker starts; the
// workers compare their own runs against these strings.
struct Job {
    Acc x, y;
    std::string sum, product, quotient, root, power, text;
};

// x edited as text, read back by de-editing and by the numeric-text parser.
std::string text_run(Acc x) {
    static const Picture p = compile("ZZZZZZ9.999999-");
    TestFrame t;
    t.a1() = x;
    char out[16] = {};
    auto* end = reinterpret_cast<uint8_t*>(out) + 15;
    // The scale word 14 is 20 minus the picture's six decimal places, and 13 is its 7 + 6 digit
    // positions; the text is written backward so it ends at out[15], whose zero byte terminates
    // it.
    crtn_number_to_text(p.control.data() + p.control.size(), end, 13, p.word(), 14, t.f());
    crtn_deedit_ascii_acc1(p.control.data() + p.control.size(), end, p.word(), 14, t.f());
    std::string r = std::string(out) + "/" + str(t.a1());
    // Accumulator 1 is overwritten here, so the de-edited value must already be in r.
    crtn_text_to_acc1(reinterpret_cast<uint8_t*>(out), 15, t.f());
    return r + "/" + str(t.a1());
}

std::string run(Acc x, Acc y, int (*op)(Frame*)) {
    TestFrame t;
    t.a1() = x;
    t.a2() = y;
    op(t.f());
    // The condition is part of the string, so a differing condition counts as a mismatch just as a
    // differing value does.
    return str(t.a1()) + "/" + std::to_string(t.a1().cond);
}

TEST(Threads, SameResultsOnEveryThread) {
    std::mt19937_64 rng(21);
    std::vector<Job> jobs(200);
    for (Job& j : jobs) {
        j.x = dec(std::to_string(rng() % 1000000 + 1) + "." + std::to_string(rng() % 1000000));
        // y is at least 1.37, so the divide never gets a zero divisor.
        j.y = dec(std::to_string(rng() % 1000 + 1) + ".37");
        j.sum = run(j.x, j.y, crtn_acc_add);
        j.product = run(j.x, j.y, crtn_acc_multiply);
        j.quotient = run(j.x, j.y, crtn_acc_divide);
        j.root = run(j.x, j.y, crtn_acc_sqrt);
        j.power = run(j.x, dec("0.37"), crtn_acc_power);
        j.text = text_run(j.x);
        // The edited text must give x back through both de-editing and the parser, or the round
        // trip would differ for reasons unrelated to threads.
        EXPECT_TRUE(j.text.ends_with("/" + str(j.x) + "/" + str(j.x))) << j.text;
    }
    reset_locale_probe();  // the threads race to probe the locale threshold, the one datum they share
    std::vector<int> mismatches(4, 0);
    std::vector<std::thread> threads;
    for (int k = 0; k < 4; ++k) {
        // Each thread adds only to its own slot of mismatches, so the threads never write to a
        // common counter.
        threads.emplace_back([&jobs, &mismatches, k] {
            for (int round = 0; round < 3; ++round) {
                for (const Job& j : jobs) {
                    mismatches[size_t(k)] += run(j.x, j.y, crtn_acc_add) != j.sum;
                    mismatches[size_t(k)] += run(j.x, j.y, crtn_acc_multiply) != j.product;
                    mismatches[size_t(k)] += run(j.x, j.y, crtn_acc_divide) != j.quotient;
                    mismatches[size_t(k)] += run(j.x, j.y, crtn_acc_sqrt) != j.root;
                    mismatches[size_t(k)] += run(j.x, dec("0.37"), crtn_acc_power) != j.power;
                    mismatches[size_t(k)] += text_run(j.x) != j.text;
                    const uint8_t a[] = "ABC", b[] = "ABD";
                    // "ABC" must order before "ABD"; zero or above is a mismatch.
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
