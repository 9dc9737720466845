// The user's folders, after the XDG base-directory rules that Linux desktops follow: where a
// program keeps its data, where the user's documents go, and the per-login runtime folder.
//
// Thread safety: any thread; the environment must not be changed while they run.
#pragma once

#include <string>

// The user's data folder: $XDG_DATA_HOME when it is an absolute path, else ~/.local/share.
// Created (with its parents, mode 0700) when missing. FALSE when there is no home folder or the
// folder cannot be created; *path is then empty. No trailing '/'.
bool GetUserDataFolder(std::string* path);

// The user's documents folder: XDG_DOCUMENTS_DIR from $XDG_CONFIG_HOME/user-dirs.dirs (or
// ~/.config/user-dirs.dirs) when it names an existing folder, else ~/Documents when it exists,
// else the home folder itself. Never created. FALSE when there is no home folder.
bool GetUserDocumentsFolder(std::string* path);

// The per-login runtime folder $XDG_RUNTIME_DIR, when it is set to an absolute path of an
// existing folder. FALSE otherwise (*path empty).
bool GetUserRuntimeFolder(std::string* path);
