// The object run-time's core: handles, dispatch by name, the selector hash and call-site cache, argument
// counts, errors, the C entries as the class programs and the screenset wizard call them, and the value classes.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <thread>

#include "base/handles.h"
#include "langrt/langrt.h"
#include "objrt/objrt.h"

using namespace zv::objrt;

namespace {

// A class of the test's own, registered from C++ as another library would.
ObjRef counter_class() {
    // The static lambda registers the class only once, however many tests call counter_class.
    static const ObjRef cls = [] {
        ClassSpec def{"TestCounter", {}, {}};
        def.class_methods.push_back({"new", 0, true, [](Call& call) {
                                          // The lower-case name finds the class registered as
                                          // "TestCounter", since class names ignore case.
                                          call.give(new_instance("testcounter"));
                                          return 0;
                                      }});
        def.instance_methods.push_back({"bumpBy", 1, false, [](Call& call) {
                                             set_number(call.self(), number_of(call.self()).value_or(0) +
                                                                         call.int32(0));
                                             // A return value of 7 shows that invoke, cobinvoke
                                             // and oopsresolve pass the method's own return code
                                             // through to the caller.
                                             return 7;
                                         }});
        return register_class(std::move(def));
    }();
    return cls;
}

TEST(ObjrtHash, SelectorHashIsTwiceHPlusCharacter) {
    // Each character doubles the hash and adds its code: for "new", 110 → 2·110+101 = 321 →
    // 2·321+119 = 761; for "at", 2·97+116 = 310.
    EXPECT_EQ(objrt_selector_hash("new"), 761u);
    EXPECT_EQ(objrt_selector_hash("at"), 310u);
    EXPECT_EQ(objrt_selector_hash(""), 0u);
    // Long selectors wrap modulo 2^32: the first character has been shifted out after 32 more.
    const std::string a = "a" + std::string(32, 'b'), b = "c" + std::string(32, 'b');
    EXPECT_EQ(objrt_selector_hash(a.c_str()), objrt_selector_hash(b.c_str()));
    EXPECT_EQ(selector_hash("setvalue"), objrt_selector_hash("setvalue"));
}

TEST(ObjrtHandles, ObjectsAreHandlesAndStaleHandlesAreRefused) {
    const std::size_t before = live_instances();
    const ObjRef text = make_text("hello");
    ASSERT_NE(text, kNull);
    EXPECT_EQ(live_instances(), before + 1);
    // An object's handle resolves as kObjectKind in the base handle table.
    EXPECT_NE(zv::base::resolve_handle(text, kObjectKind), nullptr);
    EXPECT_EQ(class_name_of(text), "chararry");
    EXPECT_TRUE(finalize(text));
    EXPECT_EQ(live_instances(), before);
    // The stale handle reaches nothing: no method, no contents, no second release.
    EXPECT_FALSE(is_live(text));
    EXPECT_EQ(invoke(text, "size", nullptr), kObjrtBadObject);
    EXPECT_EQ(text_of(text), std::nullopt);
    // A second finalize of the same handle answers false rather than releasing anything.
    EXPECT_FALSE(finalize(text));
    // A new object never answers to the old handle.
    const ObjRef other = make_text("x");
    EXPECT_NE(other, text);
    finalize(other);
    // A handle of another kind is not an object.
    int dummy = 0;
    // A live handle registered with another kind is still refused by invoke as not an object.
    const zv::base::Handle foreign = zv::base::register_handle(&dummy, sizeof dummy, 1);
    EXPECT_EQ(invoke(foreign, "finalize", nullptr), kObjrtBadObject);
    zv::base::release_handle(foreign);
}

TEST(ObjrtDispatch, SelectorsAndClassNamesIgnoreCase) {
    const ObjRef cls = counter_class();
    EXPECT_EQ(oopsgetclassobject("testcounter"), cls);
    // Trailing blanks in the class name are ignored along with case.
    EXPECT_EQ(oopsgetclassobject("TESTCOUNTER   "), cls);
    const ObjRef obj = invoke_ref(cls, "NEW");
    ASSERT_NE(obj, kNull);
    std::int32_t by = 5;
    void* args[] = {&by};
    EXPECT_EQ(invoke(obj, "bumpby", nullptr, args), 7);
    EXPECT_EQ(invoke(obj, "BUMPBY", nullptr, args), 7);
    // cobinvoke takes the argument count and the arguments by reference; three bumps of 5 leave
    // 15.
    EXPECT_EQ(cobinvoke(obj, "bumpBy", 1, &by), 7);
    EXPECT_EQ(number_of(obj), 15);
    finalize(obj);
}

TEST(ObjrtDispatch, ErrorsForUnknownClassMethodAndBadCounts) {
    EXPECT_EQ(oopsgetclassobject("nosuchclass"), kNull);
    EXPECT_EQ(oopsgetclassobject(nullptr), kNull);
    const ObjRef obj = invoke_ref(counter_class(), "new");
    ObjRef result = 12345;
    EXPECT_EQ(invoke(obj, "nosuchmethod", &result), kObjrtNoMethod);
    // A failing call leaves the returning item exactly as it was.
    EXPECT_EQ(result, 12345u);  // nothing written on failure
    // Class methods are not instance methods and the other way round.
    EXPECT_EQ(invoke(counter_class(), "bumpby", nullptr), kObjrtNoMethod);
    EXPECT_EQ(invoke(obj, "new", &result), kObjrtNoMethod);
    // Argument counts are the method's.
    std::int32_t one = 1;
    void* two[] = {&one, &one};
    EXPECT_EQ(invoke(obj, "bumpby", nullptr, {}), kObjrtBadArgCount);
    EXPECT_EQ(invoke(obj, "bumpby", nullptr, two), kObjrtBadArgCount);
    // Calls refused for their argument count never run the method, so the number stays 0.
    EXPECT_EQ(number_of(obj), 0);
    // The null object.
    EXPECT_EQ(invoke(kNull, "size", nullptr), kObjrtBadObject);
    EXPECT_EQ(cobinvoke(kNull, "finalize", 0), kObjrtBadObject);
    finalize(obj);
}

TEST(ObjrtResolve, HashIsCheckedAndCallSiteCacheIsFilledAndUsed) {
    const ObjRef cls = counter_class();
    std::array<unsigned char, 8> cache{};
    ObjRef obj = kNull;
    // A wrong hash is refused before anything runs.
    EXPECT_EQ(oopsresolve("new", cls, 760, cache.data(), 0, &obj, 0), kObjrtBadHash);
    EXPECT_EQ(obj, kNull);
    EXPECT_EQ(cache, (std::array<unsigned char, 8>{}));
    ASSERT_EQ(oopsresolve("new", cls, 761, cache.data(), 0, &obj, 0), 0);
    ASSERT_NE(obj, kNull);
    EXPECT_NE(cache, (std::array<unsigned char, 8>{}));
    const std::uint64_t hits = cache_hits();
    ObjRef second = kNull;
    // The second call through the same cache slot is counted as one cache hit.
    ASSERT_EQ(oopsresolveself("new", cls, 761, cache.data(), 0, &second, 0), 0);
    EXPECT_EQ(cache_hits(), hits + 1);
    // A slot filled for one class is not taken for another: the text's "size" is looked up afresh.
    const ObjRef text = make_text("abc");
    std::int32_t size = 0;
    // The slot holds the counter class, so a text receiver does not take it: the lookup runs
    // afresh and the hit count stays the same.
    ASSERT_EQ(oopsresolve("size", text, objrt_selector_hash("size"), cache.data(), 0, &size, 0), 0);
    EXPECT_EQ(size, 3);
    EXPECT_EQ(cache_hits(), hits + 1);
    // Argument count and arguments by reference.
    std::int32_t by = 4;
    // Here the returning item is null and the count is followed by the arguments by reference;
    // with a count of 0 the call is refused and the number stays 4.
    EXPECT_EQ(oopsresolve("bumpby", obj, objrt_selector_hash("bumpby"), nullptr, 0, nullptr, 1, &by), 7);
    EXPECT_EQ(oopsresolve("bumpby", obj, objrt_selector_hash("bumpby"), nullptr, 0, nullptr, 0), kObjrtBadArgCount);
    EXPECT_EQ(number_of(obj), 4);
    for (ObjRef r : {obj, second, text}) finalize(r);
}

TEST(ObjrtEntries, ReachableThroughTheLanguageRunTime) {
    std::int32_t minus_one = -1;
    void* argv[] = {&minus_one};
    // The entry "oops" is called through cobcall with one argument of -1 and answers 0.
    EXPECT_EQ(cobcall("oops", 1, argv), 0);
    const int module = cobcall("oopsgetmodulehandle", 0, nullptr);
    ASSERT_NE(module, 0);
    EXPECT_EQ(objrt_module_symbol(static_cast<std::uint32_t>(module), "cobinvoke"),
              reinterpret_cast<void*>(&cobinvoke));
    EXPECT_EQ(objrt_module_symbol(static_cast<std::uint32_t>(module), "oopsgetclassobject"),
              reinterpret_cast<void*>(&oopsgetclassobject));
    // An unknown entry name, or a module handle the run-time did not give out, answers null.
    EXPECT_EQ(objrt_module_symbol(static_cast<std::uint32_t>(module), "nosuchentry"), nullptr);
    EXPECT_EQ(objrt_module_symbol(12345u, "cobinvoke"), nullptr);
    EXPECT_NE(cobgetfuncaddr(0, "cobinvoke"), nullptr);
}

// The calls of the screenset generator bridge, through cobinvoke exactly as it makes them.
TEST(ObjrtValues, CallsOfTheGeneratorBridge) {
    const ObjRef chararry = oopsgetclassobject("chararry");
    const ObjRef ordrdcll = oopsgetclassobject("ordrdcll");
    ASSERT_NE(chararry, kNull);
    ASSERT_NE(ordrdcll, kNull);
    ASSERT_NE(oopsgetclassobject("comp5"), kNull);
    ObjRef name = kNull;
    // The count passed to cobinvoke includes the returning item: 2 here means the returning item
    // plus the text.
    ASSERT_EQ(cobinvoke(chararry, "withValue", 2, &name, "PROG.cbl"), 0);
    EXPECT_EQ(text_of(name), "PROG.cbl");
    std::array<char, 150> area{};
    std::memcpy(area.data(), "DSN", 3);
    std::int32_t length = 150;
    ObjRef login = kNull;
    // length 150 takes all 150 bytes of the area, the zeros after "DSN" included, so the text is
    // 150 bytes long.
    ASSERT_EQ(cobinvoke(chararry, "withLengthValue", 3, &login, &length, area.data()), 0);
    EXPECT_EQ(text_of(login)->size(), 150u);

    // A column collection of 256-byte elements.
    std::array<unsigned char, 256> record{};
    record[6] = 'Y';
    const ObjRef element = make_text(std::string(reinterpret_cast<char*>(record.data()), record.size()));
    const ObjRef columns = make_collection(std::array{element});
    std::int32_t count = 0;
    ASSERT_EQ(cobinvoke(columns, "size", 1, &count), 0);
    EXPECT_EQ(count, 1);
    std::int32_t index = 1;
    ObjRef got = kNull;
    ASSERT_EQ(cobinvoke(columns, "at", 2, &got, &index), 0);
    EXPECT_EQ(got, element);
    index = 2;
    // An index outside 1..size answers kObjrtBadArgument and still writes kNull into the returning
    // item.
    EXPECT_EQ(cobinvoke(columns, "at", 2, &got, &index), kObjrtBadArgument);
    EXPECT_EQ(got, kNull);
    std::array<unsigned char, 256> buffer{};
    // With a count of 1 the only item is the returning one, and getvalue copies all 256 bytes into
    // it.
    ASSERT_EQ(cobinvoke(element, "getValue", 1, buffer.data()), 0);
    EXPECT_EQ(buffer[6], 'Y');
    buffer[6] = 'N';
    // setvalue copies the object's own length of 256 bytes from the area, so the size is kept.
    ASSERT_EQ(cobinvoke(element, "setValue", 1, buffer.data()), 0);
    EXPECT_EQ((*text_of(element))[6], 'N');
    EXPECT_EQ(text_of(element)->size(), 256u);

    // deep_finalize releases the elements along with the collection.
    deep_finalize(columns);
    EXPECT_FALSE(is_live(element));
    finalize(name);
    finalize(login);
}

TEST(ObjrtValues, TextNumbersAndCollections) {
    const ObjRef a = make_text("Table view");
    const ObjRef b = make_text(" - Form");
    ObjRef joined = kNull;
    ObjRef other = b;
    void* args[] = {&other};
    ASSERT_EQ(invoke(a, "concat", &joined, args), 0);
    EXPECT_EQ(text_of(joined), "Table view - Form");
    // getvaluez writes a zero and stays within the size it is given.
    char small[6];
    std::memset(small, '#', sizeof small);
    std::int32_t size = 5;
    void* sz[] = {&size};
    // For a size of 5 the 17-byte text is cut to size − 1 = 4 bytes, "Tabl", and the zero goes
    // into small[4], so small[5] keeps its '#'.
    ASSERT_EQ(invoke(joined, "getvaluez", small, sz), 0);
    EXPECT_STREQ(small, "Tabl");
    EXPECT_EQ(small[5], '#');

    std::int32_t v = -42;
    ObjRef n = kNull;
    void* nv[] = {&v};
    ASSERT_EQ(invoke(oopsgetclassobject("scomp5"), "withvalue", &n, nv), 0);
    ObjRef text = kNull;
    ASSERT_EQ(invoke(n, "ascharacterarray", &text), 0);
    EXPECT_EQ(text_of(text), "-42");
    ObjRef u = kNull;
    ASSERT_EQ(invoke(oopsgetclassobject("comp5"), "withvalue", &u, nv), 0);
    // comp5 reads the 32 bits as unsigned: −42 becomes 2^32 − 42 = 4294967254.
    EXPECT_EQ(number_of(u), 4294967254);

    // includes compares texts; addlast answers the element; deepfinalize releases the elements.
    const ObjRef names = invoke_ref(oopsgetclassobject("ordrdcll"), "ofreferences");
    const ObjRef first = make_text("NAME");
    const ObjRef again = make_text("NAME");
    void* f[] = {const_cast<ObjRef*>(&first)};
    void* g[] = {const_cast<ObjRef*>(&again)};
    std::int32_t found = -1;
    // includes compares texts, not only handles: `again` is a separate object holding "NAME", so
    // it is found only after `first` has been added.
    ASSERT_EQ(invoke(names, "includes", &found, g), 0);
    EXPECT_EQ(found, 0);
    ASSERT_EQ(invoke(names, "addlast", nullptr, f), 0);
    ASSERT_EQ(invoke(names, "includes", &found, g), 0);
    EXPECT_EQ(found, 1);
    deep_finalize(names);
    EXPECT_FALSE(is_live(first));
    // copy is shallow for items and deep for text.
    const ObjRef twin = copy_object(a);
    // Changing the copy's text leaves the original's text as it was.
    set_text(twin, "changed");
    EXPECT_EQ(text_of(a), "Table view");
    for (ObjRef r : {a, b, joined, n, text, u, again, twin}) EXPECT_TRUE(finalize(r));
}

TEST(ObjrtClasses, CDescriptionsRegisterOneClassTwice) {
    static const ObjrtMethodDesc class_methods[] = {
        {"hello", 0, 1, [](uint32_t, void* returning, int, void* const*) {
             std::int32_t v = 99;
             std::memcpy(returning, &v, sizeof v);
             return 0;
         }}};
    static const ObjrtMethodDesc instance_methods[] = {
        {"twice", 1, 1, [](uint32_t, void* returning, int argc, void* const* argv) {
             std::int32_t v = 0;
             std::memcpy(&v, argv[0], sizeof v);
             v *= 2;
             std::memcpy(returning, &v, sizeof v);
             // Returning argc shows that the method counts only the arguments: cobinvoke passes 2,
             // and the method sees 1.
             return argc;
         }}};
    const ObjrtClassDesc first{"CDescribed", 0, class_methods, 1};
    const ObjrtClassDesc second{"CDescribed", 1, instance_methods, 1};
    const ObjRef cls = oopsnewclass(&first);
    ASSERT_NE(cls, kNull);
    // Registering the same name again answers the existing class object and adds the second set of
    // methods to it.
    EXPECT_EQ(oopsnewclass(&second), cls);
    const ObjrtClassDesc bad{"", 0, nullptr, 0};
    // A description with an empty name registers nothing and answers kNull.
    EXPECT_EQ(oopsnewclass(&bad), kNull);
    std::int32_t out = 0;
    EXPECT_EQ(cobinvoke(cls, "HELLO", 1, &out), 0);
    EXPECT_EQ(out, 99);
    const ObjRef obj = new_instance(cls);
    std::int32_t in = 21;
    EXPECT_EQ(cobinvoke(obj, "twice", 2, &out, &in), 1);
    EXPECT_EQ(out, 42);
    finalize(obj);
}

TEST(ObjrtThreads, ObjectsMadeAndSentOnManyThreads) {
    const std::size_t before = live_instances();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t] {
            // Each thread has its own call-site cache, while all threads share the object table.
            std::array<unsigned char, 8> cache{};
            for (int i = 0; i < 300; ++i) {
                const ObjRef text = make_text(std::to_string(t * 1000 + i));
                std::int32_t size = 0;
                EXPECT_EQ(oopsresolve("size", text, objrt_selector_hash("size"), cache.data(), 0, &size, 0), 0);
                EXPECT_EQ(size, static_cast<std::int32_t>(std::to_string(t * 1000 + i).size()));
                EXPECT_TRUE(finalize(text));
            }
        });
    }
    for (auto& th : threads) th.join();
    // Every object made on the four threads, 300 each, has been released, so the live count is
    // back where it started.
    EXPECT_EQ(live_instances(), before);
}

}  // namespace
