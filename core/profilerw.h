// Settings file reader: named values of an INI-style text file.
//
// Every lookup reads the whole file again into a buffer of its own (at most
// MAX_FILE_SIZE - 1 bytes); nothing is cached and no state is kept.
// Matching is by leading characters, without trimming or case folding: a
// header matches when its name begins with the wanted section, a key line
// when its name equals the leading characters of the wanted key.
#pragma once

#include <cstddef>

#define MAX_FILE_SIZE 8096

// Copies the value of key in section of file into buf (cut to size - 1
// characters, the rest of buf cleared). Returns the length copied; 0 when
// the file cannot be read or the key is missing (buf untouched then).
int profilerw_read_string(const char *section, const char *key, char *buf, int size, const char *file);

// The value converted like atoi; def when the key is missing or empty.
int profilerw_read_int(const char *section, const char *key, int def, const char *file);
