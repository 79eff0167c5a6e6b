// Overlay segments: read on demand from their own files into the overlay area, one resident at a time.
#include "fixture.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace zolvm::test {
namespace {

// Event numbers passed to rtLoadNotifyHook, in order. SetUp clears them after the program loads,
// so a test sees only the events from its own segment reads.
std::vector<int> g_events;
int g_last_value = -1;
// Installed as rtLoadNotifyHook. It keeps each event number and the last value passed with it;
// after reading segment 50, that value is 50.
void record_event(RtContext*, int event, void*, void*, int value, int, int) {
    g_events.push_back(event);
    g_last_value = value;
}

class SegmentTest : public RuntimeTest {
protected:
    void SetUp() override {
        RuntimeTest::SetUp();
        // The directory name adds the test's name to the process id, so the PROG.iN files one test
        // writes are never found by another.
        dir_ = fs::temp_directory_path() / ("zolvm_seg_" + std::to_string(getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
        path_ = (dir_ / "PROG.int").string();
        ProgramSpec s;
        s.entries = {{"PROG"}, {"INSEG", 50, 4}};
        s.overlay_size = 16;
        s.data_refs = {0, 0, 16, 0, 0, 24};  // width 2 plus the overlay byte
        // The table gives one segment's byte length at each odd index: [1] is segment 50, [3] is
        // 51 and [5] is 52. Index 5 stays 0 here, so segment 52 is unknown in this fixture.
        s.segment_tables.assign(200, 0);
        s.segment_tables[1] = 8;  // segment 50: 8 bytes
        s.segment_tables[3] = 4;  // segment 51: 4 bytes
        loaded_ = load(program(s).bytes, path_.c_str(), "PROG");
        ASSERT_EQ(loaded_.result, 1) << loaded_.status.error;
        g_events.clear();
        // The hook is installed after the load, so its events never reach the recorded list.
        rtLoadNotifyHook = record_event;
    }
    void TearDown() override {
        unload(loaded_);
        expect_clean();
        fs::remove_all(dir_);
        RuntimeTest::TearDown();
    }
    // Writes a 256-byte header of zeros with the record type at offset 152, followed by the
    // segment's code. The type is compared only while level_check is set.
    void write_segment(int n, const std::string& type, const std::string& code) {
        std::string block(256, '\0');
        block.replace(152, type.size(), type);
        std::ofstream((dir_ / ("PROG.i" + std::to_string(n))).string(), std::ios::binary) << block << code;
    }
    // Calls the entry's load_segment callback directly. It returns the area now holding segment n,
    // or null with langrt_last_error set.
    uint8_t* segment(int n) {
        return static_cast<uint8_t*>(loaded_.entry->callbacks->load_segment(nullptr, loaded_.entry, n));
    }
    LoadRecord* record() { return loaded_.record(); }

    fs::path dir_;
    std::string path_;
    LoadOutcome loaded_;
};

// Segment 0 is answered by the main image itself: no file is read and no event is fired.
TEST_F(SegmentTest, RootNeedsNoFile) {
    EXPECT_EQ(segment(0), record()->main_image);
    EXPECT_TRUE(g_events.empty());
}

// A failed read must leave resident_segment at 0, or the retry after the file appears would be
// answered from an area that was never filled.
TEST_F(SegmentTest, MissingFileThenRetryAfterItAppears) {
    EXPECT_EQ(segment(50), nullptr);
    EXPECT_EQ(langrt_last_error(), 160);
    EXPECT_EQ(record()->entry_area.resident_segment, 0);  // not marked resident after a failure

    write_segment(50, "seg ", "ABCDEFGH");
    uint8_t* area = segment(50);
    ASSERT_EQ(area, record()->overlay_area);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(area), 8), "ABCDEFGH");
    EXPECT_EQ(record()->entry_area.resident_segment, 50);
    EXPECT_EQ(g_events, std::vector<int>{531});
    EXPECT_EQ(g_last_value, 50);

    // The run-time reaches the same loader through rtEntry734.
    EXPECT_EQ(rtEntry734(nullptr, loaded_.entry, 50), area);
    // The resident segment is answered without the file.
    fs::remove(dir_ / "PROG.i50");
    // The event count stays 1: answering the resident segment neither reopens the file nor
    // notifies again.
    EXPECT_EQ(segment(50), area);
    EXPECT_EQ(g_events.size(), 1u);
}

TEST_F(SegmentTest, RecordTypeIsCheckedOnlyUnderTheLevelCheck) {
    write_segment(51, "xxxx", "WXYZ");
    rtGlobalState.level_check = 1;
    EXPECT_EQ(segment(51), nullptr);
    EXPECT_EQ(langrt_last_error(), 189);
    EXPECT_EQ(record()->entry_area.resident_segment, 0);
    rtGlobalState.level_check = 0;
    ASSERT_NE(segment(51), nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(record()->overlay_area), 4), "WXYZ");
}

// Both a file shorter than its table length and a segment whose table length is 0 give 160.
// Segment 49 lies below the table and gives 189.
TEST_F(SegmentTest, ShortFilesAndUnknownSegmentsAreRefused) {
    write_segment(50, "seg ", "ABC");  // shorter than the table's 8 bytes
    EXPECT_EQ(segment(50), nullptr);
    EXPECT_EQ(langrt_last_error(), 160);
    write_segment(52, "seg ", "ABCD");  // the table has no segment 52
    EXPECT_EQ(segment(52), nullptr);
    EXPECT_EQ(langrt_last_error(), 160);
    EXPECT_EQ(segment(49), nullptr);
    EXPECT_EQ(langrt_last_error(), 189);
    EXPECT_EQ(segment(100), nullptr);
    EXPECT_EQ(record()->entry_area.resident_segment, 0);
}

// Reading 50 after 51 must read the file again, because only one segment is resident and 51
// replaced it.
TEST_F(SegmentTest, SwitchingSegmentsReplacesTheResidentOne) {
    write_segment(50, "seg ", "ABCDEFGH");
    write_segment(51, "seg ", "WXYZ");
    ASSERT_NE(segment(50), nullptr);
    ASSERT_NE(segment(51), nullptr);
    EXPECT_EQ(record()->entry_area.resident_segment, 51);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(record()->overlay_area), 4), "WXYZ");
    ASSERT_NE(segment(50), nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(record()->overlay_area), 8), "ABCDEFGH");
}

// With a 16-byte overlay area, a table length of 17 fails the whole load with 189. A length of 16
// loads, so a segment may fill the area exactly.
TEST_F(SegmentTest, ASegmentLongerThanTheOverlayAreaIsRefusedAtLoad) {
    ProgramSpec s;
    s.entries = {{"LONG"}};
    s.overlay_size = 16;
    s.data_refs = {0, 0, 16};
    s.segment_tables.assign(200, 0);
    s.segment_tables[5] = 17;  // segment 52: one byte too many
    LoadOutcome o = load(program(s).bytes, (dir_ / "LONG.int").c_str(), "LONG");
    EXPECT_EQ(o.result, 0);
    EXPECT_EQ(o.status.error, 189);
    s.segment_tables[5] = 16;
    o = load(program(s).bytes, (dir_ / "LONG.int").c_str(), "LONG");
    EXPECT_EQ(o.result, 1);
    unload(o);
}

}  // namespace
}  // namespace zolvm::test
