// The project's side of the data-file comparisons that bench/datafiles/peers.sh times against GnuCOBOL and
// iconv: each mode does through the file handler what the peer program of the same name does, so that the two
// processes can be timed in pairs.
//
//   filework idxwrite FILE N    N records of 100 bytes, keys (i * 618033 + 12345) mod 10^9 (as idxwrite.cob)
//   filework idxread FILE N     reads FILE in key order, checks the order and the count (as idxread.cob)
//   filework idxpasses FILE N   the same read three times in one open (forward, backward, forward), printing the
//                               milliseconds of each: the first pass's surplus over the others is the cost of
//                               the first touch of each page of the data file and the index (no peer); and the
//                               milliseconds of the open, of the first read and of the close
//   filework idxmix FILE N      N/10 records into a new indexed file, then N operations on it open I-O: of every
//                               five, three writes of new keys, a rewrite and a delete of earlier keys (as
//                               idxmix.cob; the same keys, so both sides answer the same statuses)
//   filework seqmake FILE N     N records of 100 bytes into a fixed sequential file (the copies' input)
//   filework seqcopy IN OUT     copies a fixed sequential file record by record (as seqcopy.cob)
//   filework ebcdic IN OUT      the same copy with each record converted to code page 037 by CODESET
//
// Exit status 0 when the work was done and checked, 1 otherwise (with the reason on standard error).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fcd_fixture.h"

using namespace zv::fileprogs;
using namespace zv::fileprogs::test;
using zv::fcd::Op;

namespace {

constexpr int kLength = 100;

Shape indexed_shape() {
    Shape s;
    s.org = 2;
    s.recording = 0;
    s.min = s.max = kLength;
    s.keys = {key(0, 10, KeyDefinition::kPrime)};
    return s;
}

Shape sequential_shape() { return Shape{1, 0, kLength, kLength, {}}; }

// The key into the record's first ten bytes as ten decimal digits, as the peer's MOVE of a binary number to a
// PIC 9(10) field does: a few instructions, so that the timing is the file handler's rather than a formatter's.
void put_key(std::string& rec, long long k) {
    for (int i = 9; i >= 0; --i, k /= 10) rec[static_cast<std::size_t>(i)] = static_cast<char>('0' + k % 10);
}

int fail(const std::string& what, const std::string& status) {
    std::fprintf(stderr, "filework: %s: %s\n", what.c_str(), status.c_str());
    return 1;
}

int idx_write(const std::string& path, long n) {
    TestFcd f(path, indexed_shape());
    if (std::string s = f.open_as(Op::OpenOutput); s != "00") return fail("open " + path, s);
    std::string rec(kLength, 'x');
    for (long i = 0; i < n; ++i) {
        put_key(rec, (static_cast<long long>(i) * 618033 + 12345) % 1000000000);
        if (std::string s = f.write(rec); s != "00") return fail("write " + std::to_string(i), s);
    }
    if (std::string s = f.call(Op::Close); s != "00") return fail("close", s);
    return 0;
}

// As the COBOL program does: READ NEXT until end of file, each key above the one before it.
// Reads the open file to its end, READ NEXT (forward) or READ PREVIOUS, checking the keys' order and the count.
int read_all(TestFcd& f, bool forward, long n) {
    const auto read = zv::fcd::code_of(forward ? Op::ReadNext : Op::ReadPrevious);
    long count = 0;
    char last[10] = {};
    for (;;) {
        if (FHREDIR(read.bytes, f.data()) != 0) {
            const std::string s = status_text(f.data());
            if (s == "10") break;
            return fail("read", s);
        }
        if (count > 0 && (std::memcmp(f.area(), last, sizeof last) <= 0) == forward)
            return fail("order", "at " + std::to_string(count));
        std::memcpy(last, f.area(), sizeof last);
        ++count;
    }
    if (count != n) return fail("count", std::to_string(count) + " of " + std::to_string(n));
    return 0;
}

int idx_read(const std::string& path, long n) {
    TestFcd f(path, indexed_shape());
    if (std::string s = f.open_as(Op::OpenInput); s != "00") return fail("open " + path, s);
    return read_all(f, true, n);
}

// Three reads in key order in one open: forward, backward, forward. The first pass is a new process's read as
// idxread times it; the later ones find every page of the data file and the index already in the process's map,
// so their time is the file handler's and the engine's own work, and the first pass's surplus is what the
// pages' first touch costs on this machine.
int idx_passes(const std::string& path, long n) {
    using Clock = std::chrono::steady_clock;
    auto ms = [](Clock::time_point from) { return std::chrono::duration<double, std::milli>(Clock::now() - from).count(); };
    TestFcd f(path, indexed_shape());
    auto start = Clock::now();
    if (std::string s = f.open_as(Op::OpenInput); s != "00") return fail("open " + path, s);
    const double open_ms = ms(start);
    start = Clock::now();
    if (std::string s = f.call(Op::ReadNext); s != "00") return fail("first read", s);
    const double first_ms = ms(start);
    if (std::string s = f.call(Op::StartNotLess); s != "00") return fail("start", s);
    for (const bool forward : {true, false, true}) {
        start = Clock::now();
        if (int rc = read_all(f, forward, n)) return rc;
        std::printf("%s %.1f ms\n", forward ? "forward " : "backward", ms(start));
    }
    start = Clock::now();
    if (std::string s = f.call(Op::Close); s != "00") return fail("close", s);
    std::printf("open %.1f ms\nfirst read %.1f ms\nclose %.1f ms\n", open_ms, first_ms, ms(start));
    return 0;
}

long long mix_key(long long i) { return (i * 618033 + 12345) % 1000000000; }

// As idxmix.cob does: a base of n/10 records, then n operations (3 writes, 1 rewrite, 1 delete of every 5); a
// rewrite or delete of a key already deleted answers 23, as the peer's does.
int idx_mix(const std::string& path, long n) {
    TestFcd f(path, indexed_shape());
    if (std::string s = f.open_as(Op::OpenOutput); s != "00") return fail("open " + path, s);
    std::string rec(kLength, 'x');
    long long next = 0;
    for (const long base = n / 10; next < base; ++next) {
        put_key(rec, mix_key(next));
        if (std::string s = f.write(rec); s != "00") return fail("write " + std::to_string(next), s);
    }
    if (std::string s = f.call(Op::Close); s != "00") return fail("close", s);
    if (std::string s = f.open_as(Op::OpenIO); s != "00") return fail("open i-o " + path, s);
    long missing = 0;
    for (long i = 0; i < n; ++i) {
        const long kind = i % 5;
        if (kind < 3) {
            put_key(rec, mix_key(next++));
            rec[10] = 'x';
            if (std::string s = f.write(rec); s != "00") return fail("write " + std::to_string(i), s);
            continue;
        }
        put_key(rec, mix_key((static_cast<long long>(i) * 7919 + 13) % next));
        rec[10] = static_cast<char>('a' + i % 26);
        f.set_record(rec);
        const std::string s = f.call(kind == 3 ? Op::Rewrite : Op::Delete);
        if (s == "23") ++missing;
        else if (s != "00") return fail(kind == 3 ? "rewrite" : "delete", s);
    }
    if (std::string s = f.call(Op::Close); s != "00") return fail("close", s);
    std::printf("%ld not found\n", missing);
    return 0;
}

int seq_make(const std::string& path, long n) {
    TestFcd f(path, sequential_shape());
    if (std::string s = f.open_as(Op::OpenOutput); s != "00") return fail("open " + path, s);
    std::string rec(kLength, ' ');
    char head[48];
    for (long i = 0; i < n; ++i) {
        std::snprintf(head, sizeof head, "%010ld record of the copy ", i);
        std::memcpy(rec.data(), head, std::strlen(head));
        if (std::string s = f.write(rec); s != "00") return fail("write", s);
    }
    return f.call(Op::Close) == "00" ? 0 : fail("close", "");
}

// As the COBOL program does: READ, then WRITE ... FROM the input record (converted in place first).
int seq_copy(const std::string& in_path, const std::string& out_path, bool to_ebcdic) {
    TestFcd in(in_path, sequential_shape()), out(out_path, sequential_shape());
    if (std::string s = in.open_as(Op::OpenInput); s != "00") return fail("open " + in_path, s);
    if (std::string s = out.open_as(Op::OpenOutput); s != "00") return fail("open " + out_path, s);
    const auto read = zv::fcd::code_of(Op::ReadNext), write = zv::fcd::code_of(Op::Write);
    const std::uint8_t direction = 1;
    std::uint8_t count[4];
    zv::base::store_be32(count, kLength);
    for (;;) {
        const int r = FHREDIR(read.bytes, in.data());
        if (r != 0) {
            const std::string s = status_text(in.data());
            if (s == "10") break;
            return fail("read", s);
        }
        std::memcpy(out.area(), in.area(), kLength);
        out.set_cur_len(in.cur_len());
        if (to_ebcdic) CODESET(&direction, count, out.area());
        if (FHREDIR(write.bytes, out.data()) != 0) return fail("write", status_text(out.data()));
    }
    return out.call(Op::Close) == "00" ? 0 : fail("close", "");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr,
                     "usage: filework idxwrite|idxread|idxpasses|idxmix|seqmake FILE N | seqcopy|ebcdic IN OUT\n");
        return 2;
    }
    const std::string mode = argv[1];
    if (mode == "idxwrite") return idx_write(argv[2], std::atol(argv[3]));
    if (mode == "idxread") return idx_read(argv[2], std::atol(argv[3]));
    if (mode == "idxpasses") return idx_passes(argv[2], std::atol(argv[3]));
    if (mode == "idxmix") return idx_mix(argv[2], std::atol(argv[3]));
    if (mode == "seqmake") return seq_make(argv[2], std::atol(argv[3]));
    if (mode == "seqcopy") return seq_copy(argv[2], argv[3], false);
    if (mode == "ebcdic") return seq_copy(argv[2], argv[3], true);
    std::fprintf(stderr, "filework: unknown mode %s\n", mode.c_str());
    return 2;
}
