// HostCatalog: the data-file library's catalog services answered by the host's catalog ({FA9C6020-...}) and
// name service ({8C44ACF0-...}), each held with one reference for the object's life.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <workbench/workbench.h>

#include "recordkit/cmvscatalog.h"

namespace zv::recordkit {

class HostCatalog : public CatalogHost {
public:
    // `value` is what the catalog answered when it was obtained.
    HostCatalog(workbench::IIdeCatalog* catalog, std::uint32_t value, workbench::IIdeNameService* names);
    ~HostCatalog() override;
    HostCatalog(const HostCatalog&) = delete;
    HostCatalog& operator=(const HostCatalog&) = delete;
    // The services of the running application, looked up by their identifiers; nullptr when it offers none.
    static std::shared_ptr<CatalogHost> FromHost(workbench::CIdeApp* app);

    bool Lookup(int kind, const std::string& name, CatalogEntry* entry) override;
    void NormaliseName(int kind, std::string& name) override;
    bool CodeToText(int kind, int code, std::string& text) override;
    int Request(const char* function, CFStatus& status, std::vector<std::uint8_t>& record) override;
    void PrepareRecord(std::vector<std::uint8_t>& record) override;
    void PrepareWrite(std::vector<std::uint8_t>& record) override;
    std::uint32_t AttachValue() const override { return value_; }

private:
    int TextToCode(int kind, const std::string& text);
    void Fill(const workbench::CatalogRecord& r, std::vector<std::uint8_t>& record);
    workbench::CatalogRecord Parse(const std::vector<std::uint8_t>& record);
    workbench::IIdeCatalog* catalog_;
    std::uint32_t value_;
    workbench::IIdeNameService* names_;
};

}  // namespace zv::recordkit
