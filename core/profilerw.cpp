// Settings file reader: see profilerw.h.
//
// The reading follows QSettings (IniFormat) step for step: the text is cut
// into logical lines (profilerw_next_line), a line starting with "[" names
// the section, any other with an "=" outside quotes is a key line, whose key
// (profilerw_unescape_key) and value (profilerw_unescape_value,
// profilerw_value_kind) are decoded as QSettings decodes them. Texts are
// turned into UTF-16 for the decoding steps, as QSettings works on QString
// (an escape names a UTF-16 unit), and back into UTF-8.
#include "core/profilerw.h"

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <algorithm>

// A failed precondition stops the program with its text, "profilerw" and the line.
#define PROFILERW_ASSERT(cond)                                                            \
    do {                                                                                  \
        if (!(cond)) {                                                                    \
            fprintf(stderr, "%s:%d: assertion failed: %s\n", "profilerw", __LINE__, #cond); \
            abort();                                                                      \
        }                                                                                 \
    } while (0)

// ---- UTF-8 and UTF-16 ----

// UTF-8 bytes as UTF-16 units; a byte that starts no valid sequence gives U+FFFD.
static std::u16string profilerw_utf16(const char *s, size_t n)
{
    std::u16string out;
    out.reserve(n);
    const unsigned char *p = (const unsigned char *)s;
    size_t i = 0;
    while (i < n) {
        unsigned c = p[i];
        unsigned need = 0;
        unsigned cp = 0;
        unsigned min = 0;
        if (c < 0x80) {
            out.push_back((char16_t)c);
            i++;
            continue;
        } else if (c >= 0xC2 && c <= 0xDF) {
            need = 1, cp = c & 0x1F, min = 0x80;
        } else if (c >= 0xE0 && c <= 0xEF) {
            need = 2, cp = c & 0x0F, min = 0x800;
        } else if (c >= 0xF0 && c <= 0xF4) {
            need = 3, cp = c & 0x07, min = 0x10000;
        } else {
            out.push_back(0xFFFD);
            i++;
            continue;
        }
        size_t k = 1;
        for (; k <= need && i + k < n && (p[i + k] & 0xC0) == 0x80; k++)
            cp = (cp << 6) | (p[i + k] & 0x3F);
        if (k <= need || cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            out.push_back(0xFFFD);
            i++;
            continue;
        }
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back((char16_t)(0xD800 + (cp >> 10)));
            out.push_back((char16_t)(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back((char16_t)cp);
        }
        i += need + 1;
    }
    return out;
}

// UTF-16 units as UTF-8; a lone surrogate gives U+FFFD.
static std::string profilerw_utf8(const std::u16string &s)
{
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); i++) {
        unsigned cp = s[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            i++;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = 0xFFFD;
        }
        if (cp < 0x80) {
            out.push_back((char)cp);
        } else if (cp < 0x800) {
            out.push_back((char)(0xC0 | (cp >> 6)));
            out.push_back((char)(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back((char)(0xE0 | (cp >> 12)));
            out.push_back((char)(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back((char)(0x80 | (cp & 0x3F)));
        } else {
            out.push_back((char)(0xF0 | (cp >> 18)));
            out.push_back((char)(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back((char)(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back((char)(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

// A UTF-8 decoder that keeps an unfinished sequence for the next part and
// drops a byte-order mark at the very start, as QStringDecoder does.
struct profilerw_decoder {
    std::string pending;
    bool started = false;

    void feed(const char *s, size_t n, std::u16string *out)
    {
        std::string data = pending + std::string(s, n);
        pending.clear();
        size_t from = 0;
        if (!started && data.size() >= 3 && (unsigned char)data[0] == 0xEF && (unsigned char)data[1] == 0xBB &&
            (unsigned char)data[2] == 0xBF)
            from = 3;
        started = true;
        // An unfinished sequence at the end waits for the next part.
        size_t end = data.size();
        for (size_t back = 1; back <= 3 && back <= end - from; back++) {
            unsigned char c = (unsigned char)data[end - back];
            if ((c & 0xC0) == 0x80)
                continue;
            size_t need = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xC2 && c <= 0xDF ? 2 : 1;
            if (need > back) {
                pending = data.substr(end - back);
                end -= back;
            }
            break;
        }
        out->append(profilerw_utf16(data.data() + from, end - from));
    }
};

// ---- lines ----

enum { PROFILERW_SPACE = 1, PROFILERW_SPECIAL = 2 };

static int profilerw_traits(unsigned char c)
{
    switch (c) {
    case '\t':
    case ' ':
        return PROFILERW_SPACE;
    case '\n':
    case '\r':
        return PROFILERW_SPACE | PROFILERW_SPECIAL;
    case '"':
    case ';':
    case '=':
    case '\\':
        return PROFILERW_SPECIAL;
    default:
        return 0;
    }
}

// The next logical line from *pos: its start and length, and the first "="
// outside quotes (-1: none). Blank lines and ";" comments are passed over; a
// line goes on past a line end inside quotes or after a backslash. False at
// the end of the text.
static bool profilerw_next_line(const char *d, size_t len, size_t *pos, size_t *line_s, size_t *line_len,
                                long *equals)
{
    bool in_quotes = false;
    *equals = -1;
    size_t start = *pos;
    while (start < len && (profilerw_traits((unsigned char)d[start]) & PROFILERW_SPACE))
        start++;
    size_t i = start;
    while (i < len) {
        char ch = d[i];
        if (!(profilerw_traits((unsigned char)ch) & PROFILERW_SPECIAL)) {
            i++;
            continue;
        }
        i++;
        if (ch == '=') {
            if (!in_quotes && *equals == -1)
                *equals = (long)(i - 1);
        } else if (ch == '\n' || ch == '\r') {
            if (i == start + 1) {
                start++;
            } else if (!in_quotes) {
                i--;
                break;
            }
        } else if (ch == '\\') {
            if (i < len) {
                char c1 = d[i++];
                if (i < len) {
                    char c2 = d[i];
                    if ((c1 == '\n' && c2 == '\r') || (c1 == '\r' && c2 == '\n'))
                        i++;
                }
            }
        } else if (ch == '"') {
            in_quotes = !in_quotes;
        } else {  // ';'
            if (i == start + 1) {
                while (i < len && d[i] != '\n' && d[i] != '\r')
                    i++;
                while (i < len && (profilerw_traits((unsigned char)d[i]) & PROFILERW_SPACE))
                    i++;
                start = i;
            } else if (!in_quotes) {
                i--;
                break;
            }
        }
    }
    *pos = i;
    *line_s = start;
    *line_len = i - start;
    return *line_len > 0;
}

static bool profilerw_is_space(unsigned char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// [s, e) without white space at its ends.
static void profilerw_trim(const char *d, size_t *s, size_t *e)
{
    while (*s < *e && profilerw_is_space((unsigned char)d[*s]))
        (*s)++;
    while (*e > *s && profilerw_is_space((unsigned char)d[*e - 1]))
        (*e)--;
}

// ---- keys ----

static int profilerw_hex_digit(char16_t c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// A number of base 16 as QString::toUShort reads it: blanks at the ends, a
// "+", a "0x"; false when it is none.
static bool profilerw_parse_hex(const char16_t *s, size_t n, unsigned *out)
{
    size_t b = 0, e = n;
    while (b < e && (s[b] == ' ' || (s[b] >= '\t' && s[b] <= '\r')))
        b++;
    while (e > b && (s[e - 1] == ' ' || (s[e - 1] >= '\t' && s[e - 1] <= '\r')))
        e--;
    if (b < e && s[b] == '+')
        b++;
    if (e - b > 2 && s[b] == '0' && (s[b + 1] == 'x' || s[b + 1] == 'X'))
        b += 2;
    if (b == e)
        return false;
    unsigned v = 0;
    for (size_t i = b; i < e; i++) {
        int h = profilerw_hex_digit(s[i]);
        if (h < 0)
            return false;
        v = v * 16 + (unsigned)h;
        if (v > 0xFFFF)
            return false;
    }
    *out = v;
    return true;
}

// A key or section name of the file: "%XX" and "%UXXXX" decoded, "\" as "/".
static std::u16string profilerw_unescape_key(const char *d, size_t n)
{
    std::u16string key = profilerw_utf16(d, n);
    if (!key.empty() && key[0] == 0xFEFF)
        key.erase(0, 1);  // a byte-order mark at its start is dropped
    std::u16string out;
    size_t i = 0;
    const size_t size = key.size();
    while (i < size) {
        char16_t ch = key[i];
        if (ch == '\\') {
            out.push_back('/');
            i++;
            continue;
        }
        if (ch != '%' || i == size - 1) {
            out.push_back(ch);
            i++;
            continue;
        }
        size_t digits = 2;
        size_t first = i + 1;
        if (key[i + 1] == 'U') {
            first++;
            digits = 4;
        }
        unsigned v = 0;
        if (first + digits > size || !profilerw_parse_hex(key.data() + first, digits, &v)) {
            out.push_back('%');
            i++;
            continue;
        }
        out.push_back((char16_t)v);
        i = first + digits;
    }
    return out;
}

// ---- values ----

static void profilerw_chop_blanks(std::u16string *s, size_t limit)
{
    while (s->size() > limit && (s->back() == ' ' || s->back() == '\t'))
        s->pop_back();
}

// The value text of a key line as QSettings unescapes it; true when it is
// a list (a "," outside quotes).
static bool profilerw_unescape_value(const char *str, size_t n, std::u16string *result)
{
    static const char codes[][2] = {{'a', '\a'}, {'b', '\b'}, {'f', '\f'}, {'n', '\n'},  {'r', '\r'}, {'t', '\t'},
                                    {'v', '\v'}, {'"', '"'},  {'?', '?'},  {'\'', '\''}, {'\\', '\\'}};
    profilerw_decoder decoder;
    bool is_list = false;
    bool in_quotes = false;
    bool quoted = false;
    size_t i = 0;
    size_t chop_limit = 0;
    enum { SKIP_SPACES, NORMAL } state = SKIP_SPACES;
    result->clear();
    for (;;) {
        if (state == SKIP_SPACES) {
            while (i < n && (str[i] == ' ' || str[i] == '\t'))
                i++;
            state = NORMAL;
        }
        chop_limit = result->size();
        bool again = false;  // back to the top: chop_limit is taken anew
        while (i < n && !again) {
            char c = str[i];
            if (c == '\\') {
                i++;
                if (i >= n)
                    return is_list;
                char e = str[i++];
                bool coded = false;
                for (const auto &code : codes) {
                    if (e == code[0]) {
                        result->push_back((char16_t)(unsigned char)code[1]);
                        coded = true;
                        break;
                    }
                }
                if (coded) {
                    again = true;
                    break;
                }
                if (e == 'x') {
                    if (i >= n)
                        return is_list;
                    if (profilerw_hex_digit((unsigned char)str[i]) >= 0) {
                        uint32_t v = 0;
                        while (i < n && profilerw_hex_digit((unsigned char)str[i]) >= 0)
                            v = (v << 4) + (uint32_t)profilerw_hex_digit((unsigned char)str[i++]);
                        result->push_back((char16_t)v);
                        if (i >= n)
                            return is_list;
                        again = true;
                        break;
                    }
                } else if (e >= '0' && e <= '7') {
                    uint32_t v = (uint32_t)(e - '0');
                    while (i < n && str[i] >= '0' && str[i] <= '7')
                        v = (v << 3) + (uint32_t)(str[i++] - '0');
                    result->push_back((char16_t)v);
                    if (i >= n)
                        return is_list;
                    again = true;
                    break;
                } else if (e == '\n' || e == '\r') {
                    if (i < n) {
                        char e2 = str[i];
                        if ((e2 == '\n' || e2 == '\r') && e2 != e)
                            i++;
                    }
                }
                chop_limit = result->size();
            } else if (c == '"') {
                i++;
                quoted = true;
                in_quotes = !in_quotes;
                if (!in_quotes) {
                    state = SKIP_SPACES;
                    again = true;
                }
            } else if (c == ',' && !in_quotes) {
                if (!quoted)
                    profilerw_chop_blanks(result, chop_limit);
                is_list = true;
                result->clear();  // a list reads as no text: its items are not kept
                quoted = false;
                i++;
                state = SKIP_SPACES;
                again = true;
            } else {
                size_t j = i + 1;
                while (j < n && str[j] != '\\' && str[j] != '"' && str[j] != ',')
                    j++;
                decoder.feed(str + i, j - i, result);
                i = j;
            }
        }
        if (again)
            continue;
        if (!quoted)
            profilerw_chop_blanks(result, chop_limit);
        return is_list;
    }
}

static bool profilerw_starts(const std::u16string &s, const char *prefix)
{
    size_t n = strlen(prefix);
    if (s.size() < n)
        return false;
    for (size_t i = 0; i < n; i++) {
        if (s[i] != (char16_t)(unsigned char)prefix[i])
            return false;
    }
    return true;
}

// The arguments of "@Rect(...)" and the like from `idx` (the "("): split at
// blanks, a ")" ends an argument without starting another.
static size_t profilerw_count_args(const std::u16string &s, size_t idx)
{
    size_t count = 0;
    for (++idx; idx < s.size(); ++idx) {
        if (s[idx] == ')' || s[idx] == ' ')
            count++;
    }
    return count;
}

// The kind and text of a value that is no list ("@..." forms).
static int profilerw_value_kind(const std::u16string &s, std::string *text)
{
    if (!s.empty() && s[0] == '@') {
        if (s.back() == ')') {
            if (profilerw_starts(s, "@ByteArray(")) {
                // The text's Latin-1 bytes (other characters as "?").
                std::string bytes;
                for (size_t i = 11; i + 1 < s.size(); i++)
                    bytes.push_back(s[i] < 0x100 ? (char)s[i] : '?');
                *text = profilerw_utf8(profilerw_utf16(bytes.data(), bytes.size()));
                return PROFILERW_TEXT;
            }
            if (profilerw_starts(s, "@String(")) {
                *text = profilerw_utf8(s.substr(8, s.size() - 9));
                return PROFILERW_TEXT;
            }
            const bool other = profilerw_starts(s, "@Variant(") || profilerw_starts(s, "@DateTime(") ||
                               (profilerw_starts(s, "@Rect(") && profilerw_count_args(s, 5) == 4) ||
                               (profilerw_starts(s, "@Size(") && profilerw_count_args(s, 5) == 2) ||
                               (profilerw_starts(s, "@Point(") && profilerw_count_args(s, 6) == 2) ||
                               s == u"@Invalid()";
            if (other) {
                text->clear();
                return PROFILERW_OTHER;
            }
        }
        if (s.size() >= 2 && s[1] == '@') {
            *text = profilerw_utf8(s.substr(1));
            return PROFILERW_TEXT;
        }
    }
    *text = profilerw_utf8(s);
    return PROFILERW_TEXT;
}

// ---- the text ----

std::string profilerw_normalized(const std::string &name)
{
    std::string out;
    bool slash = true;  // drops leading and doubled "/"
    for (char c : name) {
        if (c == '/') {
            if (!slash)
                out.push_back('/');
            slash = true;
        } else {
            out.push_back(c);
            slash = false;
        }
    }
    if (!out.empty() && out.back() == '/')
        out.pop_back();
    return out;
}

// The key lines of the part [from, to) of text, all of section `section`.
static void profilerw_parse_section(const char *text, size_t from, size_t to, const std::string &section,
                                    std::vector<profilerw_entry> *entries)
{
    size_t pos = from, line_s = 0, line_len = 0;
    long equals = -1;
    while (profilerw_next_line(text, to, &pos, &line_s, &line_len, &equals)) {
        if (equals < 0)
            continue;  // no key line ("#" comments and others)
        size_t ks = line_s, ke = (size_t)equals;
        profilerw_trim(text, &ks, &ke);
        profilerw_entry entry;
        entry.section = section;
        entry.name = section + profilerw_utf8(profilerw_unescape_key(text + ks, ke - ks));
        std::u16string value;
        const size_t vs = (size_t)equals + 1;
        if (profilerw_unescape_value(text + vs, line_s + line_len - vs, &value)) {
            entry.kind = PROFILERW_LIST;
            entry.value.clear();
        } else {
            entry.kind = profilerw_value_kind(value, &entry.value);
        }
        entry.line_s = line_s;
        entry.value_s = vs;
        entry.line_e = line_s + line_len;
        entries->push_back(std::move(entry));
    }
}

// The section a header line names: "name/", or "" for the top.
static std::string profilerw_section_of(const char *line, size_t line_len)
{
    const void *close = memchr(line, ']', line_len);
    size_t s = 1, e = close ? (size_t)((const char *)close - line) : line_len;
    profilerw_trim(line, &s, &e);
    const std::string name(line + s, e - s);
    std::string lower = name;
    for (char &c : lower)
        c = (char)tolower((unsigned char)c);
    if (lower == "general")
        return std::string();
    std::string section;
    if (lower == "%general") {
        std::u16string latin;  // Latin-1, as QSettings takes it
        for (size_t k = 1; k < name.size(); k++)
            latin.push_back((unsigned char)name[k]);
        section = profilerw_utf8(latin);
    } else {
        section = profilerw_utf8(profilerw_unescape_key(name.data(), name.size()));
    }
    return section + '/';
}

size_t profilerw_parse(const char *text, size_t len, std::vector<profilerw_entry> *entries,
                       std::vector<profilerw_section> *sections)
{
    PROFILERW_ASSERT(text != NULL || len == 0);
    PROFILERW_ASSERT(entries != NULL);
    entries->clear();
    if (sections != nullptr)
        sections->clear();
    if (len == 0)
        return 0;
    // First the section headers (after a byte-order mark); then the lines
    // of each section's part, the top's from the text's first byte.
    size_t pos = 0;
    if (len >= 3 && (unsigned char)text[0] == 0xEF && (unsigned char)text[1] == 0xBB &&
        (unsigned char)text[2] == 0xBF)
        pos = 3;
    std::string section;  // of the part being looked at
    size_t part_s = 0;
    size_t line_s = 0, line_len = 0;
    long equals = -1;
    while (profilerw_next_line(text, len, &pos, &line_s, &line_len, &equals)) {
        if (text[line_s] != '[')
            continue;
        profilerw_parse_section(text, part_s, line_s, section, entries);
        if (sections != nullptr && !sections->empty())
            sections->back().part_e = line_s;
        section = profilerw_section_of(text + line_s, line_len);
        part_s = pos;
        if (sections != nullptr)
            sections->push_back(profilerw_section{section, pos, len});
    }
    profilerw_parse_section(text, part_s, len, section, entries);
    return entries->size();
}

long profilerw_find(const std::vector<profilerw_entry> &entries, const std::string &name)
{
    // The sections are read in the order of their names, each section's
    // lines in file order: the last of those wins.
    const std::string wanted = profilerw_normalized(name);
    long best = -1;
    for (size_t i = 0; i < entries.size(); i++) {
        if (entries[i].name != wanted)
            continue;
        if (best < 0 || entries[(size_t)best].section <= entries[i].section)
            best = (long)i;
    }
    return best;
}

// ---- files ----

// The whole file into text; false when it cannot be read or is too large.
static bool profilerw_load_file(const char *file, std::string *text)
{
    PROFILERW_ASSERT(file != NULL);
    PROFILERW_ASSERT(text != NULL);
    text->clear();
    FILE *fp = fopen(file, "rb");
    if (fp == NULL)
        return false;
    char chunk[8192];
    bool ok = true;
    for (;;) {
        size_t n = fread(chunk, 1, sizeof(chunk), fp);
        if (n > 0)
            text->append(chunk, n);
        if ((long)text->size() >= PROFILERW_MAX_FILE_SIZE) {
            ok = false;  // too large: read as if missing
            break;
        }
        if (n < sizeof(chunk)) {
            ok = !ferror(fp);
            break;
        }
    }
    fclose(fp);
    if (!ok)
        text->clear();
    return ok;
}

int profilerw_read_string(const char *section, const char *key, char *buf, int size, const char *file)
{
    PROFILERW_ASSERT(section != NULL && strlen(section));
    PROFILERW_ASSERT(key != NULL && strlen(key));
    PROFILERW_ASSERT(buf != NULL);
    PROFILERW_ASSERT(size > 0);
    PROFILERW_ASSERT(file != NULL && strlen(file));
    std::string text;
    if (!profilerw_load_file(file, &text))
        return 0;
    std::vector<profilerw_entry> entries;
    profilerw_parse(text.data(), text.size(), &entries);
    const long at = profilerw_find(entries, std::string(section) + "/" + key);
    if (at < 0)
        return 0;
    const std::string &value = entries[(size_t)at].value;
    int len = value.size() > (size_t)(size - 1) ? size - 1 : (int)value.size();
    memset(buf, 0, (size_t)size);
    memcpy(buf, value.data(), (size_t)len);
    buf[len] = '\0';
    return (int)strlen(buf);
}

// The value cut to 31 bytes in a 32-byte text; 0 when missing.
static int profilerw_read_value(const char *section, const char *key, char *value, const char *file)
{
    return profilerw_read_string(section, key, value, 32, file);
}

int profilerw_read_int(const char *section, const char *key, int def, const char *file)
{
    char value[32] = "";
    if (profilerw_read_value(section, key, value, file) <= 0 || value[0] == '\0')
        return def;
    long v = strtol(value, NULL, 10);
    if (v > INT_MAX)
        v = INT_MAX;
    if (v < INT_MIN)
        v = INT_MIN;
    return (int)v;
}
