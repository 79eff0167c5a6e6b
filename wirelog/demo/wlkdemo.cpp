// wlkdemo: drives the trace library as the communications interface would, for the demo.
//
//   wlkdemo LIBDIR TRACEFILE
//
// Loads the language run-time (when LIBDIR holds it) and libwirelog.so from LIBDIR, starts tracing into
// TRACEFILE with options /ABDPF, makes a few front and network calls from two threads, reports one first failure
// and unloads the library, which writes what is queued and closes the files.
#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "base/cli.h"
#include "wirelog/wirelog.h"

namespace {

template <typename F>
F bind(void* lib, const char* name) {
    return reinterpret_cast<F>(dlsym(lib, name));
}

constexpr zv::base::cli::Program kProgram{
    "wlkdemo",
    "LIBDIR TRACEFILE",
    "Drives the trace library as the communications interface would: loads the run-time (when LIBDIR holds it)\n"
    "and libwirelog.so from LIBDIR, traces into TRACEFILE, makes front and network calls from two threads and\n"
    "reports one first failure.",
};

int Demo(zv::base::cli::Args& args) {
    std::vector<std::string> given;
    while (args.next()) {
        if (args.is_option()) args.unexpected();
        given.push_back(args.arg());
    }
    if (given.size() != 2) zv::base::cli::usage_error("a LIBDIR and a TRACEFILE are needed");
    const std::string dir = given[0];
    void* runtime = dlopen((dir + "/liblangrt_st.so").c_str(), RTLD_NOW | RTLD_GLOBAL);
    std::printf("run-time %s\n", runtime ? "loaded: the library registers its exit procedure with it" : "not present");
    void* lib = dlopen((dir + "/libwirelog.so").c_str(), RTLD_NOW);
    if (lib == nullptr) {
        std::fprintf(stderr, "wlkdemo: %s\n", dlerror());
        return 1;
    }
    auto init = bind<decltype(&hBt_WLK_trace_init)>(lib, "hBt_WLK_trace_init");
    auto front = bind<decltype(&hBt_WLK_trace_front)>(lib, "hBt_WLK_trace_front");
    auto net = bind<decltype(&hBt_WLK_trace_net)>(lib, "hBt_WLK_trace_net");
    auto failure = bind<decltype(&hBt_WLK_FirstFailure)>(lib, "hBt_WLK_FirstFailure");

    const std::string options = given[1] + " /ABDPF";
    std::printf("hBt_WLK_trace_init(\"%s\", 0) = %d\n", options.c_str(), init(options.c_str(), 0));

    // A transport registers its module's revision, then the API layer connects and sends user data.
    net("@(#)lu62.c  1.01", nullptr, nullptr, 0, 568, 0, 0, 3);
    const char* connect = "DSN=sales;UID=clerk; PWD = hunter2";  // blanks around '=' hide nothing
    hBt_WLK_front_block open{};
    open.verb = 1;
    open.transport = 3;
    open.w8 = 42;
    open.w16 = reinterpret_cast<uintptr_t>(connect);
    int32_t result = 0;
    std::printf("front verb 1 (connect) = %d\n", front(&open, nullptr, &result));
    open.verb = 2;
    std::printf("front verb 2 (reply) = %d\n", front(&open, nullptr, &result));

    static const char payload[] = "ORDER 1001 QTY 5";
    hBt_WLK_front_block send{};
    send.verb = 11;
    send.transport = 3;
    send.w20 = 7;
    send.w24 = sizeof payload - 1;
    send.w48 = reinterpret_cast<uintptr_t>(payload);
    std::thread other([&] {
        int32_t r = 0;
        std::printf("front verb 11 (send, another thread) = %d\n", front(&send, nullptr, &r));
        std::printf("net code 1 = %d\n", net("LU62", &r, "SEND", 7, 1, 1, 99, 3, "conv_id", 1234));
    });
    other.join();
    std::printf("net code 7 = %d\n", net("LU62", &result, "RECV", 7, 7, 2, 99, 3, "conv_id", 1234, "buffer", "ACK 1001",
                                         "last", 1, "length", 8));

    std::printf("net code 4 (a code without a layout: recorded, and reported) = %d\n",
                net("LU62", &result, "?", 0, 4, 1, 0, 3));
    std::printf("first failure 5014 = %d\n", failure("LU62", "@(#)lu62.c  1.01", 212, 5014, "NET_WRITE()", 3, 17));
    std::printf("first failure 1000 (the connection string as its insert) = %d\n",
                failure("LU62", "@(#)lu62.c  1.01", 220, 1000, connect));
    dlclose(lib);
    if (runtime) dlclose(runtime);
    return 0;
}

}  // namespace

int main(int argc, char** argv) { return zv::base::cli::run(kProgram, argc, argv, Demo); }
