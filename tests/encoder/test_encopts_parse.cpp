// The option parser of the encoder's option helpers on values a command line
// can carry: numbers that are not numbers, repeated options, and the exit
// paths, which end the program with 1 and, with an exit handler installed
// (tests and fuzz targets), return an error instead.
#include "encoder/encopts.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

int g_exit_status;   // last status handed to the exit handler, -1 none

void record_exit(int status)
{
    g_exit_status = status;
}

class EncOptsParse : public ::testing::Test {
protected:
    void SetUp() override
    {
        encopts_reset();
        g_exit_status = -1;
    }
    void TearDown() override
    {
        encopts_set_exit_handler(nullptr);
        encopts_reset();
    }
};

// Runs parse_options over the words, with "prog" as argv[0].
int parse(std::vector<const char *> words, const OptionDef *table)
{
    words.insert(words.begin(), "prog");
    words.push_back(nullptr);
    return parse_options((int)words.size() - 1, const_cast<char **>(words.data()), table, nullptr);
}

TEST_F(EncOptsParse, NotANumberIsRefusedForEveryNumberKind)
{
    for (int type : {OPT_INT, OPT_INT64, OPT_FLOAT})
        for (const char *text : {"nan", "NAN", "-nan", "nan(1)"})
            EXPECT_EXIT(parse_number_or_die("x", text, type, -10, 10), ::testing::ExitedWithCode(1),
                        "Expected number for x but found")
                << text << " type " << type;
    // Still numbers: infinity where the range allows it.
    EXPECT_TRUE(std::isinf(parse_number_or_die("x", "inf", OPT_FLOAT, -INFINITY, INFINITY)));

    static int n = 7;
    static int64_t n64 = 7;
    static float f = 7;
    OptionDef table[4] = {};
    table[0] = {"n", HAS_ARG | OPT_INT, {}, "", ""};
    table[0].u.int_arg = &n;
    table[1] = {"l", HAS_ARG | OPT_INT64, {}, "", ""};
    table[1].u.int64_arg = &n64;
    table[2] = {"f", HAS_ARG | OPT_FLOAT, {}, "", ""};
    table[2].u.float_arg = &f;
    encopts_set_exit_handler(record_exit);
    for (const char *opt : {"-n", "-l", "-f"}) {
        g_exit_status = -1;
        EXPECT_EQ(parse({opt, "nan"}, table), -1) << opt;
        EXPECT_EQ(g_exit_status, 1) << opt;
    }
    EXPECT_EQ(n, 7);
    EXPECT_EQ(n64, 7);
    EXPECT_EQ(f, 7);
}

// Given twice, a string option keeps the second value and frees the first
// (the leak shows under LeakSanitizer at the end of this program).
TEST_F(EncOptsParse, RepeatedStringOptionKeepsTheLastValueOnly)
{
    static char *name = nullptr;
    OptionDef table[2] = {};
    table[0] = {"name", HAS_ARG | OPT_STRING, {}, "", ""};
    table[0].u.str_arg = &name;
    EXPECT_EQ(parse({"-name", "first", "-name", "second", "-name", "third"}, table), 0);
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(name, "third");
    av_freep(&name);
}

// Every path that ends the program: exit status 1 without a handler, an error
// return with one, and the program's state untouched by the refused value.
TEST_F(EncOptsParse, ExitPathsEndTheProgramOrReturnThroughTheHandler)
{
    EXPECT_EXIT(parse_time_or_die("t", "never", 1), ::testing::ExitedWithCode(1), "Invalid duration");
    EXPECT_EXIT(parse_number_or_die("x", "1e99", OPT_INT64, INT64_MIN, INT64_MAX),
                ::testing::ExitedWithCode(1), "not within");

    static int n = 3;
    OptionDef table[3] = {};
    table[0] = {"n", HAS_ARG | OPT_INT, {}, "", ""};
    table[0].u.int_arg = &n;
    table[1] = {"loglevel", HAS_ARG | OPT_FUNC2, {}, "", ""};
    table[1].u.func2_arg = opt_loglevel;
    EXPECT_EXIT(parse({"-n", "2147483648"}, table), ::testing::ExitedWithCode(1), "not within");

    encopts_set_exit_handler(record_exit);
    const struct {
        std::vector<const char *> words;
    } cases[] = {
        {{"-n", "2147483648"}}, {{"-n", "1.5"}}, {{"-n", "12x"}}, {{"-loglevel", "loud"}},
    };
    int level = av_log_get_level();
    for (const auto &c : cases) {
        g_exit_status = -1;
        EXPECT_EQ(parse(c.words, table), -1) << c.words[1];
        EXPECT_EQ(g_exit_status, 1) << c.words[1];
    }
    EXPECT_EQ(n, 3);
    EXPECT_EQ(av_log_get_level(), level);
    g_exit_status = -1;
    EXPECT_EQ(parse_time_or_die("t", "never", 1), 0);
    EXPECT_EQ(g_exit_status, 1);

    // An invalid value for a known named option.
    AVCodecContext *audio = avcodec_alloc_context3(nullptr);
    encopts_set_codec_opts(AVMEDIA_TYPE_AUDIO, audio);
    g_exit_status = -1;
    EXPECT_EQ(opt_default("ar", "fast"), -1);
    EXPECT_EQ(g_exit_status, 1);
    EXPECT_EQ(encopts_collected_count(), 0);
    encopts_set_codec_opts(AVMEDIA_TYPE_AUDIO, nullptr);
    avcodec_free_context(&audio);
}

}  // namespace
