// Binding the run-time's routines by name, with the retries of the data-file classes: ask for the name; when it
// is missing, ask for each library group in turn (which loads it) and ask for the name again.
#pragma once

#include <initializer_list>

namespace zv::recordkit {

void* BindRoutine(const char* name, std::initializer_list<const char*> groups = {});

// The routine types, all arguments by address.
using FhredirFn = int (*)(const unsigned char* code, unsigned char* fcd);
using ReadFileInfoFn = int (*)(const char* name, unsigned char* fcb);
using RemoteSupportFn = int (*)(const unsigned char* flag);
using TwoNamesFn = int (*)(const char* a, const char* b);
using CheckExistFn = int (*)(const char* name, unsigned char* details);
using SplitFn = int (*)(unsigned char* block, const char* name);
using JoinFn = int (*)(unsigned char* block, char* result, const char* path, const char* base, const char* ext);
using ResnameFn = int (*)(const char* name, char* index);
using CodesetFn = int (*)(const unsigned char* direction, const unsigned char* count, unsigned char* bytes);

// The status an unbound routine answers (9/200): never call through a null entry.
inline constexpr int kNotAvailable = ('9' << 8) | 200;

}  // namespace zv::recordkit
