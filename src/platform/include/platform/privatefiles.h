// Files and folders that belong to the user alone: the program's data folder, its settings
// file and its temporary images. Folders are made 0700 and files 0600, so that a setting that
// holds a password is readable by its owner only; a symbolic link is never followed where one
// would redirect a write or a removal.
//
// Thread safety: any thread.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace platform {

// Creates the folder (mode 0700) when it is missing; its parent must exist. True when the path
// is a folder afterwards (a symbolic link to a folder does not count).
bool CreatePrivateFolder(const char* path);

// True when the path names a folder, or a regular file, itself (links are not followed).
bool IsFolder(const char* path);
bool IsRegularFile(const char* path);

// Creates or truncates a file for writing, mode 0600 when created; NULL when the path is a
// symbolic link or the file cannot be opened.
std::FILE* CreatePrivateFile(const char* path);

// Moves from over to in one step (rename within one file system): a reader sees either the
// old file or the whole new one, never half of it. True on success.
bool ReplaceFileWith(const char* to, const char* from);

// The names of the regular files directly in a folder (no folders, no links, no "." or
// ".."), in the system's order. False, with *names empty, when the folder cannot be read.
bool ListRegularFiles(const char* folder, std::vector<std::string>* names);

}  // namespace platform
