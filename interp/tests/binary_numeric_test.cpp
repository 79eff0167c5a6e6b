// The numeric engine's moves, compares and arithmetic between two binary items take an integer path
// (binary_op) beside the decimal accumulators (decimal_op). The integer path must give exactly what the decimal one
// gives: the same target bytes, condition and status, for every kind, length, digit count, scale and value it
// accepts, with the program's accumulators untouched. Random operands of every shape are run through both.
#include "langrt/langrt.h"
#include "numeric.h"
#include "zolvm/execute.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>

using namespace zolvm;

namespace {

constexpr uint8_t kBinaryKinds[] = {0x00, 0x02, 0x04, 0x06};  // signed/unsigned, big-endian/native
constexpr uint32_t kOpcodes[] = {0x80, 0x81, 0x82, 0x83, 0x88, 0x89, 0x8A, 0x8B, 0x8C, 0x8D, 0x8E, 0x8F};
constexpr uint8_t kDigitsThatFit[9] = {0, 2, 4, 7, 9, 12, 14, 16, 19};

class BinaryNumericTest : public ::testing::Test {
protected:
    void SetUp() override {
        langrt_set_error_policy(kRtErrorsReturn);
        ctx_ = static_cast<RtContext*>(rtGetThreadData(rtThreadContextKey, nullptr, 0));
        ASSERT_NE(ctx_, nullptr);
        if (!ctx_->interp) ctx_->interp = static_cast<RtInterpBlock*>(rtGetThreadData(rtInterpBlockKey, ctx_, 0));
        ASSERT_TRUE(prepare_interp_block(ctx_));
        record_ = static_cast<LoadRecord*>(std::calloc(1, sizeof(LoadRecord)));
        frame_ = static_cast<zolvm::Frame*>(std::calloc(1, sizeof(zolvm::Frame)));
        items_ = static_cast<uint8_t*>(rtAlloc(64, 0, nullptr, 0));
        ASSERT_TRUE(record_ && frame_ && items_);
        frame_->ctx = ctx_;
        frame_->record = record_;
    }
    void TearDown() override {
        rtFree(items_, 0, 1);
        std::free(frame_);
        std::free(record_);
    }

    RtContext* ctx_ = nullptr;
    LoadRecord* record_ = nullptr;
    zolvm::Frame* frame_ = nullptr;
    uint8_t* items_ = nullptr;  // source at 0, the target of each path at 16 and 32
};

struct Operand {
    uint8_t kind;
    uint32_t length;
    uint32_t digits;
    int decimals;
    uint8_t bytes[8];
};

Operand random_operand(std::mt19937_64& rng) {
    Operand o{};
    o.kind = kBinaryKinds[rng() % 4];
    o.length = 1 + static_cast<uint32_t>(rng() % 8);
    // Mostly the item's own digit count, sometimes fewer, more than its bytes hold, or none given.
    const uint32_t fit = kDigitsThatFit[o.length];
    switch (rng() % 4) {
        case 0:
            o.digits = 1 + static_cast<uint32_t>(rng() % fit);
            break;
        case 1:
            o.digits = fit + 1 + static_cast<uint32_t>(rng() % 3);
            break;
        case 2:
            o.digits = 0;
            break;
        default:
            o.digits = fit;
            break;
    }
    o.decimals = rng() % 3 == 0 ? static_cast<int>(rng() % 19) : static_cast<int>(rng() % 4);
    // Small values (the common case, and carries across a few digits) or any bytes at all.
    uint64_t v = rng() % 2 ? rng() % 2000 : rng();
    if (rng() % 4 == 0) v = 0 - v;
    for (uint32_t i = 0; i < o.length; ++i) o.bytes[i] = static_cast<uint8_t>(v >> (8 * i));
    return o;
}

RtOperandArea area_of(const Operand& o, uint8_t* at) {
    RtOperandArea a{};
    a.address = rt_addr32(at);
    a.length = o.length;
    a.end = rt_addr32(at + o.length);
    a.digits = o.digits;
    a.scale = static_cast<uint32_t>(20 - o.decimals);
    a.kind = o.kind;
    return a;
}

TEST_F(BinaryNumericTest, TheIntegerPathGivesWhatTheDecimalPathGives) {
    std::mt19937_64 rng(20261213);
    RtInterpBlock* ib = ctx_->interp;
    auto* work = ib->work_area;
    int taken = 0, declined = 0;
    for (int n = 0; n < 200000; ++n) {
        const Operand source = random_operand(rng);
        Operand target = random_operand(rng);
        // Sometimes the statement names one item twice (ADD A TO A).
        const bool same = rng() % 16 == 0;
        if (same) target = source;
        const uint32_t opcode = kOpcodes[rng() % (sizeof kOpcodes / sizeof kOpcodes[0])];
        frame_->option = rng() % 4 == 0 ? 1 : 0;  // size-error checking
        // The program's accumulators hold something (sometimes with the rounding mark) that neither path may use
        // or change.
        const bool mark = rng() % 2 != 0;
        const int places = static_cast<int>(rng() % 40);
        uint8_t before[kRtWorkAreaSize];

        auto run = [&](bool integer, uint8_t* target_at, int32_t* cond, uint8_t* status, int* result) {
            std::memcpy(items_, source.bytes, 8);
            std::memcpy(target_at, same ? source.bytes : target.bytes, 8);
            ib->operand[0] = area_of(source, items_);
            ib->operand[1] = area_of(target, same ? items_ : target_at);
            frame_->status = 0;
            *cond = 12345;
            const uint8_t* ip = nullptr;
            NumericEnv env;
            EXPECT_TRUE(numeric_env(env, ctx_, frame_, &ip, cond, 0));
            const float one_and_a_half = 1.5f;
            ::crtn_load_float_acc1(reinterpret_cast<const uint8_t*>(&one_and_a_half), &env.nf);
            if (mark) ::crtn_acc1_save_round(places, &env.nf);
            std::memcpy(before, work, sizeof before);
            bool took = true;
            if (integer)
                took = binary_op(ib->operand[0], ib->operand[1], opcode, frame_->option & 1, cond);
            else
                *result = decimal_op(env, opcode);
            EXPECT_EQ(std::memcmp(before, work, sizeof before), 0) << "the program's accumulators changed";
            if (same) std::memcpy(target_at, items_, 8);
            *status = frame_->status;
            return took;
        };
        int32_t cond_i, cond_d;
        uint8_t status_i, status_d;
        int result_d = 0, unused = 0;
        const bool took = run(true, items_ + 16, &cond_i, &status_i, &unused);
        if (!took) {
            ++declined;
            EXPECT_EQ(std::memcmp(items_ + 16, same ? source.bytes : target.bytes, 8), 0) << "declined, but wrote";
            continue;
        }
        ++taken;
        run(false, items_ + 32, &cond_d, &status_d, &result_d);
        ASSERT_EQ(result_d, 0);
        const bool compare = opcode == 0x81 || opcode == 0x83;
        SCOPED_TRACE(testing::Message() << "case " << n << " opcode " << std::hex << opcode << " source kind "
                                        << int{source.kind} << std::dec << " length " << source.length << " digits "
                                        << source.digits << " decimals " << source.decimals << " target kind "
                                        << std::hex << int{target.kind} << std::dec << " length " << target.length
                                        << " digits " << target.digits << " decimals " << target.decimals
                                        << (same ? " (same item)" : ""));
        if (compare) {
            ASSERT_EQ(cond_i, cond_d);
        } else {
            ASSERT_EQ(std::memcmp(items_ + 16, items_ + 32, 8), 0);
            ASSERT_EQ(status_i, status_d);
        }
    }
    // Most shapes take the integer path; the rest (values of 19 digits and more, arithmetic under size checking,
    // a zero divisor) are the decimal path's.
    EXPECT_GT(taken, 100000);
    EXPECT_GT(declined, 1000);
}

}  // namespace
