// Settings file reader: QSettings' rules for sections and keys, cuts,
// integer conversion, file limits. (The reader is compared with QSettings
// itself, form by form, in tests/console/test_settingsfile.cpp.)
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

#include "core/profilerw.h"

namespace {

// Writes the given text to a fresh file made by mkstemp under /tmp and unlinks it in the
// destructor, so each table row reads its own file and leaves nothing behind when the loop moves
// on.
class TempFile {
public:
    explicit TempFile(const std::string &text)
    {
        // mkstemp replaces the trailing XXXXXX in place, so the template must be a writable array
        // and not a string literal.
        char tmpl[] = "/tmp/korvane_profilerw_XXXXXX";
        int fd = mkstemp(tmpl);
        path_ = tmpl;
        if (fd >= 0) {
            ssize_t w = write(fd, text.data(), text.size());
            (void)w;
            close(fd);
        }
    }
    ~TempFile() { unlink(path_.c_str()); }
    const char *path() const { return path_.c_str(); }

private:
    std::string path_;
};

// One row per reading rule: the file text, the section and key looked up, the capacity passed to
// the reader, the expected return value and the expected buffer contents.
struct StringCase {
    const char *what;
    const char *text;
    const char *section;
    const char *key;
    // Capacity handed to the reader, kept below the 64-byte test buffer so the bytes past it are
    // never part of the check.
    int size;
    // A return of 0 means either an empty value or nothing found; want tells the two apart (an
    // empty string versus nullptr).
    int want_len;
    const char *want;   // nullptr: buffer untouched
};

// Worked example, "cut to size - 1": the value is 40 characters and size is 32, so the reader
// keeps 31 characters plus the terminator and returns 31.
const StringCase kStringCases[] = {
    {"plain key", "[config]\nipaddr=10.0.0.5\n", "config", "ipaddr", 32, 8, "10.0.0.5"},
    {"no final newline", "[config]\nipaddr=10.0.0.5", "config", "ipaddr", 32, 8, "10.0.0.5"},
    {"CR line ends", "[config]\r\nipaddr=10.0.0.5\r\n", "config", "ipaddr", 32, 8, "10.0.0.5"},
    {"CR only line ends", "[config]\rvolume=3\ripaddr=1.2.3.4\r", "config", "ipaddr", 32, 7, "1.2.3.4"},
    {"empty value clears", "[config]\nipaddr=\n", "config", "ipaddr", 32, 0, ""},
    {"missing key leaves buffer", "[config]\nport=1\n", "config", "ipaddr", 32, 0, nullptr},
    {"missing section", "[other]\nipaddr=1.1.1.1\n", "config", "ipaddr", 32, 0, nullptr},
    {"space before = does not match", "[config]\nport =8889\nport=8890\n", "config", "port", 32, 4, "8890"},
    {"shorter name is another key", "[config]\npo=1\nport=8889\n", "config", "port", 32, 4, "8889"},
    {"single letter is another key", "[config]\np=5\n", "config", "port", 32, 0, nullptr},
    {"longer name does not match", "[config]\nportx=1\nport=2\n", "config", "port", 32, 1, "2"},
    {"longer header is another section", "[configuration]\nipaddr=9.9.9.9\n", "config", "ipaddr", 32, 0, nullptr},
    {"shorter header does not match", "[conf]\nipaddr=9.9.9.9\n", "config", "ipaddr", 32, 0, nullptr},
    {"comment line skipped", "[config]\n;ipaddr=x\nipaddr=y\n", "config", "ipaddr", 32, 1, "y"},
    {"comment after the value", "[config]\nipaddr=x ;note\n", "config", "ipaddr", 32, 1, "x"},
    {"line starting with = skipped", "[config]\n=ipaddr\nipaddr=z\n", "config", "ipaddr", 32, 1, "z"},
    {"line without = skipped", "[config]\nipaddr\nipaddr=w\n", "config", "ipaddr", 32, 1, "w"},
    {"blanks around the value dropped", "[config]\nipaddr= 1.2.3.4 \n", "config", "ipaddr", 32, 7, "1.2.3.4"},
    {"quoted value keeps its blanks", "[config]\nipaddr=\" 1.2.3.4 \"\n", "config", "ipaddr", 32, 9, " 1.2.3.4 "},
    {"cut to size - 1", "[config]\nipaddr=0123456789012345678901234567890123456789\n", "config", "ipaddr", 32, 31,
     "0123456789012345678901234567890"},
    {"last definition wins", "[config]\nport=1\n[config]\nport=2\n", "config", "port", 32, 1, "2"},
    {"key only in second section", "[config]\nvolume=1\n[config]\nport=2\n", "config", "port", 32, 1, "2"},
    {"other section between", "[config]\nvolume=1\n[x]\nport=3\n[config]\nport=4\n", "config", "port", 32, 1, "4"},
    {"no key on the header line", "[config] ipaddr=5.5.5.5\n", "config", "ipaddr", 32, 0, nullptr},
    {"header without ] ends at its line", "[con\nfig]\nipaddr=6.6.6.6\n", "con", "ipaddr", 32, 7, "6.6.6.6"},
    {"no closing bracket", "[config\nipaddr=1.1.1.1\n", "config", "ipaddr", 32, 7, "1.1.1.1"},
    {"[ inside a line is no header", "x[config]\nipaddr=1.1.1.1\n", "config", "ipaddr", 32, 0, nullptr},
    {"key before any section", "ipaddr=1.1.1.1\n[config]\n", "config", "ipaddr", 32, 0, nullptr},
    {"case matters", "[Config]\nipaddr=1.1.1.1\n", "config", "ipaddr", 32, 0, nullptr},
    {"empty file", "", "config", "ipaddr", 32, 0, nullptr},
    {"blank lines in body", "[config]\n\n\n\nipaddr=7.7.7.7\n", "config", "ipaddr", 32, 7, "7.7.7.7"},
};

TEST(ProfilerwReadString, MatchingRules)
{
    for (const StringCase &c : kStringCases) {
        SCOPED_TRACE(c.what);
        TempFile f(c.text);
        char buf[64];
        // The '#' fill shows whether the reader wrote anything; the last byte is set to NUL so buf
        // is a valid string even when it is left untouched.
        memset(buf, '#', sizeof(buf));
        buf[sizeof(buf) - 1] = '\0';
        int len = profilerw_read_string(c.section, c.key, buf, c.size, f.path());
        EXPECT_EQ(c.want_len, len);
        if (c.want == nullptr) {
            // Only the first byte is checked: a lookup that finds nothing must not even write an
            // empty string.
            EXPECT_EQ('#', buf[0]) << "buffer must stay untouched";
        } else {
            EXPECT_STREQ(c.want, buf);
            // The reader must zero everything from the end of the value up to size - 1; for "plain
            // key" that is indices 8 to 31.
            for (int i = (int)strlen(c.want); i < c.size; i++)
                EXPECT_EQ('\0', buf[i]) << "the rest of the buffer is cleared, index " << i;
        }
    }
}

struct IntCase {
    const char *what;
    const char *text;
    int def;
    int want;
};

// Only an empty or missing value yields the default; a value with no digits converts to 0. In the
// last row the value is 29 zeros followed by 1234, so the 31 characters kept end in "12" and
// convert to 12.
const IntCase kIntCases[] = {
    {"number", "[config]\nport=8889\n", 8888, 8889},
    {"leading number", "[config]\nport=12ab\n", 8888, 12},
    {"no number", "[config]\nport=abc\n", 8888, 0},
    {"empty value gives default", "[config]\nport=\n", 8888, 8888},
    {"missing key gives default", "[config]\nvolume=1\n", 8888, 8888},
    {"negative", "[config]\nport=-300\n", 5, -300},
    {"leading blank", "[config]\nport= 42\n", 5, 42},
    {"cut to 31 characters", "[config]\nport=000000000000000000000000000001234\n", 5, 12},
};

TEST(ProfilerwReadInt, Conversion)
{
    for (const IntCase &c : kIntCases) {
        SCOPED_TRACE(c.what);
        TempFile f(c.text);
        EXPECT_EQ(c.want, profilerw_read_int("config", "port", c.def, f.path()));
    }
}

// A file that cannot be opened behaves like a missing key: the string read returns 0 and leaves
// the buffer as it was, and the integer read returns the default.
TEST(ProfilerwFile, MissingFileKeepsDefaults)
{
    char buf[16] = "keep";
    EXPECT_EQ(0, profilerw_read_string("config", "ipaddr", buf, sizeof(buf), "/nonexistent/korvane/config.ini"));
    EXPECT_STREQ("keep", buf);
    EXPECT_EQ(77, profilerw_read_int("config", "port", 77, "/nonexistent/korvane/config.ini"));
}

TEST(ProfilerwFile, SizeLimit)
{
    // The 16-byte head holds the only key, and the padding is newlines, i.e. blank lines, so the
    // two files differ only in size.
    std::string head = "[config]\nport=9\n";
    // At most PROFILERW_MAX_FILE_SIZE - 1 bytes are read; one byte more
    // reads as missing.
    std::string fits = head + std::string(PROFILERW_MAX_FILE_SIZE - 1 - head.size(), '\n');
    std::string too_big = head + std::string(PROFILERW_MAX_FILE_SIZE - head.size(), '\n');
    // Guards the padding arithmetic, so that the two reads really test sizes of
    // PROFILERW_MAX_FILE_SIZE - 1 and PROFILERW_MAX_FILE_SIZE.
    ASSERT_EQ((size_t)PROFILERW_MAX_FILE_SIZE - 1, fits.size());
    ASSERT_EQ((size_t)PROFILERW_MAX_FILE_SIZE, too_big.size());
    TempFile a(fits), b(too_big);
    EXPECT_EQ(9, profilerw_read_int("config", "port", 1, a.path()));
    // The oversized file is treated as missing, so the default 1 comes back and not the 9 written
    // in it.
    EXPECT_EQ(1, profilerw_read_int("config", "port", 1, b.path()));
}

TEST(ProfilerwDeathTest, EmptyKeyStopsWithAssertion)
{
    TempFile f("[config]\nport=1\n");
    char buf[8];
    // EXPECT_DEATH runs the call in a child process, and the child's error output must match
    // "profilerw.*key".
    EXPECT_DEATH(profilerw_read_string("config", "", buf, sizeof(buf), f.path()), "profilerw.*key");
}

}  // namespace
