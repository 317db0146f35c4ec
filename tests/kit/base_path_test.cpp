/*
 * Checks how a program's own path and its base folder are worked out from the word it was started
 * with. The tests build small directory trees under TempDir and compare whole strings, so a stray
 * separator or an unresolved ".." shows up. The working directory and PATH belong to the whole
 * process, so two scope guards change them and put them back, and inner blocks keep each change
 * short. The base folder lookups also write to a temporary stream, which the last test reads back.
 */
#include "kit/base_path.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <optional>
#include <string>

#include "support/rom_fixture.h"

using orvale_test::TempDir;

namespace {

// Runs the body in another working directory and goes back afterwards.
class InDirectory {
   public:
    explicit InDirectory(const std::string& dir) {
        char buf[PATH_MAX];
        old_ = getcwd(buf, sizeof buf) ? buf : "/";
        // EXPECT rather than ASSERT, because a fatal assertion returns from its function and
        // cannot be used in a constructor or destructor. The body therefore still runs after a
        // failed change.
        EXPECT_EQ(chdir(dir.c_str()), 0) << dir;
    }
    ~InDirectory() { EXPECT_EQ(chdir(old_.c_str()), 0); }

   private:
    std::string old_;
};

// Sets an environment variable for the scope.
class ScopedEnv {
   public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        // The old value is copied before setenv, which may invalidate the pointer that getenv
        // returned. An empty optional means the variable was unset, which differs from being set
        // to an empty string.
        if (const char* v = std::getenv(name)) old_ = v;
        setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (old_) {
            setenv(name_, old_->c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }

   private:
    // Only the pointer is kept, so the name must outlive the guard; a string literal does.
    const char* name_;
    std::optional<std::string> old_;
};

}  // namespace

TEST(BasePath, DirectoryPartRules) {
    struct Case {
        const char* path;
        const char* dir;
    };
    const Case cases[] = {
        {"/opt/orvale/bin/orvale-sc55", "/opt/orvale/bin"},
        {"/orvale-sc55", "/"},  // separator at the first character
        {"orvale-sc55", "."},   // no separator at all
        {"", "."},
        {"bin/orvale-sc55", "bin"},
        {"/opt/orvale/", "/opt"},  // trailing separators go first
        {"/opt/orvale///", "/opt"},
        {"/", "/"},  // only separators: the first one stays
        {"///", "/"},
        {"/a/b c/\xC3\xBC\xE9\x9F\xB3/p", "/a/b c/\xC3\xBC\xE9\x9F\xB3"},
        // "\" is an ordinary file-name character on this host.
        {"/a/x\\y/p", "/a/x\\y"},
        {"C:\\dir\\p", "."},
    };
    // The brackets keep the empty path visible in a failure message.
    for (const Case& c : cases) EXPECT_EQ(app_directory_part(c.path), c.dir) << "[" << c.path << "]";
}

TEST(BasePath, ProgramPathIsMadeAbsoluteLexically) {
    TempDir tmp("orvale base \xC3\xBC\xE9\x9F\xB3 ");
    // "y/.." cancels out and "." vanishes by text alone: none of these directories has to exist.
    EXPECT_EQ(app_program_path("/x/y/../z/./prog"), "/x/z/prog");
    EXPECT_EQ(app_program_path("/x//y/prog"), "/x/y/prog");
    EXPECT_EQ(app_program_path("/x/y/"), "/x/y");  // one trailing "/" dropped
    {
        InDirectory in(tmp.path());
        EXPECT_EQ(app_program_path("bin/./orvale-sc55"), tmp.path() + "/bin/orvale-sc55");
        EXPECT_EQ(app_program_path("./orvale-sc55"), tmp.path() + "/orvale-sc55");
        EXPECT_EQ(app_program_path("a/../orvale-sc55"), tmp.path() + "/orvale-sc55");
    }
}

TEST(BasePath, LinksAreNotFollowed) {
    TempDir tmp("orvale-link-");
    orvale_test::make_directory(tmp.file("real"));
    orvale_test::make_directory(tmp.file("links"));
    orvale_test::write_file(tmp.file("real/prog"), {});
    ASSERT_EQ(symlink((tmp.path() + "/real/prog").c_str(), tmp.file("links/prog").c_str()), 0);
    ASSERT_EQ(symlink((tmp.path() + "/real").c_str(), tmp.file("dirlink").c_str()), 0);
    FILE* out = std::tmpfile();
    // Following the link would give "/real" here instead. The same holds below, where the link is
    // a directory in the middle of the path.
    EXPECT_EQ(app_find_base_path(tmp.file("links/prog").c_str(), out), tmp.path() + "/links");
    EXPECT_EQ(app_find_base_path(tmp.file("dirlink/prog").c_str(), out), tmp.path() + "/dirlink");
    std::fclose(out);
}

TEST(BasePath, BareNameIsLookedUpInPath) {
    TempDir tmp("orvale-path-");
    orvale_test::make_directory(tmp.file("bin"));
    const std::string prog = tmp.file("bin/orvale-fake-prog");
    orvale_test::write_file(prog, {});
    ASSERT_EQ(chmod(prog.c_str(), 0755), 0);
    orvale_test::write_file(tmp.file("bin/not-executable"), {});
    {
        // The first entry does not exist, so the search has to carry on to the second one to find
        // the program.
        ScopedEnv path("PATH", "/nonexistent-dir:" + tmp.file("bin"));
        EXPECT_EQ(app_program_path("orvale-fake-prog"), prog);
        // Declared after the PATH guard, so it is undone first. From the root, the expected
        // results are just "/" and the name.
        InDirectory in("/");
        // Neither on PATH nor executable: relative to the current directory.
        EXPECT_EQ(app_program_path("not-executable"), "/not-executable");
        EXPECT_EQ(app_program_path("no-such-program-anywhere"), "/no-such-program-anywhere");
    }
}

TEST(BasePath, PrintsTheWordAsGivenAndPrefersShareFolder) {
    TempDir tmp("orvale share \xE2\x99\xAA ");
    orvale_test::make_directory(tmp.file("bin"));
    FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);

    // No share folder: the program's own directory.
    {
        InDirectory in(tmp.path());
        EXPECT_EQ(app_find_base_path("bin/../bin/orvale-sc55", out), tmp.path() + "/bin");
    }
    // The printed word keeps its "bin/../bin", although the returned path was reduced to a single
    // "/bin".
    EXPECT_EQ(orvale_test::read_stream(out), "Base path is: bin/../bin/orvale-sc55\n");

    // A file of that name does not count.
    orvale_test::make_directory(tmp.file("share"));
    orvale_test::write_file(tmp.file("share/orvale-sc55"), {});
    EXPECT_EQ(app_find_base_path(tmp.file("bin/orvale-sc55").c_str(), out), tmp.path() + "/bin");

    // A directory does; the text is appended literally.
    std::remove(tmp.file("share/orvale-sc55").c_str());
    orvale_test::make_directory(tmp.file("share/orvale-sc55"));
    // The ".." stays in the result, unlike in app_program_path, so the expected text must not be
    // shortened to "/share/orvale-sc55".
    EXPECT_EQ(app_find_base_path(tmp.file("bin/orvale-sc55").c_str(), out),
              tmp.path() + "/bin/../share/orvale-sc55");
    std::fclose(out);
}
