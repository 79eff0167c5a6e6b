// The hand-off channel and the designer process: blocks the designer accepts and the malformed ones it refuses,
// with the completion event set in every case.
#include "fixture.h"

#include <base/process.h>
#include <designer/handoff.h>

#include <cstring>
#include <filesystem>

#include <fcntl.h>
#include <semaphore.h>
#include <sys/mman.h>
#include <unistd.h>

namespace zv::setbuilder::testing {
namespace {

// SoundBlock is a hand-off the designer accepts: data access with a grid and one selected INTEGER
// column "A_B", which the designer reports as "A B". Its event value 0 is overwritten by
// RunDesigner.
std::vector<std::uint8_t> SoundBlock() {
    WizardChoices w;
    w.screensetPath = "/p/S.gs";
    w.dataAccess = true;
    w.grid = true;
    QueryColumn c;
    c.name = "A_B";
    c.sqlType = 4;
    c.selected = true;
    w.columns = {c};
    return BuildHandoff(w, 0);
}

// Runs the designer on a channel holding `block` (its event value written at offset 8); the exit code.
int RunDesigner(const std::vector<std::uint8_t>& block, std::unique_ptr<HandoffChannel>& channel) {
    // The callback copies the block and writes the channel's own event value at offset 8; a block
    // shorter than 12 bytes is passed as it is.
    channel = HandoffChannel::Create(block.size(), [&](std::uint32_t event) {
        std::vector<std::uint8_t> b = block;
        if (b.size() >= 12) std::memcpy(b.data() + 8, &event, 4);
        return b;
    });
    if (!channel) return -1;
    std::error_code ec;
    // The designer gets this process id and the mapping's number. -1 stands for a channel or
    // process that could not start.
    auto p = base::Process::start({FWWIN_PROGRAM, "/NS", "/PID=" + std::to_string(getpid()),
                                   "/ShMem=" + std::to_string(channel->MappingHandle())},
                                  {}, ec);
    if (!p) return -1;
    return p.wait().value_or(-1);
}

// Each case spoils one part of a sound block. The sound one exits with 0 and a column line, the
// others with 2 and an error line, and the completion event is set in every case.
TEST_F(SetbuilderTest, TheDesignerChecksTheBlockAndAlwaysSetsTheEvent) {
    struct Case {
        const char* name;
        std::function<void(std::vector<std::uint8_t>&)> spoil;
        int exitCode;
        std::string report;
    };
    // Setting byte 782 + 10, the only entry's name length, to 40 makes the name run past the
    // block's end.
    const std::vector<Case> cases = {
        {"sound", [](std::vector<std::uint8_t>&) {}, 0, "column 1 \"A B\" display 60 type 131 width 0\n"},
        {"marker byte", [](std::vector<std::uint8_t>& b) { b[780] = 0; }, 2, "error marker byte is not 1\n"},
        {"count above the entries", [](std::vector<std::uint8_t>& b) { b[781] = 2; }, 2,
         "error column entry cut short\n"},
        {"bytes after the entries", [](std::vector<std::uint8_t>& b) { b.push_back(0); }, 2,
         "error bytes left after the column entries\n"},
        {"name longer than the block", [](std::vector<std::uint8_t>& b) { b[782 + 10] = 40; }, 2,
         "error column name cut short\n"},
        {"path without terminator", [](std::vector<std::uint8_t>& b) { std::memset(b.data() + 12, 'x', 256); }, 2,
         "error text field without terminator\n"},
        {"header cut short", [](std::vector<std::uint8_t>& b) { b.resize(100); }, 2,
         "error block shorter than its header\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The old report is removed first, so each case reads only what its own designer run
        // wrote.
        std::filesystem::remove(reportPath_);
        std::vector<std::uint8_t> block = SoundBlock();
        c.spoil(block);
        std::unique_ptr<HandoffChannel> channel;
        EXPECT_EQ(RunDesigner(block, channel), c.exitCode);
        ASSERT_TRUE(channel);
        // A zero wait only checks whether the event was already set.
        EXPECT_TRUE(channel->Wait(base::Millis{0})) << "the completion event was not set";
        const std::string report = ReadFile(reportPath_);
        EXPECT_NE(report.find(c.report), std::string::npos) << report;
    }
}

// Once the channel is destroyed its mapping no longer exists, so a designer given the old number
// exits with 2 and reports no hand-off.
TEST_F(SetbuilderTest, TheChannelIsGoneOnceReleased) {
    std::unique_ptr<HandoffChannel> channel;
    ASSERT_EQ(RunDesigner(SoundBlock(), channel), 0);
    const std::uint32_t mapping = channel->MappingHandle();
    EXPECT_TRUE(channel->Wait(base::Millis{0}));  // the designer's post
    channel.reset();
    std::error_code ec;
    auto p = base::Process::start(
        {FWWIN_PROGRAM, "/NS", "/PID=" + std::to_string(getpid()), "/ShMem=" + std::to_string(mapping)}, {}, ec);
    ASSERT_TRUE(p);
    EXPECT_EQ(p.wait().value_or(-1), 2);
    EXPECT_NE(ReadFile(reportPath_).find("error no hand-off"), std::string::npos);
}

// Each command line is refused with exit code 2: no arguments, a process id that is not a number,
// /ShMem missing, or an unknown switch.
TEST_F(SetbuilderTest, TheDesignerRefusesAnUnknownCommandLine) {
    for (const std::vector<std::string>& argv : {std::vector<std::string>{FWWIN_PROGRAM},
                                                 {FWWIN_PROGRAM, "/NS", "/PID=x", "/ShMem=1"},
                                                 {FWWIN_PROGRAM, "/NS", "/PID=1"},
                                                 {FWWIN_PROGRAM, "/XX", "a", "b"}}) {
        std::error_code ec;
        auto p = base::Process::start(argv, {}, ec);
        ASSERT_TRUE(p);
        EXPECT_EQ(p.wait().value_or(-1), 2) << argv.size();
    }
}

// Two signals followed by Reset leave nothing to wait for, so the 20 ms wait fails, while a later
// signal is seen at once.
TEST_F(SetbuilderTest, ResetDropsASignalNotYetWaitedFor) {
    auto channel = HandoffChannel::Create(782, [](std::uint32_t) { return std::vector<std::uint8_t>(782, 0); });
    ASSERT_TRUE(channel);
    channel->Signal();
    channel->Signal();
    channel->Reset();
    EXPECT_FALSE(channel->Wait(base::Millis{20}));
    channel->Signal();
    EXPECT_TRUE(channel->Wait(base::Millis{0}));
    EXPECT_NE(channel->MappingHandle(), channel->EventHandle());
}

// Names left by a dead process that had this process id are skipped, and left alone.
TEST_F(SetbuilderTest, TakenNamesAreSkippedNotReused) {
    // The first channel takes a for its event and a + 1 for its mapping. The second finds an event
    // named with a + 2 and a mapping named with a + 4 already there, so it ends with a + 3 and a +
    // 5. The unlink calls then show that destroying both channels left those names in place.
    auto empty = [](std::uint32_t) { return std::vector<std::uint8_t>(782, 0); };
    auto first = HandoffChannel::Create(782, empty);
    ASSERT_TRUE(first);
    const std::uint32_t a = first->EventHandle();
    ASSERT_EQ(first->MappingHandle(), a + 1);
    const auto pid = static_cast<std::uint32_t>(getpid());
    const std::string takenEvent = designer::HandoffEventName(pid, a + 2);
    const std::string takenMapping = designer::HandoffMappingName(pid, a + 4);
    sem_t* sem = sem_open(takenEvent.c_str(), O_CREAT | O_EXCL, 0600, 0);
    ASSERT_NE(sem, SEM_FAILED);
    const int fd = shm_open(takenMapping.c_str(), O_CREAT | O_EXCL | O_RDWR, 0600);
    ASSERT_GE(fd, 0);

    auto second = HandoffChannel::Create(782, empty);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->EventHandle(), a + 3);
    EXPECT_EQ(second->MappingHandle(), a + 5);
    second.reset();
    first.reset();
    EXPECT_EQ(sem_unlink(takenEvent.c_str()), 0) << "the taken event was removed";
    EXPECT_EQ(shm_unlink(takenMapping.c_str()), 0) << "the taken mapping was removed";
    sem_close(sem);
    close(fd);
}

// GetDesignerBinDir appends "bin/" to RootDir, adding '/' only when RootDir lacks one. With no
// RootDir it is "" and LaunchDesigner returns false.
TEST_F(SetbuilderTest, TheDesignerFolderComesFromRootDir) {
    SetDesignerRoot("/opt/designer");
    EXPECT_EQ(GetDesignerBinDir(), "/opt/designer/bin/");
    SetDesignerRoot("/opt/designer/");
    EXPECT_EQ(GetDesignerBinDir(), "/opt/designer/bin/");
    SetDesignerRoot("");
    EXPECT_EQ(GetDesignerBinDir(), "");
    EXPECT_FALSE(LaunchDesigner({"/PB", "x", "y"}));
}

}  // namespace
}  // namespace zv::setbuilder::testing
