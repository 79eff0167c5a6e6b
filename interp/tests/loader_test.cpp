// The loader against files written from the layout tables: what a good file becomes, and how every kind of bad
// file is refused with its number and nothing left behind.
#include "fixture.h"

#include <functional>

namespace zolvm::test {
namespace {

// Event numbers handed to rtLoadNotifyHook, in order; the hook is a plain function, so the events
// can only be kept in a global.
std::vector<int> g_events;
void record_event(RtContext*, int event, void*, void*, int, int, int) {
    g_events.push_back(event);
}

using LoaderTest = RuntimeTest;

TEST_F(LoaderTest, MinimalFileBecomesALoadRecordAndARegisteredEntry) {
    g_events.clear();
    // The hook is set before the load so the load's own event is seen; TearDown clears it again.
    rtLoadNotifyHook = record_event;
    const IcFile f = program();
    LoadOutcome o = load(f.bytes);
    ASSERT_EQ(o.result, 1);
    // A successful load takes the stream and sets request.stream to null, so load() does not
    // release it a second time.
    EXPECT_TRUE(o.stream_released);
    ASSERT_NE(o.entry, nullptr);
    EXPECT_STREQ(o.entry->name, "HELLO");
    EXPECT_EQ(o.entry->request_type, kRtRequestType);
    EXPECT_EQ(rtEntry741("HELLO", 0, 0), o.entry);
    // The lookup by the lower-case name finds the same entry as the registered upper-case one.
    EXPECT_EQ(rtEntry741("hello", 0, 0), o.entry);

    LoadRecord* r = o.record();
    EXPECT_EQ(r->kind, kKindIntermediate);
    EXPECT_EQ(std::memcmp(r->tag, "CRDB", 4), 0);
    EXPECT_EQ(r->entry_area.fill, ' ');
    // 0x0C is what the default file yields; later cases add 0x80 to it.
    EXPECT_EQ(r->flags, 0x0Cu);
    // The low bits hold the code model from header byte 105 (1 here), and kOptLevel4 stands for
    // level 4.
    EXPECT_EQ(r->option_word, kOptLevel4 | 1u);  // code model 1, level 4
    EXPECT_EQ(r->entry_area.resolver, &hBt_xe_int_drt_resolve);
    EXPECT_STREQ(r->entry_area.program_name, "HELLO");
    EXPECT_STREQ(r->entry_area.directory, "/PROGS");  // upper-cased
    EXPECT_STREQ(r->path_directory, "/progs");        // kept for file names
    EXPECT_EQ(r->entry_area.entry_count, 1u);
    EXPECT_EQ(r->start_entry, nullptr);
    ASSERT_EQ(r->data.main_size, 4u);
    EXPECT_EQ(std::memcmp(r->main_image, "\xD8\xE5\x13\xD8", 4), 0);
    ASSERT_EQ(r->data_ref_count, 2u);
    EXPECT_EQ(r->data_refs[1], 24u);
    EXPECT_EQ(r->entry_point_count, 1u);
    // The fixture leaves this header field 0, and the loader stores 8 in its place.
    EXPECT_EQ(r->value104, 8u);  // 0 stands for 8
    // The load announces exactly one event, 512; the cancel below adds 526.
    EXPECT_EQ(g_events, std::vector<int>{512});

    // Everything the program holds lies below 4 GiB.
    EXPECT_LT(reinterpret_cast<uintptr_t>(r->main_image), uintptr_t{1} << 32);
    // Both the code image and the entry record are checked, since each can come from a different
    // allocation.
    EXPECT_LT(reinterpret_cast<uintptr_t>(o.entry), uintptr_t{1} << 32);

    // The first data area: fill byte, then the packed initial values.
    uint8_t* data = working_data(r);
    ASSERT_NE(data, nullptr);
    // Bytes 14 and 15 and bytes 21 and 22 keep the fill byte, and bytes 16 to 20 hold the copied
    // name, which gives the nine characters compared here.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(data) + 14, 9), "  HELLO  ");

    EXPECT_EQ(unload(o), 0);
    EXPECT_EQ(g_events, (std::vector<int>{512, 526}));
    // After a cancel that returns 0, the name no longer resolves.
    EXPECT_EQ(rtEntry741("HELLO", 0, 0), nullptr);
    expect_clean();
}

TEST_F(LoaderTest, EbcdicProgramGetsTheEbcdicTag) {
    ProgramSpec s;
    // Charset 0x80 selects the other tag, sets option bit 0x80 and changes the entry's space
    // character to 0x40.
    s.charset = 0x80;
    LoadOutcome o = load(program(s).bytes);
    ASSERT_EQ(o.result, 1);
    const uint8_t ebcdic[4] = {0xC3, 0xD9, 0xC4, 0xC2};
    EXPECT_EQ(std::memcmp(o.record()->tag, ebcdic, 4), 0);
    EXPECT_NE(o.record()->option_word & 0x80, 0u);
    EXPECT_EQ(o.entry->space, 0x40);
    unload(o);
    expect_clean();
}

TEST_F(LoaderTest, OptionBitsComeFromTheirHeaderBytes) {
    struct Case {
        size_t field;
        uint8_t value;
        uint32_t option;
    };
    // Each row sets one header byte and names the single option bit it must produce. Every
    // byte-140 value keeps bit 0 set, because the fixture already writes 1 there and the row must
    // not clear it.
    const Case cases[] = {
        {hdr::kByte141, 0x04, 0x4},       {hdr::kByte141, 0x20, 0x8},       {hdr::kCharset, 0x20, 0x20},
        {hdr::kByte139, 0x60, 0x20},      {hdr::kByte140, 0x41, 0x10000},   {hdr::kByte140, 0x05, 0x20000},
        {hdr::kByte140, 0x09, 0x40000},   {hdr::kByte140, 0x21, 0x80000},   {hdr::kByte141, 0x40, 0x100000},
        {hdr::kByte141, 0x10, 0x200000},  {hdr::kByte142, 0x01, 0x400000},  {hdr::kByte142, 0x02, 0x1000000},
        {hdr::kByte142, 0x04, 0x2000000}, {hdr::kByte210, 0x04, 0x4000000}, {hdr::kByte210, 0x08, 0x8000000},
    };
    for (const Case& c : cases) {
        IcFile f = program();
        f.h8(c.field, c.value);
        LoadOutcome o = load(f.bytes);
        ASSERT_EQ(o.result, 1) << c.field;
        // Masking out kOptLevel4 and the two code-model bits leaves only the bits the row
        // controls; for example byte 141 = 0x04 must leave exactly 0x4.
        EXPECT_EQ(o.record()->option_word & ~(kOptLevel4 | 3u), c.option) << "field " << c.field;
        unload(o);
    }
    // Byte 141 bit 5 picks the run-time data slot; byte 210 bit 5 clears the values of fields 96 and 98.
    for (const uint8_t b141 : {uint8_t{0x00}, uint8_t{0x20}}) {
        for (const uint8_t b210 : {uint8_t{0x00}, uint8_t{0x20}}) {
            IcFile f = program();
            f.h8(hdr::kByte141, b141);
            f.h8(hdr::kByte210, b210);
            f.h16(hdr::kValue96, 0x1234);
            f.h16(hdr::kValue98, 0x5678);
            LoadOutcome o = load(f.bytes);
            ASSERT_EQ(o.result, 1);
            const auto& area = o.record()->entry_area;
            // Only the slot's address is compared, so the test depends on nothing stored there.
            EXPECT_EQ(area.runtime_data_slot, b141 ? static_cast<void*>(&rtEntry2033) : &rtEntry2032);
            EXPECT_EQ(area.value96, b210 ? 0u : 0x1234u);
            EXPECT_EQ(area.value98, b210 ? 0u : 0x5678u);
            // The loader's copy of the header keeps byte 210 as the file gave it, even when that
            // byte clears the two values.
            EXPECT_EQ(o.record()->header[hdr::kByte210], b210);
            unload(o);
        }
    }
    // Start entry, request options and the entry option.
    ProgramSpec s;
    // Entry option 0x08 is what adds 0x80 to the record's flags.
    s.entries = {{"HELLO", 0, 0, 0xFFFFFFFF, 0x08}};
    IcFile f = program(s);
    // Start entry 0 names the first directory entry, which also becomes start_entry.
    f.h16(hdr::kStartEntry, 0);
    // Byte 188 value 4 is what sets option bit 0x40.
    f.h8(hdr::kByte188, 0x04);
    LoadOutcome o = load(f.bytes);
    ASSERT_EQ(o.result, 1);
    EXPECT_EQ(o.record()->option_word & (kOptStartEntry | 0x40), kOptStartEntry | 0x40);
    EXPECT_EQ(o.record()->start_entry, reinterpret_cast<EntryRecord*>(o.entry));
    EXPECT_EQ(o.record()->flags, 0x0Cu | 0x80);
    unload(o);
    expect_clean();
}

// One row per way a file can be bad: the mutation and the error it must get.
struct Mutation {
    // Label printed with every failed expectation, so the failing row can be found.
    const char* what;
    // Edits a fresh default program in place to make it bad.
    std::function<void(IcFile&)> apply;
    // The number expected in status.error, with the row's file as input.
    int error;
};

const std::vector<Mutation>& mutations() {
    // Built once and shared; every row edits its own copy of program(), so rows cannot affect each
    // other.
    static const std::vector<Mutation> rows = {
        {"file shorter than block 1", [](IcFile& f) { f.bytes.resize(255); }, 189},
        {"block 2 short", [](IcFile& f) { f.bytes.resize(400); }, 189},
        {"unknown record type", [](IcFile& f) { f.text(152, "xxxxx"); }, 189},
        {"refused flag in byte 135", [](IcFile& f) { f.h8(hdr::kByte135, 1); }, 165},
        {"entry-relative code area whose origin entry is beyond the entry count",
         [](IcFile& f) {
             // Byte 188 value 2 makes the code area entry-relative, and the origin index must then
             // name an existing entry.
             f.h8(hdr::kByte188, 2);
             // The file has one entry (index 0), so index 1 is beyond the count and is refused
             // with 165.
             f.h16(hdr::kBaseEntryIndex, 1);
         },
         165},
        {"entry-relative code area whose offsets run past the image",
         [](IcFile& f) {
             // The paragraph's offset counts from the origin entry's, which lies past the image's first byte.
             f.h8(hdr::kByte188, 2);
             // The entry's code offset becomes 3, the last byte of the 4-byte image; paragraph
             // offset 1 then counts from it to 4, which is one past the image.
             f.be32(f.get32(256 + hdr::kDirectoryOffset) + 14, f.get32(256 + hdr::kMainImageSize) - 1);
             f.be32(f.get32(256 + hdr::kEntryPointOffset), 1);
         },
         189},
        {"collating sequence beyond the file", [](IcFile& f) { f.h32(hdr::kCollatingOffset, 1u << 20); }, 189},
        {"old layout level 1 with an empty directory",
         [](IcFile& f) {
             // At level 1 an empty directory is refused with 165; at the fixture's level 4 the
             // same length 0 gets 189, as the next row shows.
             f.h8(hdr::kLevel, 1);
             f.h32(hdr::kDirectoryLength, 0);
         },
         165},
        {"directory length 0", [](IcFile& f) { f.h32(hdr::kDirectoryLength, 0); }, 189},
        {"directory beyond the file", [](IcFile& f) { f.h32(hdr::kDirectoryOffset, 1u << 20); }, 189},
        {"directory longer than the file", [](IcFile& f) { f.h32(hdr::kDirectoryLength, 0xFFFFFFF0); }, 189},
        {"main image beyond the file", [](IcFile& f) { f.h32(hdr::kMainImageOffset, 0xFFFFFFFE); }, 189},
        {"main image size past the end", [](IcFile& f) { f.h32(hdr::kMainImageSize, 0x7FFFFFFF); }, 189},
        {"entry-point width 5", [](IcFile& f) { f.h8(hdr::kEntryPointWidth, 5); }, 189},
        {"entry-point width 1", [](IcFile& f) { f.h8(hdr::kEntryPointWidth, 1); }, 189},
        {"data-reference width 4", [](IcFile& f) { f.h8(hdr::kDataRefWidth, 4); }, 189},
        {"entry-point count past its section", [](IcFile& f) { f.h16(hdr::kEntryPointCount, 0xFFFF); }, 189},
        {"option word 208 bit 3", [](IcFile& f) { f.h16(hdr::kOptionWord, 0x0008); }, 198},
        {"option word 208 bit 8", [](IcFile& f) { f.h16(hdr::kOptionWord, 0x0100); }, 198},
        {"extension record version 3",
         [](IcFile& f) {
             // A 22-byte extension record whose version byte is at offset 13; version 4 loads, as
             // a variant further down shows.
             Bytes ext(22, 0);
             ext[13] = 3;
             f.h32(hdr::kExtensionOffset, f.append(ext));
         },
         189},
        {"extension record beyond the file", [](IcFile& f) { f.h32(hdr::kExtensionOffset, 1u << 24); }, 189},
        {"start entry out of range", [](IcFile& f) { f.h16(hdr::kStartEntry, 1); }, 189},
        {"directory count larger than the chain", [](IcFile& f) { f.h16(hdr::kEntryCount, 2); }, 189},
        {"directory count 0 with an entry at the start", [](IcFile& f) { f.h16(hdr::kEntryCount, 0); }, 189},
        {"directory count smaller than the chain",
         [](IcFile& f) {
             // The single entry's next offset points at itself: a chain that does not end.
             f.be32(f.get32(256 + hdr::kDirectoryOffset), 0);
             // The second write leaves 26, the entry's own offset in the directory, so following
             // next returns to the same entry again and again.
             f.be32(f.get32(256 + hdr::kDirectoryOffset), 26);
         },
         189},
        {"name offset beyond the directory",
         [](IcFile& f) { f.be32(f.get32(256 + hdr::kDirectoryOffset) + 4, 0x10000); }, 189},
        {"name longer than the directory", [](IcFile& f) { f.be16(f.get32(256 + hdr::kDirectoryOffset) + 26, 0x7FFF); },
         189},
        {"entry in segment 7", [](IcFile& f) { f.u8(f.get32(256 + hdr::kDirectoryOffset) + 13, 7); }, 189},
        {"entry in an overlay segment without an overlay area",
         [](IcFile& f) { f.u8(f.get32(256 + hdr::kDirectoryOffset) + 13, 50); }, 189},
        {"entry code offset beyond the image", [](IcFile& f) { f.be32(f.get32(256 + hdr::kDirectoryOffset) + 14, 4); },
         189},
        {"paragraph offset beyond the image", [](IcFile& f) { f.be32(f.get32(256 + hdr::kEntryPointOffset), 4); }, 189},
        {"paragraph in segment 60 without an overlay area",
         [](IcFile& f) { f.be32(f.get32(256 + hdr::kEntryPointOffset), 60u << 24); }, 189},
        {"initial values past the data area", [](IcFile& f) { f.h32(hdr::kStored154, 20); }, 189},
        {"initial values with an unknown tag", [](IcFile& f) { f.u8(f.get32(256 + hdr::kPackedWorkingOffset), 9); },
         189},
        {"initial values without an end tag",
         [](IcFile& f) { f.h32(hdr::kPackedWorkingSize, f.get32(256 + hdr::kPackedWorkingSize) - 1); }, 189},
        {"parameter range with two-byte references",
         [](IcFile& f) {
             // With the default data-reference width of 2, this parameter range is refused.
             f.h16(hdr::kOwnAreaFirst, 0);
             f.h16(hdr::kIndirectFirst, 0);
             f.h16(hdr::kOwnAreaEnd, 1);
         },
         189},
    };
    return rows;
}

// Each row starts from an unchanged default file and must leave the run-time as SetUp found it.
TEST_F(LoaderTest, EveryMutationIsRefusedWithItsNumberAndNothingStays) {
    for (const Mutation& m : mutations()) {
        IcFile f = program();
        m.apply(f);
        LoadOutcome o = load(f.bytes);
        EXPECT_EQ(o.result, 0) << m.what;
        EXPECT_EQ(o.status.error, m.error) << m.what;
        EXPECT_EQ(o.status.state, kRtStateFailed) << m.what;
        EXPECT_EQ(o.entry, nullptr) << m.what;
        // A refused load leaves request.stream set, so load() is the one that releases it.
        EXPECT_FALSE(o.stream_released) << m.what;
        // A refused file must not leave its entry name registered.
        EXPECT_EQ(rtEntry741("HELLO", 0, 0), nullptr) << m.what;
        expect_clean();
    }
}

// A file this loader does not load is offered to the run-time's other loader when the request allows it (state 5);
// when that loader takes it, the load succeeds with its answer and nothing of this loader's stays.
int g_offers = 0;
// Its address is the other loader's answer, so the test can tell it apart from any entry this
// loader makes.
int g_other_entry = 0;
int take_file(RtContext*, RtLoadRequest* request) {
    ++g_offers;
    // Taking the file means setting the request's result and returning 1.
    request->result = &g_other_entry;
    return 1;
}
// Refusing means returning 0 and leaving the result unset.
int refuse_file(RtContext*, RtLoadRequest*) {
    ++g_offers;
    return 0;
}

TEST_F(LoaderTest, AFileThisLoaderDoesNotLoadGoesToTheOtherLoader) {
    struct Case {
        const char* what;
        bool good;    // a file this loader loads
        int state;    // the request's state
        RtOtherLoader other;
        int result, offers, error;
    };
    const Case cases[] = {
        {"a bad file, state 5, taken", false, kRtStateOtherMayTry, take_file, 1, 1, 0},
        {"a bad file, state 5, refused", false, kRtStateOtherMayTry, refuse_file, 0, 1, 189},
        {"a bad file, state 0: not offered", false, 0, take_file, 0, 0, 189},
        {"a good file, state 5: loaded here, not offered", true, kRtStateOtherMayTry, take_file, 1, 0, 0},
    };
    for (const Case& c : cases) {
        IcFile f = program();
        // Entry-point width 5 is one of the mutations refused with 189, so it serves as the bad
        // file here.
        if (!c.good) f.h8(hdr::kEntryPointWidth, 5);
        // The other loader is set for each case and cleared at the end of the loop body, so no
        // later case or test sees it.
        langrt_set_other_loader(c.other);
        g_offers = 0;
        RtRequestStatus status{};
        status.state = c.state;
        status.file_name = "/progs/HELLO.int";
        RtStream* stream = langrt_memory_stream(f.bytes.data(), f.bytes.size());
        // No requested name is passed; the file's own entry name is used.
        RtLoadRequest request{stream, &status, nullptr, nullptr};
        EXPECT_EQ(hBt_ld_int_load(nullptr, &request), c.result) << c.what;
        EXPECT_EQ(g_offers, c.offers) << c.what;
        EXPECT_EQ(status.error, c.error) << c.what;
        if (c.offers && c.result) {
            // When the other loader takes the file, the state records that, the result is its
            // marker, and this loader registers nothing.
            EXPECT_EQ(status.state, kRtStateLoadedByOther) << c.what;
            EXPECT_EQ(request.result, &g_other_entry) << c.what;
            EXPECT_EQ(rtEntry741("HELLO", 0, 0), nullptr) << c.what;
        }
        // The stream is released only where the loader left it in the request.
        if (request.stream) request.stream->ops->release(request.stream);
        if (c.good) {
            LoadOutcome loaded;
            loaded.result = 1;
            loaded.entry = static_cast<RtEntryHead*>(request.result);
            // unload reads only entry, so a LoadOutcome holding the request's result is enough to
            // cancel the good file.
            unload(loaded);
        }
        langrt_set_other_loader(nullptr);
        expect_clean();
    }
}

TEST_F(LoaderTest, AcceptedVariantsOfTheMutatedFields) {
    const std::vector<std::function<void(IcFile&)>> accepted = {
        [](IcFile& f) { f.h16(hdr::kOptionWord, 0xC007); },
        [](IcFile& f) { f.text(152, "     "); },
        [](IcFile& f) { f.h8(hdr::kLevel, 5); },  // no level check asked for
        [](IcFile& f) {
            Bytes ext(22, 0);  // version 4, no items
            ext[13] = 4;
            f.h32(hdr::kExtensionOffset, f.append(ext));
        },
    };
    // Each variant is loaded from a fresh default file and unloaded, so one variant cannot affect
    // another.
    for (size_t i = 0; i < accepted.size(); ++i) {
        IcFile f = program();
        accepted[i](f);
        LoadOutcome o = load(f.bytes);
        EXPECT_EQ(o.result, 1) << "variant " << i << " error " << o.status.error;
        unload(o);
    }
    expect_clean();
}

TEST_F(LoaderTest, LevelCheckRefusesNewerLevels) {
    // The level check stays on for the rest of this test; TearDown resets rtGlobalState.
    rtGlobalState.level_check = 1;
    IcFile f = program();
    f.h8(hdr::kLevel, 5);
    LoadOutcome o = load(f.bytes);
    EXPECT_EQ(o.result, 0);
    // 165 is the same number a refused level-1 layout gets.
    EXPECT_EQ(o.status.error, 165);
    f.h8(hdr::kLevel, 4);
    // The same image with level 4 written back must load with the check still on.
    o = load(f.bytes);
    EXPECT_EQ(o.result, 1);
    unload(o);
    expect_clean();
}

TEST_F(LoaderTest, AnotherCodeFileKindLeavesTheRequestUntouched) {
    IcFile f = program();
    f.text(0, "ZOLVM GENERATED CODE FILE");
    f.text(152, "other");
    LoadOutcome o = load(f.bytes);
    // A file of another code kind is neither loaded nor marked as an error: result 0 with error
    // and state left at 0, so the request stays free for another loader.
    EXPECT_EQ(o.result, 0);
    EXPECT_EQ(o.status.error, 0);
    EXPECT_EQ(o.status.state, 0);
    expect_clean();
}

TEST_F(LoaderTest, EntriesNamingDifferentRunUnitsAreRefused) {
    ProgramSpec s;
    // Run units 7 and 8 differ, so the load is refused with 198 and neither name stays registered.
    s.entries = {{"HELLO", 0, 0, 7}, {"OTHER", 0, 1, 8}};
    LoadOutcome o = load(program(s).bytes);
    EXPECT_EQ(o.result, 0);
    EXPECT_EQ(o.status.error, 198);
    EXPECT_EQ(rtEntry741("OTHER", 0, 0), nullptr);
    s.entries = {{"HELLO", 0, 0, 7}, {"OTHER", 0, 1, 7}};
    o = load(program(s).bytes);
    ASSERT_EQ(o.result, 1);
    // With both entries naming 7, the load succeeds and that run unit is recorded for the whole
    // program.
    EXPECT_EQ(o.record()->data.run_unit, 7);
    EXPECT_NE(rtEntry741("OTHER", 0, 0), nullptr);
    unload(o);
    expect_clean();
}

TEST_F(LoaderTest, ASecondProgramWithATakenNameRegistersNothing) {
    ProgramSpec s;
    // The second program repeats HELLO, which the first already holds, and adds EXTRA.
    s.entries = {{"HELLO"}, {"EXTRA"}};
    LoadOutcome first = load(program().bytes);
    ASSERT_EQ(first.result, 1);
    const size_t registered = langrt_registered_entries();
    // A different path and requested name, so the clash on HELLO is the only conflict.
    LoadOutcome second = load(program(s).bytes, "/other/TWO.int", "TWO");
    EXPECT_EQ(second.result, 0);
    EXPECT_EQ(second.status.error, 189);
    EXPECT_EQ(rtEntry741("EXTRA", 0, 0), nullptr);
    // The refused load registers nothing, not even the free name EXTRA: the count stays where the
    // first load left it.
    EXPECT_EQ(langrt_registered_entries(), registered);
    unload(first);
    expect_clean();
}

TEST_F(LoaderTest, ParameterChainsAreBoundedAndDecoded) {
    ProgramSpec s;
    // Two parameters: an alphanumeric of 10 bytes (record 0) and a by-value 4-byte value of the caller's length.
    Bytes params = param_desc(10, 0, 0x00, 10);
    // A second description with kind 0x18 and length 32767, which the loader reads as the caller's
    // length (-1).
    const Bytes second = param_desc(0, 1, 0x18, 32767);
    params.insert(params.end(), second.begin(), second.end());
    s.entries = {{"HELLO", 0, 0, 0xFFFFFFFF, 0, params, 2}};
    LoadOutcome o = load(program(s).bytes);
    ASSERT_EQ(o.result, 1) << o.status.error;
    auto* e = reinterpret_cast<EntryRecord*>(o.entry);
    ASSERT_EQ(e->param_count, 2u);
    const ParamInfo& p0 = o.record()->params[e->param_first];
    const ParamInfo& p1 = o.record()->params[e->param_first + 1];
    EXPECT_EQ(p0.length, 10);
    // The first parameter's word takes its low byte from the kind byte, 0x18, not from the
    // descriptor byte 0x00.
    EXPECT_EQ(p0.word & 0xFF, 0x18u);
    EXPECT_EQ(p1.length, -1);
    EXPECT_EQ(p1.value1, 1u);
    EXPECT_EQ(p1.word, 0x8000u | kKindValue4);
    int32_t count = 0, value20 = -1;
    // param_info reports the entry's parameter count and a second value, which is 0 for this file.
    o.entry->callbacks->param_info(o.entry, &count, &value20);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(value20, 0);
    unload(o);

    // A level-3 program describes its parameters in the short form.
    ProgramSpec old_form;
    old_form.level = 3;
    // An 8-byte short-form description: next at 8, record 1, two reserved bytes, then 0x0009,
    // which the test expects to read as length 10.
    Bytes short_params = {0, 8, 0, 1, 0, 0, 0x00, 0x09};               // record 1: 10 bytes
    const Bytes caller_length = {0, 0, 0, 2, 0, 0, 0x00, 0x9F, 0xFF};  // record 2: the caller's length
    short_params.insert(short_params.end(), caller_length.begin(), caller_length.end());
    old_form.entries = {{"HELLO", 0, 0, 0xFFFFFFFF, 0, short_params, 2}};
    o = load(program(old_form).bytes);
    ASSERT_EQ(o.result, 1) << o.status.error;
    e = reinterpret_cast<EntryRecord*>(o.entry);
    EXPECT_EQ(o.record()->params[e->param_first].length, 10);
    EXPECT_EQ(o.record()->params[e->param_first].value1, 1u);
    EXPECT_EQ(o.record()->params[e->param_first + 1].length, -1);
    unload(o);

    // A chain that stops before its count, and a descriptor running into the next description.
    Bytes cut = param_desc(0, 0, 0x00, 10);
    cut.insert(cut.end(), second.begin(), second.end());
    s.entries = {{"HELLO", 0, 0, 0xFFFFFFFF, 0, cut, 2}};
    o = load(program(s).bytes);
    EXPECT_EQ(o.status.error, 189);
    // next is 8, so the second description starts inside the first one's 10 bytes: refused with
    // 189.
    Bytes overlap = param_desc(8, 0, 0x00, 10);
    overlap.insert(overlap.end(), second.begin(), second.end());
    s.entries = {{"HELLO", 0, 0, 0xFFFFFFFF, 0, overlap, 2}};
    o = load(program(s).bytes);
    EXPECT_EQ(o.status.error, 189);
    // The two refused loads above have no entry to unload, so nothing is released before this
    // check.
    expect_clean();
}

TEST_F(LoaderTest, NamesAndTheImplicitEntry) {
    struct Case {
        std::vector<DirEntrySpec> entries;
        const char* requested;
        bool keep_case;
        const char* result_name;
        uint32_t entry_count;
    };
    // Rows: file entries, requested name, keep-case switch, the name the result must carry, and
    // the entry count including any implicit entry. Row three: no entry is PROG and none is
    // unnamed, so an implicit PROG is added, giving 2 + 1 = 3.
    const Case cases[] = {
        {{{"prog"}}, "PROG", false, "PROG", 1},      // names are upper-cased
        {{{"prog"}}, "prog", false, "PROG", 1},      // and so is the requested name
        {{{"A"}, {"B"}}, "PROG", false, "PROG", 3},  // no match, no unnamed entry: an implicit one
        {{{""}, {"B"}}, "PROG", false, "PROG", 2},   // the unnamed entry answers to the program
        {{{"prog"}}, "prog", true, "prog", 1},       // keep-case
        {{{"prog"}}, "PROG", true, "PROG", 2},       // keep-case: no match
    };
    for (const Case& c : cases) {
        // Set for every row, because the load reads the switch; TearDown resets it after the last
        // row.
        rtGlobalState.keep_case = c.keep_case;
        ProgramSpec s;
        s.entries = c.entries;
        LoadOutcome o = load(program(s).bytes, "/p/PROG.int", c.requested);
        ASSERT_EQ(o.result, 1) << c.requested;
        EXPECT_STREQ(o.entry->name, c.result_name);
        EXPECT_EQ(o.record()->entry_area.entry_count, c.entry_count);
        // The result is registered under exactly the name it carries.
        EXPECT_EQ(rtEntry741(c.result_name, 0, 0), o.entry);
        unload(o);
    }
    expect_clean();
}

TEST_F(LoaderTest, EntryIterationNeedsNoSharedPosition) {
    ProgramSpec s;
    s.entries = {{"E1"}, {"E2"}, {"E3"}};
    LoadOutcome o = load(program(s).bytes, "/p/E1.int", "E1");
    ASSERT_EQ(o.result, 1);
    // next_entry takes the previous entry as its position (null to start), so each walk carries
    // its own place in its own variable.
    auto next = o.entry->callbacks->next_entry;
    std::vector<std::string> a, b;
    // Two iterations interleaved: each keeps its own position.
    RtEntryHead* x = next(o.entry, nullptr);
    RtEntryHead* y = next(o.entry, nullptr);
    while (x || y) {
        if (x) a.emplace_back(x->name), x = next(o.entry, x);
        if (y) b.emplace_back(y->name), y = next(o.entry, y);
    }
    EXPECT_EQ(a, (std::vector<std::string>{"E1", "E2", "E3"}));
    EXPECT_EQ(b, a);
    // The load_record callback must return the same record the entry refers to.
    EXPECT_EQ(o.entry->callbacks->load_record(o.entry), o.record());
    unload(o);
    expect_clean();
}

TEST_F(LoaderTest, CancelRules) {
    LoadOutcome o = load(program().bytes);
    ASSERT_EQ(o.result, 1);
    // A running program is not cancelled.
    o.entry->active_runs = 1;
    EXPECT_EQ(o.entry->callbacks->cancel(nullptr, o.entry, 1), 177);
    EXPECT_EQ(rtEntry741("HELLO", 0, 0), o.entry);
    // The count goes back to 0 before the cancel by name, which then removes the entry.
    o.entry->active_runs = 0;
    EXPECT_EQ(cobcancel("HELLO"), 0);
    EXPECT_EQ(rtEntry741("HELLO", 0, 0), nullptr);

    // A program that asks to stay stays unless the cancel is forced.
    IcFile f = program();
    // Option-word bit 0 asks the program to stay: an unforced cancel returns 0 but leaves it
    // registered, and only the forced one removes it.
    f.h16(hdr::kOptionWord, 1);
    o = load(f.bytes);
    ASSERT_EQ(o.result, 1);
    EXPECT_EQ(o.entry->callbacks->cancel(nullptr, o.entry, 0), 0);
    EXPECT_EQ(rtEntry741("HELLO", 0, 0), o.entry);
    EXPECT_EQ(o.entry->callbacks->cancel(nullptr, o.entry, 1), 0);
    EXPECT_EQ(rtEntry741("HELLO", 0, 0), nullptr);
    expect_clean();
}

}  // namespace
}  // namespace zolvm::test

namespace zolvm::test {
namespace {

// Every allocation a load makes from the run-time's arena can fail: failing each in turn (after n successful
// ones, for every n until the load needs no more) ends the load with a memory error (105; 198 when the entry
// table could not be made), state 2, nothing registered and no block left behind. A program with parameters and
// two entries takes every path of the entry records.
TEST_F(LoaderTest, AnAllocationThatFailsAtAnyStepOfALoadLeavesNothingBehind) {
    ProgramSpec s;
    // The first entry has one parameter and the second none, so both kinds of entry record are
    // built during the load.
    s.entries = {{"HELLO", 0, 0, 0xFFFFFFFF, 0, param_desc(0, 1, 0x00, 10), 1},
                 {"OTHER", 0, 0, 0xFFFFFFFF, 0, {}, 0}};
    const IcFile f = program(s);
    long n = 0;
    for (;; ++n) {
        // Bounds the loop in case the load never succeeds, for example when the failure never
        // stops.
        ASSERT_LT(n, 500) << "the load never succeeded";
        // The first n arena allocations succeed and the next one fails.
        langrt_fail_allocations_after(n);
        LoadOutcome o = load(f.bytes);
        // Turned off straight after the load, so the cleanup and the checks below allocate
        // normally.
        langrt_fail_allocations_after(-1);
        if (o.result == 1) {
            ASSERT_NE(o.entry, nullptr);
            EXPECT_NE(rtEntry741("OTHER", 0, 0), nullptr);
            unload(o);
            break;
        }
        // 198 is accepted beside 105 for the step that builds the entry table.
        EXPECT_TRUE(o.status.error == 105 || o.status.error == 198) << n << ": " << o.status.error;
        EXPECT_EQ(o.status.state, 2) << n;
        expect_clean();
    }
    // n is the number of allocations that had to succeed before the load got through.
    EXPECT_GE(n, 2);  // the load record and the program area (which holds the entry records) at least
    expect_clean();
}

}  // namespace
}  // namespace zolvm::test
