#pragma once

#include <sys/stat.h>

// Linux: the rule by which the tool takes what is on disk for its user's
// own, for the stand-in store as for the directories it works in.
namespace platform {

// Whether no one but the effective user and root can change the entry:
// owned by one of them and writable by no one else, unless it is a
// directory like /tmp (root's and sticky), where others may add entries but
// not remove or rename those of others.
bool onlyOwnerCanChange(const struct stat& status);

} // namespace platform
