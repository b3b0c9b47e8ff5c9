// Settings file reader: see profilerw.h.
#include "core/profilerw.h"

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// A failed precondition stops the program with its text, "profilerw" and the line.
#define PROFILERW_ASSERT(cond)                                                            \
    do {                                                                                  \
        if (!(cond)) {                                                                    \
            fprintf(stderr, "%s:%d: assertion failed: %s\n", "profilerw", __LINE__, #cond); \
            abort();                                                                      \
        }                                                                                 \
    } while (0)

// Positions found by profilerw_find_key (offsets into the loaded text).
struct profilerw_match {
    int sec_s;     // first character of the section name
    int body_s;    // first character of the section body
    int key_s;     // first character of the key line
    int value_s;   // first character of the value
    int value_e;   // line end after the value
};

static int profilerw_load_file(const char *file, char *buf, int *size)
{
    PROFILERW_ASSERT(file != NULL);
    PROFILERW_ASSERT(buf != NULL);
    *size = 0;
    buf[0] = '\0';
    FILE *fp = fopen(file, "r");
    if (fp == NULL)
        return 0;
    size_t n = fread(buf, 1, MAX_FILE_SIZE, fp);
    fclose(fp);
    if (n >= MAX_FILE_SIZE)
        return 0;  // too large: read as if missing
    buf[n] = '\0';
    *size = (int)n;
    return 1;
}

static int profilerw_is_newline(char c)
{
    return c == '\r' || c == '\n';
}

// Next '[' at the start of the text or right after a line end, from pos.
static int profilerw_next_header(const char *buf, int pos)
{
    for (int i = pos; buf[i] != '\0'; i++) {
        if (buf[i] == '[' && (i == 0 || profilerw_is_newline(buf[i - 1])))
            return i;
    }
    return -1;
}

static int profilerw_find_key(const char *section, const char *key, const char *buf, profilerw_match *m)
{
    PROFILERW_ASSERT((section != NULL && strlen(section)));
    PROFILERW_ASSERT((key != NULL && strlen(key)));
    PROFILERW_ASSERT(buf != NULL);
    size_t seclen = strlen(section);
    size_t keylen = strlen(key);

    int hdr = profilerw_next_header(buf, 0);
    while (hdr >= 0) {
        const char *close = strchr(buf + hdr + 1, ']');
        if (close == NULL)
            return 0;
        int name_s = hdr + 1;
        int name_e = (int)(close - buf);
        if ((size_t)(name_e - name_s) < seclen || strncmp(buf + name_s, section, seclen) != 0) {
            hdr = profilerw_next_header(buf, name_e);
            continue;
        }
        int p = name_e + 1;
        while (buf[p] != '\0' && isspace((unsigned char)buf[p]))
            p++;
        m->sec_s = name_s;
        m->body_s = p;
        int next_hdr = -1;
        while (buf[p] != '\0') {
            if (buf[p] == '[') {
                next_hdr = p;
                break;
            }
            int q = p;
            while (buf[q] != '\0' && !profilerw_is_newline(buf[q]))
                q++;
            if (q > p && buf[p] != ';' && buf[p] != '=') {
                const char *eq = (const char *)memchr(buf + p, '=', (size_t)(q - p));
                if (eq != NULL) {
                    size_t namelen = (size_t)(eq - (buf + p));
                    if (namelen <= keylen && strncmp(buf + p, key, namelen) == 0) {
                        m->key_s = p;
                        m->value_s = (int)(eq - buf) + 1;
                        m->value_e = q;
                        return 1;
                    }
                }
            }
            p = q;
            while (profilerw_is_newline(buf[p]))
                p++;
        }
        if (next_hdr < 0)
            return 0;
        hdr = next_hdr;
    }
    return 0;
}

int profilerw_read_string(const char *section, const char *key, char *buf, int size, const char *file)
{
    PROFILERW_ASSERT(section != NULL && strlen(section));
    PROFILERW_ASSERT(key != NULL && strlen(key));
    PROFILERW_ASSERT(buf != NULL);
    PROFILERW_ASSERT(size > 0);
    PROFILERW_ASSERT(file != NULL && strlen(key));
    char text[MAX_FILE_SIZE];
    int textsize = 0;
    if (!profilerw_load_file(file, text, &textsize))
        return 0;
    profilerw_match m;
    if (!profilerw_find_key(section, key, text, &m))
        return 0;
    int len = m.value_e - m.value_s;
    if (len > size - 1)
        len = size - 1;
    memset(buf, 0, (size_t)size);
    memcpy(buf, text + m.value_s, (size_t)len);
    buf[len] = '\0';
    return len;
}

// The value cut to 31 characters in a 32-byte text; 0 when missing.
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
