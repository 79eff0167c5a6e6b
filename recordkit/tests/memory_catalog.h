// A catalog host for tests: entries by DS name in memory, with the requests it gets recorded.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "recordkit/cmvscatalog.h"

namespace zv::recordkit::test {

// A catalog host that keeps entries by DS name in memory and records the requests it gets.
class MemoryCatalog : public CatalogHost {
public:
    struct Item {
        CatalogEntry entry;  // entry.text is the PC file name
        std::string layout;
    };
    std::map<std::string, Item> items;
    std::vector<std::string> requests;
    int repl_result = 0;

    bool Lookup(int kind, const std::string& name, CatalogEntry* entry) override {
        for (auto& [ds, item] : items) {
            const bool match = (kind == 0 || kind == 2) ? ds == name : item.entry.text == name;
            if (!match) continue;
            if (entry) {
                *entry = item.entry;
                if (kind == 1) entry->text = ds;
            }
            return true;
        }
        return false;
    }
    void NormaliseName(int, std::string&) override {}
    bool CodeToText(int kind, int code, std::string& text) override {
        text = (kind == 0 ? "O" : "R") + std::to_string(code);
        return true;
    }
    int Request(const char* function, CFStatus&, std::vector<std::uint8_t>& record) override {
        requests.emplace_back(function);
        if (std::string(function) == "REPL") return repl_result;
        return 0;
    }
};

}  // namespace zv::recordkit::test
