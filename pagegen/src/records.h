// The byte records the page wizard shares with its caller: the wizard options, the login, and the table,
// criterion and column records of the caller's collections. Each is a byte array read through named offsets;
// binary fields are 32-bit (or 16-bit where marked) in the machine's byte order, as comp5 items are.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

namespace zv::pagegen {

// The fields of WizardOptions (offsets in bytes).
namespace wizard {
inline constexpr std::size_t kListPage = 0;
inline constexpr std::size_t kPaging = 4;
inline constexpr std::size_t kPageSize = 8;
inline constexpr std::size_t kLinkListToForm = 12;
inline constexpr std::size_t kShowAtMost = 16;
inline constexpr std::size_t kShowAtMostSize = 20;
inline constexpr std::size_t kFormPage = 24;
inline constexpr std::size_t kNotBrowseOnly = 32;
inline constexpr std::size_t kCanUpdate = 40;
inline constexpr std::size_t kCanInsert = 44;
inline constexpr std::size_t kCanDelete = 48;
inline constexpr std::size_t kAddToProject = 56;
inline constexpr std::size_t kKeyColumns = 60;  // 32 one-character flags
inline constexpr std::size_t kNameStem = 92;    // 50 characters, zero-terminated
inline constexpr std::size_t kPositioning = 192;
inline constexpr std::size_t kSize = 196;
}  // namespace wizard

namespace login {
inline constexpr std::size_t kDataSource = 0;
inline constexpr std::size_t kUserId = 50;
inline constexpr std::size_t kPassword = 100;
inline constexpr std::size_t kFieldSize = 50;
inline constexpr std::size_t kSize = 150;
}  // namespace login

namespace table {
inline constexpr std::size_t kFirstColumnIndex = 4;
inline constexpr std::size_t kTableIndex = 8;
inline constexpr std::size_t kName = 16;  // 32 characters
inline constexpr std::size_t kSchema = 48;  // 20 characters
inline constexpr std::size_t kCorrelation = 68;  // 18 characters
inline constexpr std::size_t kSelected = 86;
inline constexpr std::size_t kSize = 88;
}  // namespace table

namespace criterion {
inline constexpr std::size_t kConnect = 0;    // 4 characters
inline constexpr std::size_t kLeftType = 4;   // 32-bit
inline constexpr std::size_t kLeftText = 8;   // 64 characters, up to 20 used
inline constexpr std::size_t kOperator = 72;  // 4 characters
inline constexpr std::size_t kRightType = 76;  // 32-bit
inline constexpr std::size_t kRightText = 80;  // 64 characters, up to 20 used
inline constexpr std::size_t kSize = 144;
}  // namespace criterion

namespace column {
inline constexpr std::size_t kSelected = 6;
inline constexpr std::size_t kName = 8;           // 32 characters
inline constexpr std::size_t kOriginalName = 40;  // 32 characters: the label text
inline constexpr std::size_t kHostVariable = 104;  // 32 characters
inline constexpr std::size_t kNullable = 136;
inline constexpr std::size_t kPrecision = 242;  // 32-bit
inline constexpr std::size_t kScale = 246;      // 16-bit signed
inline constexpr std::size_t kTableIndex = 248;  // 16-bit signed
inline constexpr std::size_t kSqlType = 250;    // 16-bit signed
inline constexpr std::size_t kCobolType = 252;  // 16-bit
inline constexpr std::size_t kKeySequence = 254;  // 16-bit
inline constexpr std::size_t kSize = 256;
}  // namespace column

// A fixed-size record with bounded accessors: reads outside it give 0 or "", writes outside it do nothing.
template <std::size_t N>
struct Record {
    std::array<std::uint8_t, N> bytes{};

    std::int32_t i32(std::size_t at) const { return get<std::int32_t>(at); }
    std::int16_t i16(std::size_t at) const { return get<std::int16_t>(at); }
    std::uint16_t u16(std::size_t at) const { return get<std::uint16_t>(at); }
    char ch(std::size_t at) const { return at < N ? static_cast<char>(bytes[at]) : '\0'; }
    // The characters of a field of `size` bytes.
    std::string_view field(std::size_t at, std::size_t size) const {
        if (at >= N) return {};
        return std::string_view(reinterpret_cast<const char*>(bytes.data()) + at, std::min(size, N - at));
    }
    void put_i32(std::size_t at, std::int32_t v) { put(at, v); }
    void put_i16(std::size_t at, std::int16_t v) { put(at, v); }
    void put_ch(std::size_t at, char c) {
        if (at < N) bytes[at] = static_cast<std::uint8_t>(c);
    }
    // Copies text into a field, cut to the field, the rest filled with `fill`.
    void put_text(std::size_t at, std::size_t size, std::string_view text, char fill = '\0') {
        for (std::size_t i = 0; i < size && at + i < N; ++i)
            bytes[at + i] = static_cast<std::uint8_t>(i < text.size() ? text[i] : fill);
    }

private:
    template <class T>
    T get(std::size_t at) const {
        T v{};
        if (at + sizeof v <= N) std::memcpy(&v, bytes.data() + at, sizeof v);
        return v;
    }
    template <class T>
    void put(std::size_t at, T v) {
        if (at + sizeof v <= N) std::memcpy(bytes.data() + at, &v, sizeof v);
    }
};

using WizardOptions = Record<wizard::kSize>;
using LoginDetails = Record<login::kSize>;
using TableRecord = Record<table::kSize>;
using CriterionRecord = Record<criterion::kSize>;
using ColumnRecord = Record<column::kSize>;

static_assert(sizeof(WizardOptions) == 196);
static_assert(sizeof(LoginDetails) == 150);
static_assert(sizeof(TableRecord) == 88);
static_assert(sizeof(ColumnRecord) == 256);

// Text of a field up to its first zero (the zero-terminated fields).
inline std::string zero_text(std::string_view field) {
    return std::string(field.substr(0, std::min(field.size(), field.find('\0'))));
}
// Text of a field up to its first space or zero, at most `limit` characters.
inline std::string word_text(std::string_view field, std::size_t limit) {
    std::size_t n = 0;
    while (n < field.size() && n < limit && field[n] != ' ' && field[n] != '\0') ++n;
    return std::string(field.substr(0, n));
}
// Text of a field with trailing spaces (and zeros) dropped, at most `limit` characters.
inline std::string trimmed_text(std::string_view field, std::size_t limit) {
    std::string s(field.substr(0, std::min(field.size(), field.find('\0'))));
    while (!s.empty() && s.back() == ' ') s.pop_back();
    if (s.size() > limit) s.resize(limit);
    return s;
}

}  // namespace zv::pagegen
