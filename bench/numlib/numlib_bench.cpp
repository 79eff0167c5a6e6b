// numlib benchmark: one arithmetic statement as an opcode handler runs it (load both display operands, operate,
// save and round at the result's last place, size test, store, restore) in ns per statement, at 1, 9, 18, 27 and
// 38 digits, beside the same statement in __int128 fixed point (digits parsed, scaled, rounded, range-checked and
// written back). At the end a table gives both and their ratio, with the compiled peer's figures where known; then
// the editing paths of a MOVE to a numeric-edited item, de-editing and the numeric-text parser.
//
// Operands are n-digit display items with n decimal places (values in [0, 1)); the result item has n digits with
// n - 1 decimals, so that every statement stores (no size error skips the store).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "numlib/numlib.h"

namespace {

using numlib::Frame;
using numlib::WorkArea;

constexpr int kDigitCounts[] = {1, 9, 18, 27, 38};
constexpr int kPairs = 64;

struct Operands {
    std::vector<std::string> a, b;  // ASCII digits, n each
};

Operands make_operands(int n, bool a_below_b) {
    std::mt19937_64 rng(1234 + n);
    Operands ops;
    for (int i = 0; i < kPairs; ++i) {
        std::string x, y;
        for (int k = 0; k < n; ++k) {
            x += char('0' + (k == 0 ? 1 + rng() % 9 : rng() % 10));
            y += char('0' + (k == 0 ? 1 + rng() % 9 : rng() % 10));
        }
        if (a_below_b && x > y) std::swap(x, y);
        ops.a.push_back(x);
        ops.b.push_back(y);
    }
    return ops;
}

enum class Op { Add, Subtract, Multiply, Divide };

struct Thread {
    WorkArea work{};
    uint8_t status = 0;
    Frame frame{&work, &status, nullptr, nullptr, nullptr, nullptr};
};

// The statement through numlib.
void numlib_statement(benchmark::State& state, Op op) {
    const int n = int(state.range(0));
    const Operands ops = make_operands(n, op == Op::Divide);
    Thread t;
    Frame* f = &t.frame;
    const int operand_scale = 20 - n, result_scale = 21 - n;
    uint8_t out[40];
    int i = 0;
    for (auto _ : state) {
        const std::string& a = ops.a[size_t(i)];
        const std::string& b = ops.b[size_t(i)];
        i = (i + 1) % kPairs;
        crtn_load_display_unsigned_acc1(reinterpret_cast<const uint8_t*>(a.data()) + n, n, operand_scale, f);
        crtn_load_display_unsigned_acc2(reinterpret_cast<const uint8_t*>(b.data()) + n, n, operand_scale, f);
        switch (op) {
            case Op::Add:
                crtn_acc_add(f);
                break;
            case Op::Subtract:
                crtn_acc_subtract(f);
                break;
            case Op::Multiply:
                crtn_acc_multiply(f);
                break;
            case Op::Divide:
                crtn_acc_divide(f);
                break;
        }
        crtn_acc1_save_round(result_scale, f);
        if (crtn_check_decimal_fit(38 - result_scale - n, result_scale, f) == 0) {
            crtn_store_display_trailing_ascii(out + n, n, result_scale, f);
        }
        crtn_acc1_restore(f);
        benchmark::DoNotOptimize(out);
    }
    if (t.status) state.SkipWithError("unexpected size error");
}

// The operation alone, on operands already in the accumulators: what the engine costs without loads and stores.
void numlib_operation(benchmark::State& state, Op op) {
    const int n = int(state.range(0));
    const Operands ops = make_operands(n, op == Op::Divide);
    Thread t;
    Frame* f = &t.frame;
    std::vector<numlib::Acc> a(kPairs), b(kPairs);
    for (int i = 0; i < kPairs; ++i) {
        crtn_load_display_unsigned_acc1(reinterpret_cast<const uint8_t*>(ops.a[size_t(i)].data()) + n, n, 20 - n, f);
        crtn_load_display_unsigned_acc2(reinterpret_cast<const uint8_t*>(ops.b[size_t(i)].data()) + n, n, 20 - n, f);
        a[size_t(i)] = t.work.acc1;
        b[size_t(i)] = t.work.acc2;
    }
    int i = 0;
    for (auto _ : state) {
        t.work.acc1 = a[size_t(i)];
        t.work.acc2 = b[size_t(i)];
        i = (i + 1) % kPairs;
        switch (op) {
            case Op::Add:
                crtn_acc_add(f);
                break;
            case Op::Subtract:
                crtn_acc_subtract(f);
                break;
            case Op::Multiply:
                crtn_acc_multiply(f);
                break;
            case Op::Divide:
                crtn_acc_divide(f);
                break;
        }
        benchmark::DoNotOptimize(t.work.acc1);
    }
}

// ---- the __int128 baseline -------------------------------------------------------------------------------------

using i128 = __int128;
using u128 = unsigned __int128;

// Digits in 64-bit pieces of at most 18, joined once: the cheapest honest parse.
i128 parse(const std::string& s, int n) {
    uint64_t high = 0, low = 0;
    const int split = n > 18 ? n - 18 : 0;
    for (int k = 0; k < split; ++k) high = high * 10 + uint64_t(s[size_t(k)] - '0');
    for (int k = split; k < n; ++k) low = low * 10 + uint64_t(s[size_t(k)] - '0');
    return split ? i128(high) * 1000000000000000000ll + low : i128(low);
}

// Writes v (< 10^38) as n digits: one 128-bit division splits it, the rest is 64-bit.
void write_digits(u128 v, int n, char* out) {
    uint64_t low = uint64_t(v % 1000000000000000000ull), high = uint64_t(v / 1000000000000000000ull);
    for (int k = n - 1; k >= 0; --k) {
        if (k == n - 19) low = high;
        out[k] = char('0' + low % 10);
        low /= 10;
    }
}

u128 pow10(int k) {
    u128 p = 1;
    while (k--) p *= 10;
    return p;
}

// Divides a 256-bit value (four 64-bit limbs, little-endian) by d < 2^64 in place; returns the remainder.
uint64_t div256(uint64_t v[4], uint64_t d) {
    u128 rem = 0;
    for (int i = 3; i >= 0; --i) {
        u128 cur = rem << 64 | v[i];
        v[i] = uint64_t(cur / d);
        rem = cur % d;
    }
    return uint64_t(rem);
}

// a x b / 10^s rounded half up, for a, b < 10^38 (the product needs 256 bits).
u128 mul_scale(u128 a, u128 b, int s) {
    uint64_t a0 = uint64_t(a), a1 = uint64_t(a >> 64), b0 = uint64_t(b), b1 = uint64_t(b >> 64);
    u128 p00 = u128(a0) * b0, p01 = u128(a0) * b1, p10 = u128(a1) * b0, p11 = u128(a1) * b1;
    uint64_t v[4];
    v[0] = uint64_t(p00);
    u128 mid = (p00 >> 64) + uint64_t(p01) + uint64_t(p10);
    v[1] = uint64_t(mid);
    u128 hi = (mid >> 64) + (p01 >> 64) + (p10 >> 64) + uint64_t(p11);
    v[2] = uint64_t(hi);
    v[3] = uint64_t((hi >> 64) + (p11 >> 64));
    // Divide by 10^(s-1), then round on the last digit.
    int left = s - 1;
    while (left > 0) {
        int step = left > 19 ? 19 : left;
        div256(v, uint64_t(pow10(step)));
        left -= step;
    }
    uint64_t last = div256(v, 10);
    u128 q = u128(v[1]) << 64 | v[0];
    return last >= 5 ? q + 1 : q;
}

void baseline_statement(benchmark::State& state, Op op) {
    const int n = int(state.range(0));
    const Operands ops = make_operands(n, op == Op::Divide);
    const i128 limit = i128(pow10(n));
    char out[40];
    int i = 0;
    for (auto _ : state) {
        const std::string& as = ops.a[size_t(i)];
        const std::string& bs = ops.b[size_t(i)];
        i = (i + 1) % kPairs;
        i128 a = parse(as, n), b = parse(bs, n);  // both at n decimals
        i128 r = 0;                               // at n - 1 decimals
        switch (op) {
            case Op::Add:
            case Op::Subtract: {
                i128 s = op == Op::Add ? a + b : a - b;
                r = (s + (s < 0 ? -5 : 5)) / 10;
                break;
            }
            case Op::Multiply:
                // a b at 2n decimals -> n - 1: divide by 10^(n+1), rounded.
                r = i128(mul_scale(u128(a), u128(b), n + 1));
                break;
            case Op::Divide: {
                // a / b at n - 1 decimals: (a 10^n / b + 5) / 10, within 128 bits for n <= 18.
                i128 q = a * i128(pow10(n)) / b;
                r = (q + 5) / 10;
                break;
            }
        }
        if (r < limit && r > -limit) {
            write_digits(u128(r < 0 ? -r : r), n, out);
            if (r < 0) out[n - 1] |= 0x40;
        }
        benchmark::DoNotOptimize(out);
    }
}

// ---- square root and power ---------------------------------------------------------------------------------------

void numlib_unary(benchmark::State& state, const char* what) {
    const int n = int(state.range(0));
    const Operands ops = make_operands(n, false);
    Thread t;
    Frame* f = &t.frame;
    const int scale = 20 - n / 2;  // n/2 decimals: a value of n/2 integer digits
    const std::string half = "5", three = "3", tenth = "1";
    uint8_t out[40];
    int i = 0;
    for (auto _ : state) {
        const std::string& a = ops.a[size_t(i)];
        i = (i + 1) % kPairs;
        crtn_load_display_unsigned_acc1(reinterpret_cast<const uint8_t*>(a.data()) + n, n, scale, f);
        if (std::strcmp(what, "sqrt") == 0) {
            crtn_acc_sqrt(f);
        } else {
            const std::string& y = std::strcmp(what, "pow3") == 0    ? three
                                   : std::strcmp(what, "pow05") == 0 ? half
                                                                     : tenth;
            crtn_load_display_unsigned_acc2(reinterpret_cast<const uint8_t*>(y.data()) + 1, 1,
                                            std::strcmp(what, "pow3") == 0 ? 20 : 19, f);
            crtn_acc_power(f);
        }
        // Into a 38-digit integer item; a result too large for it skips the store, as the handler does.
        crtn_acc1_save_round(20, f);
        if (crtn_check_decimal_fit(38 - 20 - 38, 20, f) == 0) crtn_store_display_unsigned_ascii(out + 38, 38, 20, f);
        crtn_acc1_restore(f);
        t.status = 0;
        benchmark::DoNotOptimize(out);
    }
}

// ---- editing and text ----------------------------------------------------------------------------------------------

// MOVE of an S9(9)V99 value to $$$,$$$,$$9.99CR (floating currency: ops 5 x 3, 7, 5 x 3, 7, 5 x 2, 4, 14, 4 x 2,
// 8), the way each source form reaches the edited item: display digits straight through numeric editing, a
// value in accumulator 1 (a binary or packed source, loaded by the run-time) through number to text; then the
// edited text read back by de-editing, and a numeric text read as a number.
constexpr uint8_t kMoneyControl[] = {0x52, 0x70, 0x52, 0x70, 0x51, 0x40, 0xE0, 0x41, 0x81};
constexpr uint32_t kMoneyWord = sizeof kMoneyControl | 0x08 << 8;
constexpr int kMoneyWidth = 16;

void text_work(benchmark::State& state, const char* what) {
    const Operands ops = make_operands(11, false);
    Thread t;
    Frame* f = &t.frame;
    const uint8_t* ctl_end = kMoneyControl + sizeof kMoneyControl;
    std::vector<std::string> edited, texts;
    for (const std::string& a : ops.a) {
        uint8_t out[kMoneyWidth];
        crtn_numedit_ascii(ctl_end, reinterpret_cast<const uint8_t*>(a.data()) + 11, out + kMoneyWidth, 11, kMoneyWord,
                           10, f);
        edited.emplace_back(reinterpret_cast<const char*>(out), kMoneyWidth);
        texts.push_back(" -" + a.substr(0, 3) + "," + a.substr(3, 3) + "," + a.substr(6, 3) + "." + a.substr(9) + " ");
    }
    uint8_t out[kMoneyWidth];
    int i = 0;
    const int work = std::strcmp(what, "numedit") == 0          ? 0
                     : std::strcmp(what, "number_to_text") == 0 ? 1
                     : std::strcmp(what, "deedit") == 0         ? 2
                                                                : 3;
    for (auto _ : state) {
        const size_t k = size_t(i);
        i = (i + 1) % kPairs;
        switch (work) {
            case 0:
                crtn_numedit_ascii(ctl_end, reinterpret_cast<const uint8_t*>(ops.a[k].data()) + 11, out + kMoneyWidth,
                                   11, kMoneyWord, 10, f);
                benchmark::DoNotOptimize(out);
                break;
            case 1:
                crtn_load_display_unsigned_acc1(reinterpret_cast<const uint8_t*>(ops.a[k].data()) + 11, 11, 18, f);
                crtn_number_to_text(ctl_end, out + kMoneyWidth, 11, kMoneyWord, 18, f);
                benchmark::DoNotOptimize(out);
                break;
            case 2:
                benchmark::DoNotOptimize(crtn_deedit_ascii_acc1(
                    ctl_end, reinterpret_cast<const uint8_t*>(edited[k].data()) + kMoneyWidth, kMoneyWord, 18, f));
                break;
            default:
                benchmark::DoNotOptimize(
                    crtn_text_to_acc1(reinterpret_cast<const uint8_t*>(texts[k].data()), int(texts[k].size()), f));
                break;
        }
        benchmark::ClobberMemory();
    }
}

constexpr const char* kTextWork[] = {"numedit", "number_to_text", "deedit", "numval"};

// ---- registration and the closing table --------------------------------------------------------------------------

const char* name_of(Op op) {
    switch (op) {
        case Op::Add:
            return "add";
        case Op::Subtract:
            return "subtract";
        case Op::Multiply:
            return "multiply";
        default:
            return "divide";
    }
}

// Keeps one figure per benchmark for the closing table: the median when repetitions are asked for, else the run.
struct Collector : benchmark::ConsoleReporter {
    std::map<std::string, double> ns;
    std::map<std::string, bool> from_median;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            if (r.error_occurred) continue;
            const std::string name = r.run_name.str();
            if (r.run_type == Run::RT_Aggregate) {
                if (r.aggregate_name != "median") continue;
                ns[name] = r.GetAdjustedRealTime();
                from_median[name] = true;
            } else if (r.iterations && !from_median[name]) {
                ns[name] = r.GetAdjustedRealTime();
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

int main(int argc, char** argv) {
    for (Op op : {Op::Add, Op::Subtract, Op::Multiply, Op::Divide}) {
        for (int n : kDigitCounts) {
            benchmark::RegisterBenchmark((std::string("numlib/") + name_of(op)).c_str(), numlib_statement, op)->Arg(n);
            benchmark::RegisterBenchmark((std::string("operation-only/") + name_of(op)).c_str(), numlib_operation, op)
                ->Arg(n);
            if (op != Op::Divide || n <= 18) {
                benchmark::RegisterBenchmark((std::string("int128/") + name_of(op)).c_str(), baseline_statement, op)
                    ->Arg(n);
            }
        }
    }
    for (const char* what : {"sqrt", "pow3", "pow05", "pow01"}) {
        benchmark::RegisterBenchmark((std::string("numlib/") + what).c_str(), numlib_unary, what)->Arg(18)->Arg(38);
    }
    for (const char* what : kTextWork) {
        benchmark::RegisterBenchmark((std::string("edit/") + what).c_str(), text_work, what);
    }
    benchmark::Initialize(&argc, argv);
    Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);

    // Compiled peer figures per statement on this kind of machine (ADD of 18 digits, MULTIPLY and DIVIDE of 36).
    const std::map<std::string, double> peer = {
        {"add/18", 96}, {"multiply/38", 234}, {"divide/38", 270}, {"multiply/18", 160}, {"divide/18", 178}};
    // The aim is half the peer's time per statement.
    std::printf("\n%-10s %6s %12s %12s %8s %10s %10s\n", "operation", "digits", "numlib ns", "int128 ns", "ratio",
                "peer ns", "aim ns");
    for (Op op : {Op::Add, Op::Subtract, Op::Multiply, Op::Divide}) {
        for (int n : kDigitCounts) {
            std::string key = std::string(name_of(op)) + "/" + std::to_string(n);
            auto lib = collector.ns.find("numlib/" + key);
            auto base = collector.ns.find("int128/" + key);
            if (lib == collector.ns.end()) continue;
            auto p = peer.find(key);
            char base_text[32] = "-", ratio_text[32] = "-", peer_text[32] = "-", aim_text[32] = "-";
            if (base != collector.ns.end()) {
                std::snprintf(base_text, sizeof base_text, "%.1f", base->second);
                std::snprintf(ratio_text, sizeof ratio_text, "%.2f", lib->second / base->second);
            }
            if (p != peer.end()) {
                std::snprintf(peer_text, sizeof peer_text, "%.0f", p->second);
                std::snprintf(aim_text, sizeof aim_text, "%.0f %s", p->second / 2,
                              lib->second <= p->second / 2 ? "met" : "missed");
            }
            std::printf("%-10s %6d %12.1f %12s %8s %10s %10s\n", name_of(op), n, lib->second, base_text, ratio_text,
                        peer_text, aim_text);
        }
    }
    for (const char* what : {"sqrt", "pow3", "pow05", "pow01"}) {
        for (int n : {18, 38}) {
            auto lib = collector.ns.find(std::string("numlib/") + what + "/" + std::to_string(n));
            if (lib != collector.ns.end()) std::printf("%-10s %6d %12.1f\n", what, n, lib->second);
        }
    }
    // MOVE to an edited item: bench/numlib/peers.sh times the same MOVE beside the compiled peer.
    for (const char* what : kTextWork) {
        auto lib = collector.ns.find(std::string("edit/") + what);
        if (lib != collector.ns.end()) {
            std::printf("%-15s %12.1f%s\n", what, lib->second,
                        std::strcmp(what, "numedit") == 0 || std::strcmp(what, "number_to_text") == 0
                            ? "   (to $$$,$$$,$$9.99CR; beside the peer: peers.sh)"
                            : "");
        }
    }
    benchmark::Shutdown();
    return 0;
}
