// The home directory (HOME, else the password database's) and private directories: made with
// mode 0700 when missing, refused when a directory on the way is not the user's own or others may
// write it, or when something else stands in its place.
#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include "platform/os/home_dirs.hpp"

namespace kov {
namespace {

// Each instance makes a fresh directory and removes it at the end of its scope, so no case sees
// what another left behind. Pass it by reference: a copy would remove the directory while the
// original still uses it.
struct TempDir {
    std::string path;
    TempDir() {
        // A writable array, not a pointer to the literal, because mkdtemp replaces the X's in
        // place.
        char name[] = "/tmp/kov-home-XXXXXX";
        path = ::mkdtemp(name);
    }
    // Write permission is given back first, since rm cannot empty a directory its owner may not
    // write.
    ~TempDir() { std::system(("chmod -R u+w '" + path + "' 2>/dev/null; rm -rf '" + path + "'").c_str()); }
    std::string operator/(const std::string& name) const { return path + "/" + name; }
};

// HOME as it was, put back when the scope ends.
struct SavedHome {
    // Empty when HOME was unset, which the destructor must tell apart from HOME set to an empty
    // string.
    std::optional<std::string> value;
    SavedHome() {
        if (const char* h = std::getenv("HOME")) value = h;
    }
    ~SavedHome() {
        if (value) ::setenv("HOME", value->c_str(), 1);
        else ::unsetenv("HOME");
    }
};

// Works out the expected fallback apart from the code under test: the effective user's entry,
// without trailing slashes except for a bare "/", or an empty string when there is no entry.
std::string passwd_home() {
    passwd* pw = ::getpwuid(::geteuid());
    std::string h = pw && pw->pw_dir ? pw->pw_dir : "";
    while (h.size() > 1 && h.back() == '/') h.pop_back();
    return h;
}

TEST(HomeDirs, HomeComesFromHomeElseFromThePasswordDatabase) {
    SavedHome saved;
    struct Case {
        const char* env;  // null: unset
        std::string want;
    };
    // An empty HOME counts as unset. Both slashes of "/home/someone//" go, but "/" keeps its only
    // one.
    const Case cases[] = {
        {"/home/someone", "/home/someone"},
        {"/home/someone//", "/home/someone"},
        {"/", "/"},
        {"", passwd_home()},
        {nullptr, passwd_home()},
    };
    for (const Case& c : cases) {
        if (c.env) ::setenv("HOME", c.env, 1);
        else ::unsetenv("HOME");
        EXPECT_EQ(home_dirs::home(), c.want) << (c.env ? c.env : "(unset)");
    }
}

// The zeroed struct makes a failed stat read as mode 0, so a missing directory cannot pass for
// 0700.
unsigned mode_of(const std::string& path) {
    struct stat st{};
    ::stat(path.c_str(), &st);
    // The mask keeps the set-id and sticky bits as well, so a stray one also fails the comparison
    // with 0700.
    return st.st_mode & 07777;
}

TEST(HomeDirs, MissingDirectoriesAreMadePrivate) {
    TempDir t;
    std::string culprit;
    // Both paths end in a slash here and in neither in the second call; the two spellings must
    // mean the same directories.
    EXPECT_EQ(home_dirs::make_private(t / ".kov/", t / ".kov/cache/ab/", culprit),
              home_dirs::Private::ok);
    for (const char* d : {".kov", ".kov/cache", ".kov/cache/ab"}) EXPECT_EQ(mode_of(t / d), 0700u) << d;
    // Made again: nothing changes.
    EXPECT_EQ(home_dirs::make_private(t / ".kov", t / ".kov/cache/ab", culprit),
              home_dirs::Private::ok);
}

TEST(HomeDirs, DirectoriesOthersCanWriteOrThatAreNotDirectoriesAreRefused) {
    struct Case {
        const char* name;
        void (*setup)(const TempDir&);
        home_dirs::Private want;
        const char* culprit;  // under the temporary directory
    };
    // Each setup calls chmod after mkdir because the umask can clear bits from the mode given to
    // mkdir. Mode 0703 leaves the group out, so only the write bit for others can cause that
    // refusal.
    const Case cases[] = {
        {"root writable by the group",
         [](const TempDir& t) {
             ::mkdir((t / ".kov").c_str(), 0700);
             ::chmod((t / ".kov").c_str(), 0770);
         },
         home_dirs::Private::unsafe, ".kov"},
        {"root writable by all, as a planted /tmp/.kov",
         [](const TempDir& t) {
             ::mkdir((t / ".kov").c_str(), 0700);
             ::chmod((t / ".kov").c_str(), 0777);
         },
         home_dirs::Private::unsafe, ".kov"},
        {"a directory below the root writable by others",
         [](const TempDir& t) {
             ::mkdir((t / ".kov").c_str(), 0700);
             ::mkdir((t / ".kov/cache").c_str(), 0700);
             ::chmod((t / ".kov/cache").c_str(), 0703);
         },
         home_dirs::Private::unsafe, ".kov/cache"},
        {"a file where a directory goes",
         [](const TempDir& t) {
             ::mkdir((t / ".kov").c_str(), 0700);
             // The temporary stream closes at the end of the statement, so the file is complete
             // before make_private meets it.
             std::ofstream(t / ".kov/cache") << "x";
         },
         home_dirs::Private::cannot_create, ".kov/cache"},
    };
    for (const Case& c : cases) {
        TempDir t;
        c.setup(t);
        std::string culprit;
        EXPECT_EQ(home_dirs::make_private(t / ".kov/", t / ".kov/cache/ab/", culprit), c.want)
            << c.name;
        // The culprit comes back without a trailing slash, though the root was passed with one.
        EXPECT_EQ(culprit, t / c.culprit) << c.name;
        struct stat st{};
        EXPECT_NE(::stat((t / ".kov/cache/ab").c_str(), &st), 0) << c.name << ": made below it";
    }
}

TEST(HomeDirs, ADirectoryOfAnotherUserIsRefused) {
    TempDir t;
    ::mkdir((t / ".kov").c_str(), 0700);
    // The mode stays 0700, so ownership alone must cause the refusal.
    if (::chown((t / ".kov").c_str(), 65534, 65534) != 0)
        GTEST_SKIP() << "giving a directory to another user needs root";
    std::string culprit;
    EXPECT_EQ(home_dirs::make_private(t / ".kov", t / ".kov/cache", culprit),
              home_dirs::Private::unsafe);
    EXPECT_EQ(culprit, t / ".kov");
}

TEST(HomeDirs, ADirectoryOutsideItsRootIsNotMade) {
    TempDir t;
    std::string culprit;
    // ".kovx" begins with the characters of ".kov", so a plain string prefix test would take it
    // for a directory below the root.
    EXPECT_EQ(home_dirs::make_private(t / ".kov", t / ".kovx/cache", culprit),
              home_dirs::Private::cannot_create);
    EXPECT_EQ(home_dirs::make_private("", t / ".kov", culprit), home_dirs::Private::cannot_create);
    struct stat st{};
    EXPECT_NE(::stat((t / ".kovx").c_str(), &st), 0);
}

// Nothing above the root is made: a home directory that does not exist stays so, and "/" is no
// place for a root (nor is "/" itself a root).
TEST(HomeDirs, AMissingHomeOrTheRootDirectoryIsNotWrittenInto) {
    TempDir t;
    std::string culprit;
    EXPECT_EQ(home_dirs::make_private(t / "gone/x/.kov", t / "gone/x/.kov/Kov-Console", culprit),
              home_dirs::Private::cannot_create);
    // Two levels are missing above the root, yet the root is what gets reported, not the first
    // missing parent.
    EXPECT_EQ(culprit, t / "gone/x/.kov");
    struct stat st{};
    EXPECT_NE(::stat((t / "gone").c_str(), &st), 0);
    // The machine may already have a "/.kov"; the check that none was made holds only if it was
    // absent before.
    bool was_there = ::stat("/.kov", &st) == 0;
    EXPECT_EQ(home_dirs::make_private("/.kov/", "/.kov/Kov-Console/", culprit),
              home_dirs::Private::cannot_create);
    EXPECT_EQ(culprit, "/.kov");
    if (!was_there) {
        EXPECT_NE(::stat("/.kov", &st), 0);
    }
    EXPECT_EQ(home_dirs::make_private("/", "/Kov-Console", culprit), home_dirs::Private::cannot_create);
    // A file where the home should be.
    std::ofstream(t / "file") << "x";
    EXPECT_EQ(home_dirs::make_private(t / "file/.kov", t / "file/.kov/cache", culprit),
              home_dirs::Private::cannot_create);
    // An existing home is used as before.
    EXPECT_EQ(home_dirs::make_private(t / ".kov", t / ".kov/cache", culprit), home_dirs::Private::ok);
}

}  // namespace
}  // namespace kov
