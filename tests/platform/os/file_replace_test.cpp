// Whole-file replacement: new and existing files (permission bits kept, no temporary left),
// symbolic links followed, hard links, devices and FIFOs written in place, the causes of failures
// (a directory, a missing directory, a full device), and a child killed at random moments while
// it replaces a large file, after which the file holds the old or the new content whole.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "platform/os/file_replace.hpp"

namespace kov {
namespace {

// A fresh directory under the system's temporary directory, removed with its files at the end.
struct TempDir {
    std::string path;
    TempDir() {
        char name[] = "/tmp/kov-replace-XXXXXX";
        path = ::mkdtemp(name);
    }
    ~TempDir() { std::system(("rm -rf '" + path + "'").c_str()); }
    std::string operator/(const std::string& name) const { return path + "/" + name; }
    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        DIR* d = ::opendir(path.c_str());
        while (dirent* e = ::readdir(d)) {
            std::string n = e->d_name;
            if (n != "." && n != "..") names.push_back(n);
        }
        ::closedir(d);
        std::sort(names.begin(), names.end());
        return names;
    }
};

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void put(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

unsigned mode_of(const std::string& path) {
    struct stat st{};
    ::lstat(path.c_str(), &st);
    return st.st_mode;
}

TEST(FileReplace, NewAndExistingFilesKeepTheirModeAndLeaveNoTemporary) {
    TempDir dir;
    mode_t old_mask = ::umask(022);
    EXPECT_EQ(file_replace::replace(dir / "new", "one").error, 0);
    EXPECT_EQ(file_replace::replace(dir / "private", "two", 0600).error, 0);
    ::umask(old_mask);
    EXPECT_EQ(slurp(dir / "new"), "one");
    EXPECT_EQ(mode_of(dir / "new") & 07777, 0644u);
    EXPECT_EQ(mode_of(dir / "private") & 07777, 0600u);
    put(dir / "kept", "old text, longer than the new");
    ::chmod((dir / "kept").c_str(), 0751);
    EXPECT_EQ(file_replace::replace(dir / "kept", "new").error, 0);
    EXPECT_EQ(slurp(dir / "kept"), "new");
    EXPECT_EQ(mode_of(dir / "kept") & 07777, 0751u);
    EXPECT_EQ(file_replace::replace(dir / "kept", "").error, 0);
    EXPECT_EQ(slurp(dir / "kept"), "");
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"kept", "new", "private"}));
}

TEST(FileReplace, SymbolicLinksAreFollowedAndStayLinks) {
    TempDir dir;
    ::mkdir((dir / "sub").c_str(), 0755);
    put(dir / "sub/target", "old");
    ::chmod((dir / "sub/target").c_str(), 0640);
    ASSERT_EQ(::symlink("sub/target", (dir / "link").c_str()), 0);
    ASSERT_EQ(::symlink("../link", (dir / "sub/chain").c_str()), 0);  // a link to the link
    ASSERT_EQ(::symlink("nowhere", (dir / "dangling").c_str()), 0);
    EXPECT_EQ(file_replace::replace(dir / "sub/chain", "new").error, 0);
    EXPECT_TRUE(S_ISLNK(mode_of(dir / "link")));
    EXPECT_TRUE(S_ISLNK(mode_of(dir / "sub/chain")));
    EXPECT_EQ(slurp(dir / "sub/target"), "new");
    EXPECT_EQ(mode_of(dir / "sub/target") & 07777, 0640u);
    // A dangling link makes the file it names.
    EXPECT_EQ(file_replace::replace(dir / "dangling", "made").error, 0);
    EXPECT_TRUE(S_ISLNK(mode_of(dir / "dangling")));
    EXPECT_EQ(slurp(dir / "nowhere"), "made");
    // A loop of links is refused.
    ASSERT_EQ(::symlink("loop-b", (dir / "loop-a").c_str()), 0);
    ASSERT_EQ(::symlink("loop-a", (dir / "loop-b").c_str()), 0);
    file_replace::Result r = file_replace::replace(dir / "loop-a", "x");
    EXPECT_EQ(r.error, ELOOP);
    EXPECT_TRUE(r.opening);
}

TEST(FileReplace, HardLinksDevicesAndFifosAreWrittenInPlace) {
    TempDir dir;
    put(dir / "a", "old");
    ASSERT_EQ(::link((dir / "a").c_str(), (dir / "b").c_str()), 0);
    EXPECT_EQ(file_replace::replace(dir / "a", "new").error, 0);
    EXPECT_EQ(slurp(dir / "b"), "new");
    EXPECT_EQ(file_replace::replace("/dev/null", "nothing").error, 0);
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    pid_t reader = ::fork();
    if (reader == 0) {
        int fd = ::open((dir / "fifo").c_str(), O_RDONLY);
        char buf[64];
        ssize_t n = ::read(fd, buf, sizeof buf);
        ::_exit(n == 4 && std::string(buf, 4) == "pipe" ? 0 : 1);
    }
    EXPECT_EQ(file_replace::replace(dir / "fifo", "pipe").error, 0);
    int status = 0;
    ::waitpid(reader, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(S_ISFIFO(mode_of(dir / "fifo")));
}

TEST(FileReplace, FailuresNameTheirCause) {
    TempDir dir;
    struct Case {
        std::string path;
        int error;
        bool opening;
    };
    ::mkdir((dir / "d").c_str(), 0755);
    const Case cases[] = {
        {dir / "d", EISDIR, true},
        {dir / "missing/file", ENOENT, true},
        {"", ENOENT, true},
        {"/dev/full", ENOSPC, false},
    };
    for (const Case& c : cases) {
        file_replace::Result r = file_replace::replace(c.path, "data");
        EXPECT_EQ(r.error, c.error) << c.path;
        EXPECT_EQ(r.opening, c.opening) << c.path;
    }
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"d"});
}

// A child replaces a large file over and over, alternating two contents; it is killed at a
// random moment. The file then holds one of the two whole.
TEST(FileReplace, KilledWriterLeavesTheOldOrTheNewContent) {
    TempDir dir;
    std::string target = dir / "big";
    std::string a(3 << 20, 'a'), b(5 << 20, 'b');
    put(target, a);
    std::mt19937 rng(20261211);
    int saw_a = 0, saw_b = 0;
    for (int round = 0; round < 12; round++) {
        pid_t child = ::fork();
        if (child == 0) {
            for (int i = 0;; i++) file_replace::replace(target, i % 2 ? a : b);
        }
        ::usleep(useconds_t(2000 + rng() % 60000));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        std::string now = slurp(target);
        EXPECT_TRUE(now == a || now == b) << "round " << round << ": " << now.size() << " bytes";
        (now == a ? saw_a : saw_b)++;
        // Leftover temporaries of the killed child are the only other entries.
        for (const std::string& n : dir.entries())
            if (n != "big") ::unlink((dir / n).c_str());
    }
    EXPECT_GT(saw_a + saw_b, 0);
}

// The process id of a child that has ended (and been waited for): no process has it for now.
pid_t ended_process() {
    pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    ::waitpid(child, nullptr, 0);
    return child;
}

// A writer killed in the middle leaves its temporary; the next whole-file write of the same
// target removes it, and only the temporaries of that target whose writer is gone.
TEST(FileReplace, TemporariesOfGoneWritersAreRemovedByTheNextWrite) {
    TempDir dir;
    pid_t gone = ended_process(), live = ::getppid(), me = ::getpid();
    auto temp = [](const std::string& target, long pid) {
        return "." + target + "." + std::to_string(pid) + ".0123456789ab.tmp";
    };
    const std::vector<std::string> kept = {
        temp("big", live),                 // a writer still running
        temp("big", me),                   // this process's own
        temp("other", gone),               // another target's
        temp("big.1", gone),               // another target whose name extends this one's
        ".big." + std::to_string(gone) + ".0123456789a.tmp",   // not the pattern: 11 digits
        ".big." + std::to_string(gone) + ".0123456789ag.tmp",  // nor: not hexadecimal
        ".big.x" + std::to_string(gone) + ".0123456789ab.tmp", // nor: not a process id
        ".big.0123456789ab.tmp",           // a name without a process id
        "big." + std::to_string(gone) + ".0123456789ab.tmp",   // nor: not hidden
    };
    for (const std::string& n : kept) put(dir / n, "x");
    put(dir / temp("big", gone), "left by a killed writer");
    put(dir / temp("big", gone).replace(temp("big", gone).size() - 16, 12, "fedcba987654"), "y");
    // A whole-file write removes the two left by the writer that is gone, and nothing else.
    EXPECT_EQ(file_replace::replace(dir / "big", "content").error, 0);
    std::vector<std::string> want = kept;
    want.push_back("big");
    std::sort(want.begin(), want.end());
    EXPECT_EQ(dir.entries(), want);
    EXPECT_EQ(slurp(dir / "big"), "content");
    // The temporary of a writer that ends is removed by the next write.
    ::unlink((dir / temp("big", live)).c_str());
    put(dir / temp("big", ended_process()), "z");
    EXPECT_EQ(file_replace::replace(dir / "big", "again").error, 0);
    want.erase(std::find(want.begin(), want.end(), temp("big", live)));
    EXPECT_EQ(dir.entries(), want);
}

}  // namespace
}  // namespace kov
