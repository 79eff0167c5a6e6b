// A host catalog for tests: entries by DS name in memory, offered as the application's catalog and name service,
// with the requests it gets recorded.
#pragma once

#include <map>
#include <string>
#include <vector>

#include <workbench/workbench.h>

#include "recordkit/cmvscatalog.h"

namespace zv::recordkit::test {

namespace wb = zv::workbench;

// The host's catalog and name service over entries kept in memory. Every catalog call is recorded in order:
// requests under their request names ("GU  ", "LOCK", "ALLC", "ISRT", "REPL", "UNLK"), the lookups of the two
// interfaces as "catalog?" and "names?", and "prepare", "prepare write" and "attach" (which answers
// `attach_value`). Codes have the texts "O<n>" (DSORG) and "R<n>" (RECFM).
class MemoryCatalog : public wb::HostObject<wb::IIdeCatalog, wb::IIdeNameService> {
public:
    struct Item {
        CatalogEntry entry;  // entry.text is the PC file name
        std::string layout;
    };
    std::map<std::string, Item> items;
    std::vector<std::string> requests;
    int repl_result = 0;
    std::uint32_t attach_value = 0x5EED;
    std::vector<std::size_t> prepared_sizes;  // the size of every record handed to a preparation

    wb::HRESULT QueryInterface(wb::REFIID iid, void** out) override {
        if (!out) return wb::E_POINTER;
        *out = nullptr;
        if (iid == wb::IID_IIdeCatalog) {
            *out = static_cast<wb::IIdeCatalog*>(this);
            requests.emplace_back("catalog?");
        } else if (iid == wb::IID_IIdeNameService) {
            *out = static_cast<wb::IIdeNameService*>(this);
            requests.emplace_back("names?");
        } else {
            return wb::E_NOINTERFACE;
        }
        AddRef();
        return wb::S_OK;
    }
    void PrepareRecord(std::uint8_t*, std::size_t size) override {
        requests.emplace_back("prepare");
        prepared_sizes.push_back(size);
    }
    void PrepareWrite(std::uint8_t*, std::size_t size) override {
        requests.emplace_back("prepare write");
        prepared_sizes.push_back(size);
    }
    std::uint32_t Attach() override {
        requests.emplace_back("attach");
        return attach_value;
    }
    int Get(const std::string& ds, wb::CatalogRecord& out) override { return Find("GU  ", ds, out); }
    int Lock(const std::string& ds, wb::CatalogRecord& out) override { return Find("LOCK", ds, out); }
    int Insert(wb::CatalogRecord& r, bool choosePcName) override {
        requests.emplace_back(choosePcName ? "ALLC" : "ISRT");
        if (choosePcName) r.pcFilename = r.dsName + ".dat";
        return 0;
    }
    int Replace(const wb::CatalogRecord&) override {
        requests.emplace_back("REPL");
        return repl_result;
    }
    int Unlock(const std::string&) override {
        requests.emplace_back("UNLK");
        return 0;
    }
    wb::BOOL Lookup(int kind, const std::string& name, wb::CatalogRecord* out) override {
        for (auto& [ds, item] : items) {
            if (kind == 0 ? ds != name : item.entry.text != name) continue;
            if (out) *out = Record(ds, item);
            return wb::TRUE;
        }
        return wb::FALSE;
    }
    void Normalise(int, std::string&) override {}
    wb::BOOL CodeToText(int kind, int code, std::string& text) override {
        text = (kind == 0 ? "O" : "R") + std::to_string(code);
        return wb::TRUE;
    }

private:
    static wb::CatalogRecord Record(const std::string& ds, const Item& item) {
        wb::CatalogRecord r;
        r.dsName = ds;
        r.pcFilename = item.entry.text;
        r.layoutFilename = item.layout;
        r.dsorg = item.entry.dsorg;
        r.recfm = item.entry.recfm;
        r.lrecl = item.entry.lrecl;
        r.minLength = item.entry.minLength;
        r.maxLength = item.entry.maxLength;
        r.charSetFlag = item.entry.charSetFlag;
        return r;
    }
    int Find(const char* request, const std::string& ds, wb::CatalogRecord& out) {
        requests.emplace_back(request);
        const auto it = items.find(ds);
        if (it == items.end()) return 8;
        out = Record(ds, it->second);
        return 0;
    }
};

// An application, current for the object's life, that offers `catalog` as its catalog and name service.
class CatalogScope {
public:
    explicit CatalogScope(MemoryCatalog& catalog) {
        app_.SetHostInterface(wb::IID_IIdeCatalog, catalog.AsUnknown());
        app_.SetHostInterface(wb::IID_IIdeNameService, catalog.AsUnknown());
    }

private:
    wb::CIdeApp app_;
    wb::AppScope scope_{app_};
};

}  // namespace zv::recordkit::test
