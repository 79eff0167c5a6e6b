// Network-call records: the header, the 77-byte call block and the code's named values, laid out by the table
// of record_format.h; and the registration of a transport module's revision.
#include <cstdarg>
#include <cstring>

#include <base/secrets.h>

#include "records.h"
#include "wirelog/wirelog.h"

namespace zv::wirelog {
namespace {

// Appends the first revision token of a what-string ("@(#)file.c 1.01" gives "1.01") to the transport's slot,
// keeping the slot a terminated text of at most 9 characters.
void register_module_name(TraceContext& ctx, int transport, const char* what_string) {
    if (transport < 1 || transport > fmt::kTransports) {
        report(__LINE__, 20008, {"register_module_name"});
        return;
    }
    if (what_string == nullptr) return;
    char copy[48];
    std::snprintf(copy, sizeof copy, "%s", what_string);  // at most 47 characters
    std::string_view token;
    for (std::string_view t : what_tokens(copy)) {
        if (t[0] >= '0' && t[0] <= '9') {
            token = t;
            break;
        }
    }
    if (token.empty()) return;
    AllCallsLock calls;
    char* slot = ctx.module_revisions[transport - 1];
    std::size_t used = strnlen(slot, fmt::kRevisionSlot - 1);
    std::size_t n = std::min(token.size(), fmt::kRevisionSlot - 1 - used);
    std::memcpy(slot + used, token.data(), n);
    slot[used + n] = '\0';
}

// Writes one item: its name slot and its value in the given form. Returns the bytes written.
std::size_t put_item(uint8_t* at, const char* name, const fmt::ItemForm& form, va_list& ap) {
    using namespace fmt;
    copy_text(at, kItemName, name);
    const bool secret = is_secret_name(name);
    uint8_t* v = at + kItemName;
    if (form.form == Form::Text) {
        const char* text = va_arg(ap, const char*);
        if (secret) text = "********";
        if (text != nullptr) std::memcpy(v, text, strnlen(text, form.size));
        base::mask_secrets_in_slot(reinterpret_cast<char*>(v), form.size);
    } else {
        const int raw = va_arg(ap, int);
        const uint32_t value = secret ? 0 : static_cast<uint32_t>(raw);
        switch (form.form) {
            case Form::Byte:
                put8(v, value);
                break;
            case Form::Half:
                put16(v, value);
                break;
            case Form::Low16:
                put32(v, value & 0xFFFF);
                break;
            default:
                put32(v, value);
                break;
        }
    }
    return kItemName + form.size;
}

int trace_net(const char* text1, int32_t* result, const char* text2, int value16, int code, int direction,
              int32_t value32, int transport, va_list& ap) {
    using namespace fmt;
    auto refuse = [&](int rc) {
        if (result != nullptr) *result = 0;
        return rc;
    };
    TraceContext* ctx = get_trace_context();
    if (ctx == nullptr) return refuse(-6);
    const unsigned call = static_cast<uint16_t>(code);
    if (is_registration_code(call)) {
        register_module_name(*ctx, transport, text1);
        return 0;
    }
    if (!ctx->active) return refuse(-4);

    // The record is built in the caller's own buffer before the call takes its lock, which it holds to check the
    // context, put the transport's revision in, number the record and queue it.
    uint8_t r[kRecordClearBytes] = {};
    const unsigned t = static_cast<uint8_t>(transport);
    begin_header(r, call, t);
    uint16_t length = kHeaderSize;
    put32(r + kValue32, static_cast<uint32_t>(value32));
    put8(r + kDirection, static_cast<uint8_t>(direction));

    uint8_t* block = r + kHeaderSize;
    copy_text(block + kBlockText1, kBlockTextMax + 1, text1);
    copy_text(block + kBlockText2, kBlockTextMax + 1, text2);
    base::mask_secrets_in_slot(reinterpret_cast<char*>(block + kBlockText1), kBlockTextMax + 1);
    base::mask_secrets_in_slot(reinterpret_cast<char*>(block + kBlockText2), kBlockTextMax + 1);
    put16(block + kBlockValue16, static_cast<uint32_t>(value16));
    put16(block + kBlockCode, call);
    length = static_cast<uint16_t>(length + kBlockSize);

    std::size_t items = 0;
    if (const NetLayout* layout = net_layout(call)) {
        uint8_t* at = r + kItemsOffset;
        for (const ItemForm& form : *layout) {
            const char* name = va_arg(ap, const char*);
            at += put_item(at, name, form, ap);
        }
        items = static_cast<std::size_t>(at - (r + kItemsOffset));
    }
    put32(block + kBlockItemsLength, static_cast<uint32_t>(items));
    length = static_cast<uint16_t>(length + items);

    CallLock lock;
    if (!(ctx->flags & kTraceNet)) return 0;
    if (!ctx->active || ctx->trace_handle == 0) return refuse(-4);  // a network call never opens the file
    if (net_layout(call) == nullptr && in_code_family(call)) report(__LINE__, 20008, {"hBt_WLK_trace_net"});
    if (t >= 1 && t <= static_cast<unsigned>(kTransports))
        copy_text(block + kBlockRevision, 7, ctx->module_revisions[t - 1]);
    stamp_record(*ctx, r);
    CallRecords records{r, length};
    bool data_lost = false;
    if (queue_call(*ctx, lock, records, data_lost) != 0)
        report(__LINE__, 20003, {"write_record()", "hBt_WLK_trace_net"});
    return 0;
}

}  // namespace
}  // namespace zv::wirelog

WLK_API int hBt_WLK_trace_net(const char* text1, int32_t* result, const char* text2, int value16, int code,
                              int direction, int32_t value32, int transport, ...) {
    va_list ap;
    va_start(ap, transport);
    int rc = 0;
    try {
        rc = zv::wirelog::trace_net(text1, result, text2, value16, code, direction, value32, transport, ap);
    } catch (...) {
        rc = 0;  // nothing may stop the caller
    }
    va_end(ap);
    return rc;
}
