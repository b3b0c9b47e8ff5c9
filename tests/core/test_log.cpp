// Log writer: debug switch, message heads, date stamp, folder setting and
// whole entries from concurrent threads.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "core/log.h"
#include "core/webhandle.h"
#include "support/core_fixture.h"

namespace {

class LogTest : public ::testing::Test {
protected:
    // Resets the shared config and log state first, so a debug setting or folder from an earlier
    // test cannot carry over. Then it gives each test its own fresh folder.
    void SetUp() override
    {
        configmgr_reset_for_test();
        log_reset_for_test();
        // mkdtemp replaces the trailing XXXXXX in place, so tmpl must be a writable array, not a
        // string literal.
        char tmpl[] = "/tmp/korvane_log_XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(tmpl));
        dir_ = tmpl;
        ASSERT_EQ(0, log_set_folder(dir_.c_str()));
    }
    void TearDown() override
    {
        // The file goes before its folder because rmdir only removes an empty folder; tests that
        // leave other files there remove those themselves.
        unlink(path().c_str());
        rmdir(dir_.c_str());
        log_reset_for_test();
        configmgr_reset_for_test();
    }
    std::string path() const { return dir_ + "/serverlog.log"; }
    std::string contents() const { return corefixture::read_file(path()); }
    bool exists() const { return access(path().c_str(), F_OK) == 0; }
    // Writes straight into the shared config that the writer reads.
    void set_debug(int v) { configmgr_get_config()->debug = (int16_t)v; }

    std::string dir_;
};

TEST_F(LogTest, DebugOffCreatesNothing)
{
    set_debug(0);
    log_write("serverlog", "text", LOG_LEVEL_ERROR);
    // Both the direct call and the macro must stay silent: with debug at 0 not even an empty file
    // is created.
    KLOG_ERROR("volume :%d is biger than max\n", 150);
    EXPECT_FALSE(exists());
}

TEST_F(LogTest, ErrorEntryHasStampColonMessageAndEmptyLine)
{
    set_debug(1);
    // The macro records the line it is expanded on, which is the next one.
    int line = __LINE__ + 1;
    KLOG_ERROR("volume :%d is biger than max\n", 150);
    // The message's own newline plus the one the writer appends give the closing empty line.
    std::string want_msg = "XXXX[test_log.cpp:" + std::to_string(line) + "]volume :150 is biger than max\n\n";
    std::string text = contents();
    // A four-digit year, then a month and a day of one or two digits each, a dash, hh:mm:ss, and a
    // colon before the head.
    std::regex stamp("^[0-9]{4}[0-9]{1,2}[0-9]{1,2}-[0-9]{2}:[0-9]{2}:[0-9]{2}:");
    EXPECT_TRUE(std::regex_search(text, stamp)) << text;
    ASSERT_GE(text.size(), want_msg.size());
    EXPECT_EQ(want_msg, text.substr(text.size() - want_msg.size())) << text;
}

TEST_F(LogTest, HeadsByLevel)
{
    set_debug(1);
    struct {
        int level;
        const char *head;
        bool stamped;
    } cases[] = {
        {LOG_LEVEL_ERROR, "XXXX[", true},
        {LOG_LEVEL_INFO, "====[", true},
        {LOG_LEVEL_INFO2, "====[", true},
        {LOG_LEVEL_WARNING, "****[", true},
        {LOG_LEVEL_PLAIN, "[", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.head);
        // Removing the file first makes each case's contents hold exactly one entry.
        unlink(path().c_str());
        // The full path shows that only the file's base name reaches the head.
        log_message(c.level, "/some/dir/module.cpp", 42, "value:%d\n", 7);
        std::string text = contents();
        std::string entry = std::string(c.head) + "module.cpp:42]value:7\n\n";
        if (c.stamped) {
            std::regex stamp("^[0-9]{4}[0-9]{1,2}[0-9]{1,2}-[0-9]{2}:[0-9]{2}:[0-9]{2}:");
            std::smatch m;
            ASSERT_TRUE(std::regex_search(text, m, stamp)) << text;
            // Dropping the matched stamp leaves the head, name, line, message and empty line.
            EXPECT_EQ(entry, text.substr((size_t)m.length(0)));
        } else {
            // The plain level has no stamp, so the entry is the whole file.
            EXPECT_EQ(entry, text);
        }
    }
}

TEST_F(LogTest, DateStampHasNoLeadingZerosInMonthAndDay)
{
    char buf[64];
    log_datestamp(buf, sizeof(buf));
    // Month 3 must read "3", not "03". regex_match checks the whole buffer, so nothing may follow
    // the seconds.
    std::regex re("^[0-9]{4}[1-9][0-9]?[1-9][0-9]?-[0-9]{2}:[0-9]{2}:[0-9]{2}$");
    EXPECT_TRUE(std::regex_match(std::string(buf), re)) << buf;
}

TEST_F(LogTest, LongMessageIsCutNotOverrun)
{
    set_debug(1);
    std::string big(5000, 'a');
    KLOG_PLAIN("%s", big.c_str());
    std::string text = contents();
    // head + text cut to LOG_TEXT_SIZE - 1 bytes, plus the writer's newline
    EXPECT_EQ((size_t)LOG_TEXT_SIZE - 1 + 1, text.size());
}

TEST_F(LogTest, UnopenableFolderDropsTheMessageAndTheWriterCarriesOn)
{
    set_debug(1);
    // Setting a folder that does not exist still succeeds; the failure only shows when an entry is
    // written.
    ASSERT_EQ(0, log_set_folder("/nonexistent/korvane/logs"));
    KLOG_ERROR("dropped\n");
    EXPECT_NE(0, access("/nonexistent/korvane", F_OK)) << "no folder is made";
    ASSERT_EQ(0, log_set_folder(dir_.c_str()));
    KLOG_ERROR("kept\n");
    std::string text = contents();
    EXPECT_EQ(std::string::npos, text.find("dropped")) << text;
    EXPECT_NE(std::string::npos, text.find("kept")) << text;
}

TEST_F(LogTest, FileIsPrivateAndNeverWrittenThroughALink)
{
    set_debug(1);
    // Under umask 0 nothing is masked off, so the 0600 seen is the mode the writer itself asks
    // for.
    mode_t old = umask(0);
    KLOG_ERROR("first\n");
    struct stat st;
    ASSERT_EQ(0, stat(path().c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777) << "created under umask 0";

    // A file left readable by everybody is made private again.
    ASSERT_EQ(0, chmod(path().c_str(), 0666));
    KLOG_ERROR("second\n");
    ASSERT_EQ(0, stat(path().c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777);
    umask(old);

    // A link planted in the log's place is not followed.
    std::string target = dir_ + "/elsewhere";
    ASSERT_EQ(0, unlink(path().c_str()));
    { std::ofstream(target) << "precious\n"; }
    ASSERT_EQ(0, symlink(target.c_str(), path().c_str()));
    KLOG_ERROR("through the link\n");
    EXPECT_EQ("precious\n", corefixture::read_file(target));
    unlink(target.c_str());
    unlink(path().c_str());
    // Neither is anything that is not a regular file.
    ASSERT_EQ(0, mkfifo(path().c_str(), 0600));
    KLOG_ERROR("into a fifo\n");
    // Uses lstat, not stat, so the check looks at the path itself rather than at whatever it might
    // point to.
    ASSERT_EQ(0, lstat(path().c_str(), &st));
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    unlink(path().c_str());
}

TEST_F(LogTest, RotatesToOnePreviousFileAtTheLimit)
{
    set_debug(1);
    // Each entry here is 225 bytes: "[test_log.cpp:171]" (18), "0099:" (5), 200 fill bytes, the
    // newline and the writer's empty line. Eighteen entries make 4050 bytes and a nineteenth would
    // reach 4275, so the file is rotated there, leaving the previous file above 4096 - 300.
    log_set_limit(4096);
    std::string fill(200, 'r');
    for (int i = 0; i < 100; i++)
        KLOG_PLAIN("%04d:%s\n", i, fill.c_str());
    std::string previous = path() + ".1";
    struct stat st;
    ASSERT_EQ(0, stat(path().c_str(), &st));
    EXPECT_LE(st.st_size, 4096);
    ASSERT_EQ(0, stat(previous.c_str(), &st));
    EXPECT_LE(st.st_size, 4096);
    EXPECT_GT(st.st_size, 4096 - 300) << "a file is rotated only when the next entry does not fit";
    EXPECT_NE(0, access((path() + ".2").c_str(), F_OK)) << "one previous file only";
    EXPECT_NE(std::string::npos, contents().find("0099:")) << "the newest entry is in the current file";
    EXPECT_NE(std::string::npos, corefixture::read_file(previous).find(":" + fill));
    // TearDown only removes the current file, and its rmdir needs the folder empty.
    unlink(previous.c_str());
}

TEST_F(LogTest, ConcurrentThreadsWriteWholeEntries)
{
    set_debug(1);
    const int kThreads = 4, kEach = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++) {
        threads.emplace_back([t] {
            // Each thread fills with its own letter, 'a' to 'd', so a line made from two threads'
            // writes shows up.
            std::string fill(300, (char)('a' + t));
            for (int i = 0; i < kEach; i++)
                KLOG_PLAIN("T%d:%s:%d\n", t, fill.c_str(), i);
        });
    }
    for (auto &th : threads)
        th.join();
    std::istringstream in(contents());
    std::string line;
    int entries = 0;
    std::regex whole("^\\[test_log\\.cpp:[0-9]+\\]T([0-3]):([a-d]{300}):([0-9]+)$");
    while (std::getline(in, line)) {
        // Skips the empty line the writer adds after each entry.
        if (line.empty())
            continue;
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, whole)) << "broken entry: " << line.substr(0, 80);
        // The fill must be the letter of the thread number in the same line, so an entry spliced
        // into another one fails.
        EXPECT_EQ(std::string(300, (char)('a' + std::stoi(m[1]))), m[2].str());
        entries++;
    }
    // 4 threads times 200 entries must give 800 whole lines, with none lost.
    EXPECT_EQ(kThreads * kEach, entries);
}

}  // namespace
