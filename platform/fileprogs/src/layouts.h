// Record layouts inside the file programs: the record-layout text compiled into the loaded image (DFSTRCNV), and
// the image read back, checked, for choosing a record's layout (WHATSTR) and converting its fields (CONVSUB2).
//
// The text is the one format docs/record-layout.md describes; compile_layouts is its only reader. The image lives
// in a run-time virtual file that its users may write into (CField::WriteFieldAt), so read_image trusts none of
// it: every position, distance and count is checked against the image's size, and walks only move forward.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#define FILEPROGS_API [[gnu::visibility("default")]]

namespace zv::fileprogs {

struct FieldDef {
    std::string name;
    std::uint16_t position = 0;  // from 1
    std::uint32_t length = 0;
    std::uint8_t category = 0;   // layout::Category
    std::uint16_t int_digits = 0, dec_digits = 0;
    bool is_signed = false;
    bool group = false;
    std::string picture;
};

struct ConditionDef {
    std::uint16_t position = 0;  // from 1
    std::vector<std::uint8_t> value;
};

struct LayoutDef {
    std::string name;
    bool any = false;            // kind '*': fits every record
    std::uint16_t length = 0;
    std::uint8_t charset = 0;    // 1 ASCII, 2 EBCDIC, 0 not given
    std::vector<FieldDef> fields;
    std::vector<ConditionDef> conditions;
};

// Limits of a record-layout text.
inline constexpr std::size_t kMaxLayoutText = 1 << 20;
inline constexpr std::size_t kMaxLayouts = 255;
inline constexpr std::size_t kMaxFieldsPerLayout = 4096;
inline constexpr std::size_t kMaxConditionsPerLayout = 64;
inline constexpr std::size_t kMaxImage = 16u << 20;

// Reads a record-layout text; false with "line N: reason" in `why` when any rule is broken.
FILEPROGS_API bool compile_layouts(std::string_view text, std::vector<LayoutDef>& out, std::string& why);

// The loaded image of compiled layouts (layout.h); false when it would exceed kMaxImage.
FILEPROGS_API bool build_image(const std::vector<LayoutDef>& layouts, std::vector<std::uint8_t>& image);

// One layout of a checked image, with its position in the virtual file.
struct LoadedLayout {
    std::uint32_t position = 0;
    bool any = false;
    std::uint16_t length = 0;
    std::string name;
    std::vector<FieldDef> fields;          // elementary fields and groups, in order
    std::vector<ConditionDef> conditions;  // with their low values from the value image
};

// Reads the image in the virtual file `heap` (or the bytes given) and checks it; nullopt when it is malformed.
FILEPROGS_API std::optional<std::vector<LoadedLayout>> read_image(std::uint16_t heap);
FILEPROGS_API std::optional<std::vector<LoadedLayout>> read_image_bytes(const std::vector<std::uint8_t>& image);

// WHATSTR's choice (docs/record-layout.md): the index of the chosen layout, or of the failed one.
struct Choice {
    int result = 9;  // 0 chosen, 3 the record is longer than the matching layout, 9 none fits
    std::size_t index = 0;
};
FILEPROGS_API Choice choose_layout(const std::vector<LoadedLayout>& layouts, const std::uint8_t* record,
                                   std::size_t length);

}  // namespace zv::fileprogs
