// Settings file reader: named values of "config.ini", read as Qt's
// QSettings (IniFormat) reads them, for the terminal core (which has no Qt)
// and for the console's writer, which must find the lines of a key.
//
// The text is taken as QSettings takes it: a UTF-8 byte-order mark is
// skipped; lines end at LF, CR or both, except inside double quotes and
// after a backslash (which joins the next line); ";" starts a comment
// outside quotes; a line of "[name]" starts a section ("[General]", in any
// case, is the top; "[%General]" the section "General"); a key line is
// "key=value", the key's "%XX"/"%UXXXX" escapes decoded and "\" read as
// "/"; the value is unquoted and unescaped ("\n", "\x41", "\101", ...),
// a "," outside quotes makes it a list, "@@" stands for "@" and "@ByteArray(...)"
// and "@String(...)" for their text. A key defined again wins over its
// earlier lines; keys of the same name from different sections (through a
// "/" in a key) win by the section's name, the later in order.
//
// Every lookup reads the whole file again into a buffer of its own (at most
// PROFILERW_MAX_FILE_SIZE - 1 bytes, on the heap); nothing is cached and no
// state is kept.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// A larger file reads as missing.
#define PROFILERW_MAX_FILE_SIZE (16L * 1024 * 1024)

// One key line of a settings text.
struct profilerw_entry {
    std::string name;     // "section/key" as QSettings names it ("key" at the top)
    std::string section;  // the section's name ("" at the top), for the order of wins
    std::string value;    // UTF-8 text of the value ("" for a list or no text)
    int kind;             // PROFILERW_TEXT, PROFILERW_LIST or PROFILERW_OTHER
    size_t line_s;        // the key line's first byte in the text
    size_t value_s;       // the first byte after its "="
    size_t line_e;        // one past its last byte (before its line end or ";" comment)
};

// One section header of a settings text.
struct profilerw_section {
    std::string name;     // "name/" as QSettings names it ("" for "[General]")
    size_t header_e;      // one past the header line's last byte (before its line end)
    size_t part_e;        // where the section's part ends (the next header or the end)
};

enum {
    PROFILERW_TEXT = 0,   // a text (QVariant of a QString or QByteArray)
    PROFILERW_LIST = 1,   // a list of texts ("a, b")
    PROFILERW_OTHER = 2,  // "@Variant(...)", "@Rect(...)", "@Invalid()": no text
};

// Every key line of `text` in file order, and (when `sections` is given)
// every section header. Returns the number of entries.
size_t profilerw_parse(const char *text, size_t len, std::vector<profilerw_entry> *entries,
                       std::vector<profilerw_section> *sections = nullptr);

// The entry QSettings takes for `name` ("section/key", normalized as
// QSettings does: no leading, trailing or doubled "/"); -1 when none.
long profilerw_find(const std::vector<profilerw_entry> &entries, const std::string &name);

// "section/key" normalized as QSettings normalizes a key.
std::string profilerw_normalized(const std::string &name);

// Copies the value of key in section of file into buf (cut to size - 1
// bytes, the rest of buf cleared). Returns the length copied; 0 when the
// file cannot be read or the key is missing (buf untouched then). A list or
// a value that is no text reads as empty, as QSettings' toString() gives it.
int profilerw_read_string(const char *section, const char *key, char *buf, int size, const char *file);

// The value (cut to 31 bytes) converted like atoi; def when the key is
// missing or its value is empty.
int profilerw_read_int(const char *section, const char *key, int def, const char *file);
