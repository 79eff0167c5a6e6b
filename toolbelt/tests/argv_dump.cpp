// Writes its working folder, the file descriptors it inherited above 2, and its arguments (one a line, after a
// count) to $TOOLBELT_ARGV_OUT.
#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include <climits>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    const char* out = std::getenv("TOOLBELT_ARGV_OUT");
    if (out == nullptr) return 2;
    // Inherited descriptors, listed before this program opens anything of its own.
    std::string fds;
    if (DIR* d = opendir("/proc/self/fd")) {
        int own = dirfd(d);
        while (dirent* e = readdir(d)) {
            int fd = std::atoi(e->d_name);
            if (e->d_name[0] != '.' && fd > 2 && fd != own) fds += std::string(fds.empty() ? "" : ",") + e->d_name;
        }
        closedir(d);
    }
    std::FILE* f = std::fopen(out, "w");
    if (f == nullptr) return 3;
    char cwd[PATH_MAX];
    std::fprintf(f, "cwd=%s\n", getcwd(cwd, sizeof cwd) != nullptr ? cwd : "?");
    std::fprintf(f, "fds=%s\n", fds.c_str());
    std::fprintf(f, "argc=%d\n", argc);
    for (int i = 0; i < argc; ++i) std::fprintf(f, "%s\n", argv[i]);
    std::fclose(f);
    return 0;
}
