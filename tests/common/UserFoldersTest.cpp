/*
 * Tests where the working folders lie and how the private folder is made. EnvVar sets or clears
 * one environment variable for a scope, so each case can run UserWorkingFolder under its own
 * XDG_STATE_HOME and HOME. ConnectorWorkingFolder is checked against odd program folders, and
 * MakePrivateFolder against new, wide-open and blocked paths.
 */
#include "UserFolders.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "TestSupport.h"

namespace fs = std::filesystem;

namespace {

// Sets or clears one variable for a scope, then puts it back.
class EnvVar {
public:
    EnvVar(const char* name, std::optional<std::string> value) : name_(name) {
        // The old value is copied now, since getenv's pointer may not survive a later setenv.
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) ::setenv(name, value->c_str(), 1);
        else ::unsetenv(name);
    }
    ~EnvVar() {
        if (old_) ::setenv(name_, old_->c_str(), 1);
        else ::unsetenv(name_);
    }
    // A copy would restore the variable twice, and the second restore could undo a later change.
    EnvVar(const EnvVar&) = delete;
    EnvVar& operator=(const EnvVar&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

}  // namespace

TEST(UserFolders, WorkingFolderFollowsStateHomeOrFallsBackToHome) {
    struct Case {
        std::optional<std::string> state, home;
        std::string expected;
    };
    // XDG_STATE_HOME counts only when it is set, non-empty and absolute; a trailing slash is not
    // doubled. Otherwise HOME plus ".local/state/velmora/" is used.
    const Case cases[] = {
        {"/x/state", "/h", "/x/state/velmora/"},
        {"/x/state/", "/h", "/x/state/velmora/"},
        {std::nullopt, "/h", "/h/.local/state/velmora/"},
        {"", "/h/", "/h/.local/state/velmora/"},
        {"relative/state", "/h", "/h/.local/state/velmora/"},  // only absolute paths count
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        EnvVar state("XDG_STATE_HOME", c.state);
        EnvVar home("HOME", c.home);
        EXPECT_EQ(px::UserWorkingFolder(), c.expected);
    }
    // Without any HOME the account's own home is used, never the current folder.
    EnvVar state("XDG_STATE_HOME", std::nullopt);
    EnvVar home("HOME", std::nullopt);
    EXPECT_TRUE(px::UserWorkingFolder().starts_with("/"));
}

TEST(UserFolders, ConnectorFolderIsNamedAfterItsProgramFolder) {
    // Only the last name of the program folder is kept, a trailing slash ignored. "/", "" and
    // "/opt/.." give the working folder itself.
    const std::pair<const char*, const char*> cases[] = {
        {"/usr/lib/pixferry/dllb", "/w/velmora/dllb/"},
        {"/opt/app/dlla/", "/w/velmora/dlla/"},
        {"dllb", "/w/velmora/dllb/"},
        {"/", "/w/velmora/"},
        {"", "/w/velmora/"},
        {"/opt/..", "/w/velmora/"},  // never a way out of the working folder
    };
    for (auto [program, expected] : cases) {
        SCOPED_TRACE(program);
        EXPECT_EQ(px::ConnectorWorkingFolder("/w/velmora/", program), expected);
    }
}

TEST(UserFolders, PrivateFolderIsMadeOrNarrowedToItsOwner) {
    const std::string root = pxtest::MakeTempFolder("private");
    const std::string made = root + "/a/b/velmora/";
    // Missing parents "a" and "b" are made as well. The folder ends with mode 0700.
    ASSERT_TRUE(px::MakePrivateFolder(made));
    EXPECT_EQ(fs::status(made).permissions(), fs::perms::owner_all);

    const std::string open = root + "/open";
    fs::create_directory(open);
    // perms::all is 0777, which the call narrows back to owner only.
    fs::permissions(open, fs::perms::all);
    ASSERT_TRUE(px::MakePrivateFolder(open));
    EXPECT_EQ(fs::status(open).permissions(), fs::perms::owner_all);

    pxtest::WriteFile(root + "/file", "x");
    // A regular file in the way, or a file as a parent, makes the call fail.
    EXPECT_FALSE(px::MakePrivateFolder(root + "/file"));
    EXPECT_FALSE(px::MakePrivateFolder(root + "/file/below"));
}
