// home_dirs: where the user's own files go (the settings and the cache under ~/.kov/) and the
// rule that keeps other users out of them.
//
// The home directory is $HOME when it is set and not empty, else the one the password database
// gives the effective user. A private directory is one the effective user owns and that neither
// its group nor others may write: only such directories hold the settings and the cache, since
// whoever can write them decides what later runs read (and, through the cache, run).
#pragma once

#include <string>

namespace kov::home_dirs {

// The home directory without a trailing "/" ("/" itself stays); empty when neither source has one.
std::string home();

enum class Private { ok, cannot_create, unsafe };

// Makes `dir` and the missing directories between `root` and it (mode 0700), then checks that
// every directory from `root` down to `dir` is private. `root` must be `dir` or one of its
// ancestors written the same way; it is made too when missing, but only inside a directory that
// exists and is not "/": nothing above it is ever made (so a home directory that does not exist
// is not made), and the root directory is no place for it (cannot_create). `culprit` names the
// directory at fault when the answer is not ok.
Private make_private(const std::string& root, const std::string& dir, std::string& culprit);

}  // namespace kov::home_dirs
