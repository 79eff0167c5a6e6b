// Writes its arguments (one a line, after a count) and its working folder to $TOOLBELT_ARGV_OUT.
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    const char* out = std::getenv("TOOLBELT_ARGV_OUT");
    if (out == nullptr) return 2;
    std::FILE* f = std::fopen(out, "w");
    if (f == nullptr) return 3;
    char cwd[PATH_MAX];
    std::fprintf(f, "cwd=%s\n", getcwd(cwd, sizeof cwd) != nullptr ? cwd : "?");
    std::fprintf(f, "argc=%d\n", argc);
    for (int i = 0; i < argc; ++i) std::fprintf(f, "%s\n", argv[i]);
    std::fclose(f);
    return 0;
}
