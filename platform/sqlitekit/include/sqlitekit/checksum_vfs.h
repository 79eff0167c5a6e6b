// Page checksums for the engine's (SQLite's) database files: a layer under the engine between it and the
// system's own file layer (the default VFS), which it passes everything through to.
//
// A database made with room for them (reserve_checksums, before its first page is written: the last
// kChecksumBytes of every page, which the engine then leaves alone) gets a checksum in that room whenever a
// whole page is written to the database file, and has it checked whenever a whole page is read from it: a page
// whose bytes do not match their checksum, or a page the file no longer holds (it was cut short), is answered
// SQLITE_CORRUPT, so that damage is told, never read as rows. The checksum also covers the page's number, so a
// page found at another page's place is damage too.
//
// Only the database file is covered. Its write-ahead log keeps the engine's own frame checksums (which a
// change to a page image on its way into the log would break): a page is given its checksum as a checkpoint
// copies it from the log into the database file. A database made without the room (older files) is passed
// through unchanged. Pages the engine takes from its memory map of the file are checked the first time each open
// file hands them out (the engine's write-ahead log protocol never lets a reader see a page of the file while a
// checkpoint writes it, so a mismatch is damage, never a page half written).
//
// Every writer of such a database must open it through this layer (checksum_vfs): a page written past it keeps
// the checksum of its older content and reads as damage afterwards.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <span>

struct sqlite3;

namespace zv::sqlitekit {

// The bytes at the end of each page that hold its checksum.
constexpr int kChecksumBytes = 8;

// The layer's name, for sqlite3_open_v2; registered (not as the default) on the first call, from any thread.
const char* checksum_vfs();

// Makes room for the checksums in a new database that has no page yet (the engine's result; SQLITE_OK).
int reserve_checksums(sqlite3* db);

// A job for a thread beside the connection's: it maps the pages of the database's memory map into the process
// a few MiB at a time, then checks, in file order, those the connection has not checked yet, until it has or
// `stop` is set, so that the engine's reads find them checked and already mapped (where the system maps each
// page for a process at its first touch, that first touch is most of a first read of a large database). A page that does not match is left for
// the engine's own fetch to answer. Made on the connection's thread, which must join the job's thread before the
// connection closes; empty when the database carries no checksums, is not mapped yet, or has a checker already.
std::function<void(const std::atomic<bool>& stop)> map_checker(sqlite3* db);

// Asks that the pages of the database its reads through the engine's memory map bring back into the system's
// cache (which drops a file's pages nobody touched for a while) come in huge pages where the file system can,
// so that one entry of the map covers each: read back a page at a time, every later first touch of the file
// pays for each small page, all over the file for a read along an index made in random order. For a connection
// that reads much of the database; called before its first statement, as the advice covers the maps made
// after it. False when the database is not opened through this layer.
bool ask_huge_pages(sqlite3* db);

// The checksum of the page numbered `page_number` (from 1) whose bytes, checksum room included, are `page`.
std::uint64_t page_checksum(std::span<const std::uint8_t> page, std::uint32_t page_number);

}  // namespace zv::sqlitekit
