/*
 * Stress tests that the registry-style and profile-file settings functions keep every write while
 * several threads use one key or one file at once. The registry test points ZV_REGISTRY_DIR at a
 * scratch folder and creates a shared key. Each thread then writes distinct values and queries the
 * value count between writes, and the final count must equal threads times writes. The profile
 * test gives each thread its own section, then reads every key back using the opposite letter
 * case.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <base/profile.h>
#include <base/registry.h>

#include "scratch_dir.h"

namespace zv::base {
namespace {

// 4 threads times 15 writes gives 60 values in each test.
constexpr int kThreads = 4, kWrites = 15;

TEST(SettingsThreads, ConcurrentRegistryWritersAndReadersLoseNothing) {
    testing::ScratchDir dir;
    ::setenv("ZV_REGISTRY_DIR", dir.path().c_str(), 1);
    {
        // The inner scope closes the creating handle before any thread opens the key.
        UniqueHKey k;
        ASSERT_EQ(
            RegCreateKeyExA(HKEY_CURRENT_USER, "Shared", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, k.out(), nullptr),
            ERROR_SUCCESS);
    }
    std::vector<std::thread> threads;
    // One counter per thread, so no two threads write the same element.
    std::vector<int> failures(kThreads, 0);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &failures] {
            UniqueHKey k;
            if (RegOpenKeyExA(HKEY_CURRENT_USER, "Shared", 0, KEY_ALL_ACCESS, k.out()) != ERROR_SUCCESS) {
                ++failures[t];
                return;
            }
            for (int i = 0; i < kWrites; ++i) {
                // Names such as "t2v7" differ per thread and iteration, so every write adds a
                // value instead of replacing one.
                const std::string name = "t" + std::to_string(t) + "v" + std::to_string(i);
                const std::uint8_t v[4] = {static_cast<std::uint8_t>(i), 0, 0, 0};
                if (RegSetValueExA(k.get(), name.c_str(), 0, REG_DWORD, v, 4) != ERROR_SUCCESS) ++failures[t];
                std::uint32_t values = 0;
                // Queries run between writes so that reads overlap other threads' writes.
                if (RegQueryInfoKeyA(k.get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr,
                                     nullptr, nullptr, nullptr) != ERROR_SUCCESS)
                    ++failures[t];
            }
        });
    }
    for (auto& th : threads) th.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
    UniqueHKey k;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Shared", 0, KEY_READ, k.out()), ERROR_SUCCESS);
    std::uint32_t values = 0;
    RegQueryInfoKeyA(k.get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr, nullptr, nullptr,
                     nullptr);
    EXPECT_EQ(values, static_cast<std::uint32_t>(kThreads * kWrites));
    ::unsetenv("ZV_REGISTRY_DIR");
}

TEST(SettingsThreads, ConcurrentProfileWritersLoseNothing) {
    testing::ScratchDir dir;
    const std::string file = dir.file("shared.ini");
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t, &file] {
            for (int i = 0; i < kWrites; ++i)
                WritePrivateProfileString(("S" + std::to_string(t)).c_str(), ("k" + std::to_string(i)).c_str(), "v",
                                          file.c_str());
        });
    for (auto& th : threads) th.join();
    for (int t = 0; t < kThreads; ++t)
        for (int i = 0; i < kWrites; ++i) {
            char buf[8];
            // Sections are written as "S0" and read as "s0", and keys as "k0" read as "K0". The
            // expected result of 1 is the length of "v".
            EXPECT_EQ(GetPrivateProfileString(("s" + std::to_string(t)).c_str(), ("K" + std::to_string(i)).c_str(), "",
                                              buf, sizeof buf, file.c_str()),
                      1u);
        }
}

}  // namespace
}  // namespace zv::base
