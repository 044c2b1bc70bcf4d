// The per-user folders both programs write into, after the XDG base-directory rules.
#pragma once

#include <string>
#include <string_view>

namespace px {

// $variable when it holds an absolute path; otherwise $HOME (or the password
// database's home) followed by homeRelative. No trailing slash.
std::string XdgBaseFolder(const char* variable, std::string_view homeRelative);

// ${XDG_STATE_HOME:-$HOME/.local/state}/velmora/, ending in one '/': the log,
// the copy file and the connectors' working folders. Not made here.
std::string UserWorkingFolder();

// Makes `folder` and any missing parents; the last one is made (or narrowed
// to) owner-only, since others have no business reading a user's photos.
// False when it cannot be made.
bool MakePrivateFolder(const std::string& folder);

// The connector's own working folder: the sub-folder of userWorkingFolder
// named like the folder its program lies in ("dlla/" or "dllb/"), so that
// both connectors keep their files apart as they did beside the programs.
std::string ConnectorWorkingFolder(std::string_view userWorkingFolder, std::string_view programFolder);

}  // namespace px
