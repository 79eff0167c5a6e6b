// The run-time's file programs: the callable file handler, the header reader, the FS_ file routines and the
// code-set converter. The data-file classes reach them by name through the run-time (cobgetfuncaddr, groups
// "UTILS.LBR" and "RECORDKIT.LBR"); they are also exported under their own names for tools and tests.
//
// Every argument is passed by address. Names passed to the FS_ routines are external names in 260-byte
// buffers filled with blanks (trailing blanks are not part of the name). Routines that return an int answer 0
// for success and otherwise a two-byte file status, first byte high (see fcd.h). No routine throws.
#pragma once

#include <cstdint>

#define FILEPROGS_C_API extern "C" [[gnu::visibility("default")]]

namespace zv::fileprogs {
inline constexpr int kNameBufferSize = 260;
inline constexpr int kDetailsSize = 16;
inline constexpr int kSplitBlockSize = 24;
}  // namespace zv::fileprogs

// One operation of the file handler on a file control description (fcd.h). The result is in its status bytes;
// the return value repeats them (0 for "00").
FILEPROGS_C_API int FHREDIR(const std::uint8_t* code, std::uint8_t* fcd);

// Fills a 697-byte file control block from the header of the file `name` (a terminated string): size and
// creation time, character set and floating-point format, and in its description status, organisation,
// recording mode, format, compression, record lengths and (indexed files) a key definition block handle that
// stays valid until the calling thread's next call. A file without a header gets its size and time,
// organisation 255 and status 9/161; a malformed header 9/041; a missing file 9/013.
FILEPROGS_C_API int DFSREADFILEINFO(const char* name, std::uint8_t* fcb);

FILEPROGS_C_API int FS_SET_REMOTE_SUPPORT(const std::uint8_t* flag);
FILEPROGS_C_API int FS_COPY_FILE(const char* source, const char* target);
FILEPROGS_C_API int FS_RENAME_FILE(const char* old_name, const char* new_name);
// details: 16 bytes: size (BE64), day, month, year (BE16), hour, minute, second, unused.
FILEPROGS_C_API int FS_CHECK_FILE_EXIST(const char* name, std::uint8_t* details);
// block: the 24-byte split/join block; name: the whole name (its length at block offset 18).
FILEPROGS_C_API int FS_SPLIT_FILENAME(std::uint8_t* block, const char* name);
FILEPROGS_C_API int FS_JOIN_FILENAME(std::uint8_t* block, char* result, const char* path, const char* base,
                                     const char* extension);
// The index file's name for a data file's name (both 260-byte blank-filled buffers).
FILEPROGS_C_API int FS_RESNAME(const char* name, char* index_name);

// Converts `*count` (BE32) bytes in place: direction 0 EBCDIC (code page 037) to ISO-8859-1, 1 the reverse.
FILEPROGS_C_API int CODESET(const std::uint8_t* direction, const std::uint8_t* count, std::uint8_t* bytes);

// The record-layout programs (layout.h names their blocks; docs/record-layout.md describes them).
// DFSTRCNV loads a record-layout file into a virtual file; the status is in the block (offset 525).
FILEPROGS_C_API int DFSTRCNV(std::uint8_t* block);
// WHATSTR chooses the layout of a record; the result is in the block (offset 26).
FILEPROGS_C_API int WHATSTR(std::uint8_t* block);
// FRMTDIO shows, edits or stores one field; the result is in the block (offset 0).
FILEPROGS_C_API int FRMTDIO(const std::int32_t* code, std::uint8_t* params);
// CONVSUB2 converts a data file into a new one, batch by batch (docs/data-file-format.md).
FILEPROGS_C_API int CONVSUB2(std::uint8_t* control, std::uint8_t* input_fcb, std::uint8_t* new_fcb);

// Called by the run-time after it loads this library for a group: registers that group's routines.
FILEPROGS_C_API int zv_lbr_register(const char* group);
