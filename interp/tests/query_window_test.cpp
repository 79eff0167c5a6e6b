// The debugger's query reads its code from the virtual file a window at a time: code that jumps back and forth
// across windows, instructions longer than a window, code and data of more than 16 MiB, and a file that stops
// holding the code while the query runs.
#include "fixture.h"
#include "zolvm/execute.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace zolvm::test {
namespace {

// Query code laid out at chosen offsets of an image, the places between them joined by relative jumps (0xFD) of
// at most kHop bytes. The bytes nothing is put on hold 0xFF, which raises 161 if ever run.
class QueryImage {
public:
    explicit QueryImage(size_t size) : code_(size, 0xFF), used_(size, false) {}

    // Puts `bytes` at the cursor and moves it behind them. False (and the image is spoilt) when they do not fit.
    void put(const std::vector<uint8_t>& bytes) {
        if (!free(at_, bytes.size())) {
            ok_ = false;
            return;
        }
        for (size_t i = 0; i < bytes.size(); ++i) {
            code_[at_ + i] = bytes[i];
            used_[at_ + i] = true;
        }
        at_ += bytes.size();
    }
    // Jumps from the cursor to `target`, landing between hops only on free bytes.
    void go(size_t target) {
        while (ok_ && at_ != target) {
            const int64_t from = static_cast<int64_t>(at_) + 3;
            int64_t d = std::clamp<int64_t>(static_cast<int64_t>(target) - from, -kHop, kHop);
            while (from + d != static_cast<int64_t>(target) && !free(static_cast<size_t>(from + d), 3)) d -= 16;
            put({0xFD, static_cast<uint8_t>(static_cast<uint16_t>(d) >> 8), static_cast<uint8_t>(d)});
            at_ = static_cast<size_t>(from + d);
        }
    }
    bool ok() const { return ok_; }
    size_t at() const { return at_; }
    const std::vector<uint8_t>& code() const { return code_; }

private:
    static constexpr int64_t kHop = 30000;
    bool free(size_t at, size_t n) const {
        if (at + n > code_.size()) return false;
        for (size_t i = 0; i < n; ++i)
            if (used_[at + i]) return false;
        return true;
    }
    std::vector<uint8_t> code_;
    std::vector<bool> used_;
    size_t at_ = 0;
    bool ok_ = true;
};

// A count in the code's variable-length form.
std::vector<uint8_t> count(uint32_t v) {
    if (v < 0x80) return {static_cast<uint8_t>(v)};
    if (v < (1u << 14)) return {static_cast<uint8_t>(0x80 | (v >> 8)), static_cast<uint8_t>(v)};
    if (v < (1u << 21))
        return {static_cast<uint8_t>(0xC0 | (v >> 16)), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
    return {static_cast<uint8_t>(0xE0 | (v >> 24)), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
            static_cast<uint8_t>(v)};
}
std::vector<uint8_t> operator+(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
// 0xFB: shows `text` from the code.
std::vector<uint8_t> show(const std::string& text) {
    return std::vector<uint8_t>{0xFB} + count(static_cast<uint32_t>(text.size())) +
           std::vector<uint8_t>(text.begin(), text.end());
}
// A five-byte item: reference below 0xF000 an offset into the query's data, 0xF000 up the debugger's.
std::vector<uint8_t> item5(uint16_t reference) {
    return {0x18, 0x80, 0x05, static_cast<uint8_t>(reference >> 8), static_cast<uint8_t>(reference)};
}
const std::vector<uint8_t> kWorld = {0x9A, 0x00, 0x06, 'W', 'O', 'R', 'L', 'D'};
// Moves "WORLD" to the item, moved on by `index` bytes (0x9B: the second operand's index).
std::vector<uint8_t> move_world(uint16_t reference, uint32_t index = 0) {
    const std::vector<uint8_t> indexed = index ? std::vector<uint8_t>{0x9B} + count(index) : std::vector<uint8_t>{};
    return indexed + std::vector<uint8_t>{0xA0} + kWorld + item5(reference);
}
// Shows the item, moved on by `index` bytes (0x99: the first operand's index).
std::vector<uint8_t> show_item(uint16_t reference, uint32_t index = 0) {
    const std::vector<uint8_t> indexed = index ? std::vector<uint8_t>{0x99} + count(index) : std::vector<uint8_t>{};
    return indexed + std::vector<uint8_t>{0xFC} + item5(reference);
}

// The debugger's side: item 0xF001 (five bytes of arena memory); 0xF0C1 is the same item, and asking for it closes
// the query's virtual file; asking for 0xF0C2 (the same item too) keeps where a run-time error would say it was.
struct Debugger {
    uint8_t* item = nullptr;
    uint32_t file = 0;
    uint32_t state[5] = {};
    std::string where;
} g_debugger;

void* debugger_item(uint32_t, uint32_t reference, uint32_t offset) {
    if (reference == 0xF0C1) {
        EXPECT_EQ(CBL_CLOSE_VFILE(g_debugger.file), 0);
        g_debugger.file = 0;
    } else if (reference == 0xF0C2) {
        char text[160];
        const int n = rtErrorWhereHook ? rtErrorWhereHook(nullptr, text, sizeof text) : 0;
        g_debugger.where.assign(text, n > 0 ? static_cast<size_t>(n) : 0);
    } else if (reference != 0xF001) {
        return nullptr;
    }
    return g_debugger.item + offset;
}
uint32_t* state_place(uint32_t key) {
    return key == 42 ? g_debugger.state : nullptr;
}

class QueryWindowTest : public RuntimeTest {
protected:
    void SetUp() override {
        RuntimeTest::SetUp();
        g_debugger = Debugger{};
        g_debugger.item = static_cast<uint8_t*>(rtAlloc(8, 0, nullptr, 0));
        std::memcpy(g_debugger.item, ".....", 5);
        header_[143] = 4;  // level 4, no return-code area
        header_[118] = 0xFF;
        header_[119] = 0xFF;
        data_size(32);
    }
    void TearDown() override {
        if (g_debugger.file) {
            EXPECT_EQ(CBL_CLOSE_VFILE(g_debugger.file), 0);
        }
        rtFree(g_debugger.item, 0, 1);
        RuntimeTest::TearDown();
    }
    void data_size(uint32_t size) {
        for (int i = 0; i < 4; ++i) header_[154 + i] = static_cast<uint8_t>(size >> (24 - 8 * i));
    }
    // A virtual file holding `data` at 0 and `code` at kCodeAt (behind the data when that is longer).
    uint32_t file_with(const std::vector<uint8_t>& code, const std::vector<uint8_t>& data = {}) {
        code_at_ = std::max<uint32_t>(64, static_cast<uint32_t>(data.size()));
        uint32_t handle = 0, status = 0;
        EXPECT_EQ(CBL_OPEN_VFILE(&handle, &status), 0);
        if (!data.empty()) {
            EXPECT_EQ(CBL_WRITE_VFILE(handle, 0, static_cast<uint32_t>(data.size()), data.data()), 0);
        }
        EXPECT_EQ(CBL_WRITE_VFILE(handle, code_at_, static_cast<uint32_t>(code.size()), code.data()), 0);
        g_debugger.file = handle;
        return handle;
    }
    int run(uint32_t file, uint32_t code_length, uint32_t data_offset = 0xFFFFFFFF) {
        return cob_db_runquery(42, header_, file, code_at_, code_length, data_offset, debugger_item, state_place);
    }
    std::string shown() { return display_.text(); }
    uint8_t header_[256] = {};
    uint32_t code_at_ = 64;
    DisplayCapture display_;
};

constexpr size_t kWindow = kQueryCodeWindow;

TEST_F(QueryWindowTest, CodeThatJumpsBackAndForthAcrossWindowsRunsInOrder) {
    QueryImage image(6 * kWindow);
    const std::string text(40000, 'x');                  // longer than the room kept at a window's end
    const std::string skipped(kWindow + 4000, 's');      // longer than a window, skipped
    const std::string long_text(kWindow + 9000, 'y');    // longer than a window, shown
    image.put(show("a"));
    image.go(kWindow - kCodeWindowMargin / 2);  // starts close to the first window's end
    image.put(show("b") + move_world(0xF001));
    image.go(kWindow + 100);
    image.put(show("c"));
    image.go(50);  // back into the first window
    image.put(show("d"));
    image.go(3 * kWindow + 7);
    image.put(show("e"));
    image.go(kWindow - 2);  // runs across the first window's end
    image.put(show("f") + show_item(0xF001));
    image.go(3 * kWindow + 1000);  // the long instructions lie where no jumps were put
    image.put(show("g") + show(text));
    image.put({0xC1});  // else: skips to the end of the block
    image.put(show(skipped));
    image.put({0xC0});
    image.put(show(long_text));
    const std::vector<uint8_t> last = show("z");
    image.go(image.code().size() - last.size());
    image.put(last);  // the query ends at the end of its code
    ASSERT_TRUE(image.ok());

    const auto n = static_cast<uint32_t>(image.code().size());
    const uint32_t file = file_with(image.code());
    EXPECT_EQ(run(file, n), 0);
    const std::string expected_text = "abcdefWORLDg" + text + long_text + "z";
    EXPECT_EQ(shown(), expected_text);
    const uint32_t expected[5] = {0, 256, file, code_at_, n};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(g_debugger.state[i], expected[i]) << i;
    // Again: the same, and the window and the data were given back (the thread's work area, made by the first
    // query, stays).
    const size_t blocks = langrt_arena_live_blocks();
    EXPECT_EQ(run(file, n), 0);
    EXPECT_EQ(shown(), expected_text + expected_text);
    EXPECT_EQ(langrt_arena_live_blocks(), blocks);
}

TEST_F(QueryWindowTest, AQueryOfMoreThan16MiBOfCodeAndOfDataRuns) {
    constexpr uint32_t kMiB = 1u << 20;
    constexpr uint32_t kFar = 18 * kMiB;  // into the query's data
    std::vector<uint8_t> data(20 * kMiB, '.');
    std::memcpy(data.data() + kFar + 8, "FAR18", 5);
    data_size(static_cast<uint32_t>(data.size()));

    QueryImage image(17 * kMiB + 5);
    image.put(show("a"));
    image.go(16 * kMiB + 1000);
    image.put(show("b") + show_item(0, kFar + 8) + move_world(0, kFar) + show_item(0, kFar));
    image.go(16 * kMiB - 1000);  // back below 16 MiB
    image.put(show("c"));
    const std::vector<uint8_t> last = show("z") + show_item(0, kFar);
    image.go(image.code().size() - last.size());
    image.put(last);
    ASSERT_TRUE(image.ok());

    const auto n = static_cast<uint32_t>(image.code().size());
    const uint32_t file = file_with(image.code(), data);
    EXPECT_EQ(run(file, n, 0), 0);
    EXPECT_EQ(shown(), "abFAR18WORLDczWORLD");
    EXPECT_EQ(g_debugger.state[4], n);
}

// An error's place names the offset from the start of the query's code, not from the window's.
TEST_F(QueryWindowTest, AnErrorsPlaceCountsFromTheStartOfTheCode) {
    const std::vector<uint8_t> last = show_item(0xF0C2);
    QueryImage image(2 * kWindow + last.size());
    image.go(2 * kWindow);
    image.put(last);  // the query ends at the end of its code
    ASSERT_TRUE(image.ok());
    xe_start_up();  // the library's initialiser, which installs the error-place hook
    EXPECT_EQ(run(file_with(image.code()), static_cast<uint32_t>(image.code().size())), 0);
    EXPECT_NE(g_debugger.where.find(", offset 0x80000"), std::string::npos) << g_debugger.where;
}

TEST_F(QueryWindowTest, CodeOrDataTheFileDoesNotHoldEndsTheQuery) {
    // The file is closed while the query runs (its debugger asks for item 0xF0C1): the next window cannot be
    // read. What ran before stays done.
    QueryImage image(3 * kWindow);
    image.put(show("a") + show_item(0xF0C1));
    image.go(2 * kWindow);
    image.put(show("b"));
    ASSERT_TRUE(image.ok());
    const uint32_t file = file_with(image.code());
    EXPECT_EQ(run(file, static_cast<uint32_t>(image.code().size())), 114);
    EXPECT_EQ(g_debugger.state[0], 114u);
    EXPECT_EQ(shown(), "a.....");

    // Code whose end lies past the file's end is refused before any of it runs.
    const uint32_t short_file = file_with(image.code());
    EXPECT_EQ(run(short_file, static_cast<uint32_t>(image.code().size()) + 1), 114);
    EXPECT_EQ(shown(), "a.....");

    // Data no memory can hold.
    data_size(0xFFFFFFF0u);
    EXPECT_EQ(run(short_file, static_cast<uint32_t>(image.code().size())), 105);
    EXPECT_EQ(g_debugger.state[0], 105u);
    EXPECT_EQ(shown(), "a.....");
}

}  // namespace
}  // namespace zolvm::test
