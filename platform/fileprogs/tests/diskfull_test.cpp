// A full file system: a write refused with 9/007 leaves nothing of its record, every write acknowledged before
// reads back by content, and a close that could not store everything says so.
#include <gtest/gtest.h>

namespace zv::fileprogs::test {
namespace {
}  // namespace
}  // namespace zv::fileprogs::test
