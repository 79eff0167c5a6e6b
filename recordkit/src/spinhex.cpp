// C32BitSpinButtonCtrl and CHex2: the two controls of the key dialogs.
#include <algorithm>
#include <cstdio>
#include <cstdint>
#include <cstdlib>

#include "dlgcommon.h"
#include "recordkit/dialogs.h"

namespace zv::recordkit {

// ---- C32BitSpinButtonCtrl --------------------------------------------------------------------------------

BEGIN_MESSAGE_MAP(C32BitSpinButtonCtrl, ui::CSpinButtonCtrl)
ON_NOTIFY_REFLECT(ui::UDN_DELTAPOS, OnDeltapos)
END_MESSAGE_MAP()

void C32BitSpinButtonCtrl::GetRange(int& first, int& second) const {
    first = first_;
    second = second_;
}

void C32BitSpinButtonCtrl::SetRange(int first, int second) {
    first_ = first;
    second_ = second;
}

int SpinStep32(long long value, int delta, int first, int second, bool wrap) {
    // The first bound is the upper end: with the usual order the delta counts down from it.
    value = second >= first ? value + delta : value - delta;
    const long long hi = std::max(first, second), lo = std::min(first, second);
    if (wrap) {
        if (value < lo) value = hi;
        else if (value > hi) value = lo;
    } else {
        value = std::clamp(value, lo, hi);
    }
    return static_cast<int>(value);
}

void C32BitSpinButtonCtrl::OnDeltapos(ui::NMHDR* hdr, ui::LRESULT* result) {
    auto* nm = reinterpret_cast<ui::NMUPDOWN*>(hdr);
    int first = 0, second = 0;
    GetRange(first, second);
    if (ui::CWnd* buddy = GetBuddy()) {
        long long value = 0;
        if (!dlg::ParseNumber(buddy->GetWindowText(), value)) value = 0;
        // A number beyond 32 bits counts as the nearest 32-bit value before it is stepped.
        value = std::clamp<long long>(value, INT32_MIN, INT32_MAX);
        const bool wrap = (GetStyle() & ui::UDS_WRAP) != 0;
        buddy->SetWindowText(std::to_string(SpinStep32(value, nm->iDelta, first, second, wrap)));
    }
    *result = 0;
}

// ---- CHex2 -----------------------------------------------------------------------------------------------

BEGIN_MESSAGE_MAP(CHex2, ui::CWnd)
ON_CONTROL_REFLECT(ui::EN_CHANGE, OnTextChange)
END_MESSAGE_MAP()

long CHex2::Method7(long* bytes, long count) {
    value_.clear();
    const auto* p = reinterpret_cast<const std::uint8_t*>(bytes);
    if (p != nullptr)
        for (long i = 0; i < count; ++i) value_.push_back(p[i]);
    Show();
    return static_cast<long>(value_.size());
}

void CHex2::Method9(long* bytes, long count) {
    auto* p = reinterpret_cast<std::uint8_t*>(bytes);
    if (p == nullptr) return;
    for (long i = 0; i < count && i < static_cast<long>(value_.size()); ++i) p[i] = value_[static_cast<std::size_t>(i)];
}

void CHex2::Show() {
    std::string text;
    char hex[3];
    for (std::uint8_t b : value_) {
        std::snprintf(hex, sizeof hex, "%02X", b);
        text += hex;
    }
    loading_ = true;
    SetWindowText(text);
    loading_ = false;
}

// The user's text becomes the value once it is a whole number of hexadecimal byte pairs; the parent then hears
// of it. Anything else keeps the last value and tells no one.
void CHex2::OnTextChange() {
    if (loading_) return;
    const std::string text = GetWindowText();
    if (text.empty() || text.size() % 2 != 0) return;
    std::vector<std::uint8_t> value;
    for (std::size_t i = 0; i < text.size(); i += 2) {
        char pair[3] = {text[i], text[i + 1], 0};
        char* end = nullptr;
        const unsigned long b = std::strtoul(pair, &end, 16);
        if (end != pair + 2) return;
        value.push_back(static_cast<std::uint8_t>(b));
    }
    value_ = std::move(value);
    if (ui::CWnd* parent = GetParent())
        parent->SendMessage(ui::WM_COMMAND, ui::MAKEWPARAM(static_cast<unsigned>(GetDlgCtrlID()), kHexPostUpdate),
                            static_cast<ui::LPARAM>(ui::HandleToULong(GetSafeHwnd())));
}

}  // namespace zv::recordkit
