// Exit procedures: order, once only, removal, refusal, and running at process exit.
#include "langrt/langrt.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

// Each procedure appends its letter, so the string shows which procedures ran and in what order.
std::vector<char> g_ran;
int g_self_handle = 0;

void proc_a() {
    g_ran.push_back('a');
}
void proc_b() {
    g_ran.push_back('b');
}
void proc_c() {
    g_ran.push_back('c');
}
void proc_self_removing() {
    g_ran.push_back('s');
    // A procedure removing itself while it runs (it is already off the list) must not fail the run.
    cobremoveexitproc(g_self_handle);
}

// Lower priority numbers run first: a at 10 runs before b at 64. Equal priorities run in
// registration order, b then c. The second run finds nothing left, so each procedure runs once.
TEST(ExitProcs, RunOnceInPriorityOrder) {
    g_ran.clear();
    ASSERT_GT(cobpostexitproc(64, proc_b), 0);
    ASSERT_GT(cobpostexitproc(10, proc_a), 0);
    ASSERT_GT(cobpostexitproc(64, proc_c), 0);  // same priority as b: after it
    langrt_run_exit_procedures();
    EXPECT_EQ(std::string(g_ran.begin(), g_ran.end()), "abc");
    langrt_run_exit_procedures();
    EXPECT_EQ(g_ran.size(), 3u);
}

TEST(ExitProcs, RemovedProcedureDoesNotRunAndHandlesAreDistinct) {
    g_ran.clear();
    // The earlier test already ran its procedures, so here only those registered in this test take
    // part.
    const int a = cobpostexitproc(1, proc_a);
    const int b = cobpostexitproc(1, proc_b);
    ASSERT_GT(a, 0);
    ASSERT_GT(b, 0);
    EXPECT_NE(a, b);
    EXPECT_EQ(cobremoveexitproc(a), 0);
    EXPECT_EQ(cobremoveexitproc(a), -1);
    EXPECT_EQ(cobremoveexitproc(12345), -1);
    g_self_handle = cobpostexitproc(2, proc_self_removing);
    langrt_run_exit_procedures();
    // b at priority 1 runs before s at 2. The removed a never runs, and s removing itself does not
    // stop the run.
    EXPECT_EQ(std::string(g_ran.begin(), g_ran.end()), "bs");
}

TEST(ExitProcs, RefusedRegistrations) {
    EXPECT_EQ(cobpostexitproc(1, nullptr), -1);
    // The refused values -1 and 256 lie on either side of the priorities 1 to 64 accepted in the
    // tests above.
    EXPECT_EQ(cobpostexitproc(-1, proc_a), -1);
    EXPECT_EQ(cobpostexitproc(256, proc_a), -1);
}

int g_pipe_write = -1;
void write_marker() {
    const char c = 'x';
    (void)!write(g_pipe_write, &c, 1);
}

TEST(ExitProcs, PendingProceduresRunAtProcessExit) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(fds[0]);
        g_pipe_write = fds[1];
        // The child never runs the procedures itself. The marker appears only if the procedure
        // still pending at std::exit is run.
        cobpostexitproc(64, write_marker);
        std::exit(0);
    }
    // The parent closes its own write end so that read sees end of file once the child's end
    // closes at exit; otherwise the loop would block.
    close(fds[1]);
    std::string got;
    char c;
    while (read(fds[0], &c, 1) == 1) got.push_back(c);
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status));
    // Exactly one marker, so the procedure ran once at exit.
    EXPECT_EQ(got, "x");
}

}  // namespace
