/*
 * Finds the user's home and XDG base folders from the environment, with the password database as
 * fallback, and builds the working folder paths under them; MakePrivateFolder creates one with
 * owner-only access.
 */
#include "UserFolders.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

#include "FileUtil.h"

namespace px {

namespace {

std::string HomeFolder() {
    // Only an absolute HOME is used; an empty or relative one falls to the password entry, and "/"
    // is the last resort.
    if (const char* home = std::getenv("HOME"); home && *home == '/') return home;
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir)
        return found->pw_dir;
    return "/";
}

}  // namespace

std::string XdgBaseFolder(const char* variable, std::string_view homeRelative) {
    if (const char* value = std::getenv(variable); value && *value == '/') {
        std::string folder = value;
        while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
        return folder;
    }
    std::string home = HomeFolder();
    if (!home.ends_with('/')) home += '/';
    return home + std::string(homeRelative);
}

std::string UserWorkingFolder() { return WithOneTrailingSlash(XdgBaseFolder("XDG_STATE_HOME", ".local/state") + "/velmora"); }

bool MakePrivateFolder(const std::string& folder) {
    std::string path = folder;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    static_cast<void>(::mkdir(path.c_str(), 0700));
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    // Only a folder this user owns is narrowed, dropping group and other bits (0755 becomes 0700);
    // the access check decides the result.
    if ((st.st_mode & 0077) != 0 && st.st_uid == ::getuid()) ::chmod(path.c_str(), st.st_mode & 0700);
    return ::access(path.c_str(), W_OK | X_OK) == 0;
}

std::string ConnectorWorkingFolder(std::string_view userWorkingFolder, std::string_view programFolder) {
    std::string_view folder = programFolder;
    while (folder.ends_with('/')) folder.remove_suffix(1);
    const std::size_t slash = folder.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? folder : folder.substr(slash + 1);
    std::string result(userWorkingFolder);
    if (!result.ends_with('/')) result += '/';
    // Example: program folder "/opt/x/dlla/" gives "<user folder>dlla/"; an empty name, "." or
    // ".." gives the user folder itself.
    if (!name.empty() && name != "." && name != "..") result.append(name).push_back('/');
    return result;
}

}  // namespace px
