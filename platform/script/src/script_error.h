// The error object that engines hand to their site's OnScriptError.
#pragma once

#include <script/activscp.h>

namespace zv::script {

// Holds one error's line, column and three texts, all fixed at construction, and hands them out
// through IActiveScriptError.
class ScriptError final : public RefCounted, public IActiveScriptError {
public:
    ScriptError(ULONG line, LONG column, std::u16string source, std::u16string description, std::u16string lineText)
        : line_(line), column_(column), source_(std::move(source)), description_(std::move(description)),
          lineText_(std::move(lineText)) {}

    // Only IUnknown and IActiveScriptError are answered, both with the same IActiveScriptError
    // pointer and a reference added for the caller; any other interface nulls the out pointer.
    HRESULT QueryInterface(const IID& iid, void** object) override {
        if (object == nullptr) return E_POINTER;
        if (iid == IID_IUnknown || iid == IID_IActiveScriptError) {
            *object = static_cast<IActiveScriptError*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ZV_SCRIPT_REFCOUNT

    HRESULT GetExceptionInfo(EXCEPINFO* info) override {
        if (info == nullptr) return E_POINTER;
        *info = EXCEPINFO{};
        // The struct was zeroed just before, so every field other than the two texts and scode
        // reaches the caller empty.
        info->bstrSource = source_;
        info->bstrDescription = description_;
        // scode is E_FAIL whatever kind of error this object describes.
        info->scode = E_FAIL;
        return S_OK;
    }
    HRESULT GetSourcePosition(DWORD* context, ULONG* line, LONG* column) override {
        // Each out pointer is optional and null ones are skipped; the source context is always
        // reported as 0.
        if (context != nullptr) *context = 0;
        if (line != nullptr) *line = line_;
        if (column != nullptr) *column = column_;
        return S_OK;
    }
    HRESULT GetSourceLineText(BSTR* text) override {
        if (text == nullptr) return E_POINTER;
        *text = lineText_;
        return S_OK;
    }

private:
    ULONG line_;
    LONG column_;
    std::u16string source_, description_, lineText_;
};

}  // namespace zv::script
