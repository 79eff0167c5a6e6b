// uihelp: the IDE's small user-interface helpers that plug-ins call: application message boxes (by text or by
// a string id of the caller's resources), the internal and external forms of file names, space-terminated
// fixed-width fields, and the last-character test of a text buffer.
//
// External names are the fixed 260-byte, blank-filled form the run-time's file routines take; internal names are
// ordinary terminated strings. A name that does not fit the external field is refused, never cut, so a long
// path can never turn into the name of another file. Nothing here throws or keeps state.
#pragma once

#include <ui/modal.h>

#include <base/resources.h>

#include <cstddef>
#include <string>
#include <string_view>

#define ZV_UIHELP_API [[gnu::visibility("default")]]

namespace zv::uihelp {

inline constexpr std::size_t kExternalNameSize = 260;

// A message box with the application's title as caption (or `caption` when given), through the modal driver.
// Returns the button pressed (IDOK, IDYES, ...), 0 without a driver.
ZV_UIHELP_API int AppMessageBox(std::string_view text, ui::UINT type = ui::MB_OK, std::string_view caption = {});
// The same with the text of string `id` of `resources` ("" when the id is unknown: the box still shows, empty).
ZV_UIHELP_API int AppMessageBox(const base::ResourceTable& resources, unsigned id, ui::UINT type = ui::MB_OK,
                                std::string_view caption = {});

// Fills buffer[0, size) with blanks and copies `internal` into it. False (buffer all blanks) when the name is
// longer than size, holds a NUL, or buffer is null.
ZV_UIHELP_API bool MakeExternalFileName(std::string_view internal, char* buffer, std::size_t size);
// The name in an external field: the bytes up to the last non-blank (stopping at a NUL).
ZV_UIHELP_API std::string MakeInternalFileName(const char* buffer, std::size_t size);

// Writes `text` into a field of `width` bytes, blank-filled, without a terminator; a longer text is cut to the
// width. Returns the number of bytes of text written.
ZV_UIHELP_API std::size_t SpaceTerminateBuffer(char* field, std::size_t width, std::string_view text);

// The last character before the terminator of a buffer of `size` bytes (0 when the text is empty or the buffer
// holds no terminator: such a buffer is not read past its end).
ZV_UIHELP_API char TestLastChar(const char* buffer, std::size_t size);

}  // namespace zv::uihelp
