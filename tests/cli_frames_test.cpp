// Frame lists on their own: the forms farm managers write, their errors,
// the compact text a list is written back as, and --chunk's parts.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "errors.h"
#include "frames.h"

using velto::cli::Chunk;
using velto::cli::frames_chunk;
using velto::cli::frames_text;
using velto::cli::parse_chunk;
using velto::cli::parse_frames;
using velto::cli::UsageError;

namespace {

using Frames = std::vector<long long>;

Frames range(long long first, long long last, long long step = 1)
{
    Frames f;
    for (long long i = first; i <= last; i += step) f.push_back(i);
    return f;
}

Frames joined(std::initializer_list<Frames> parts)
{
    Frames f;
    for (const Frames& p : parts) f.insert(f.end(), p.begin(), p.end());
    return f;
}

// The message of the UsageError that F throws, or "" when it throws none.
template <class F>
std::string usage_error(F f)
{
    try {
        f();
    } catch (const UsageError& e) {
        return e.what();
    }
    return "";
}

}  // namespace

TEST(FrameLists, FarmManagersForms)
{
    struct Case {
        const char* list;
        Frames frames;
    };
    const Case cases[] = {
        {"3, 5-10", joined({{3}, range(5, 10)})},  // Flamenco, Deadline
        {"1-20:2", range(1, 20, 2)},               // Open Job Description's step
        {"1-20x2", range(1, 20, 2)},               // oiiotool's
        {"1-10x3, 20-26:3,30", joined({range(1, 10, 3), range(20, 26, 3), {30}})},
        {" 4 ,\t6 ", {4, 6}},
        {"-5--1:2", {-5, -3, -1}},
        {"7-7:5", {7}},
        {"1-3, 2", {1, 2, 3, 2}},  // in the order given, a frame named twice is there twice
    };
    for (const Case& k : cases) EXPECT_EQ(parse_frames(k.list), k.frames) << k.list;
}

TEST(FrameLists, BadFormsNameThePartAtFaultAndTheValidForms)
{
    struct Case {
        const char* list;
        const char* says;
    };
    const Case cases[] = {
        {"1-10:0", "'1-10:0' needs a step of 1 or more after :"},
        {"1-10:", "'1-10:' needs a step of 1 or more after :"},
        {"1-10x-2", "'1-10x-2' needs a step of 1 or more after x"},
        {"1-5x2:3", "'1-5x2:3' is not a frame or a range"},
        {"1:2", "'1:2' is not a frame or a range"},
        {"1-10 :2", "'1-10 :2' is not a frame or a range"},
        {"1 2", "'1 2' is not a frame or a range"},
        {"3,, 5", "an empty item"},
        {"3, ", "a comma ends the list"},
        {" ", "an empty item"},
        {"", "no frames given"},
        {"9-3:2", "'9-3:2' ends before it starts"},
        {"1-1000000000:7", "'1-1000000000:7' is out of range"},
    };
    for (const Case& k : cases) {
        const std::string message = usage_error([&] { parse_frames(k.list); });
        EXPECT_NE(message.find(std::string("--frames '") + k.list + "': " + k.says), std::string::npos)
            << k.list << ": " << message;
        for (const char* form : {"1-10x2", "1-10:2", "'3, 5-10'"})
            EXPECT_NE(message.find(form), std::string::npos) << form << " in " << message;
    }
    EXPECT_EQ(usage_error([] { parse_frames("a", "LIST"); }).rfind("LIST 'a': ", 0), 0u);
}

TEST(FrameLists, WrittenBackCompactly)
{
    struct Case {
        Frames frames;
        const char* text;
    };
    const Case cases[] = {
        {range(1, 10), "1-10"},
        {range(1, 7, 2), "1-7x2"},
        {{1, 3}, "1,3"},  // two frames a step apart: a list reads better
        {{4, 5}, "4-5"},
        {{5}, "5"},
        {joined({{3}, range(5, 10)}), "3,5-10"},
        {joined({range(1, 5, 2), range(6, 8)}), "1-5x2,6-8"},
        {{5, 4, 3}, "5,4,3"},
        {{2, 2, 2}, "2,2,2"},
        {range(-5, -3), "-5--3"},
        {range(-2, 2), "-2-2"},
        {{}, ""},
    };
    for (const Case& k : cases) EXPECT_EQ(frames_text(k.frames), k.text) << k.text;
}

// Any list, written back, reads as the same frames in the same order.
TEST(FrameLists, WrittenBackReadsTheSame)
{
    std::mt19937 random(23);
    for (int round = 0; round < 2000; ++round) {
        Frames frames;
        const int items = 1 + static_cast<int>(random() % 6);
        for (int i = 0; i < items; ++i) {
            const long long first = static_cast<long long>(random() % 60) - 30;
            const long long length = static_cast<long long>(random() % 8);
            const long long step = 1 + static_cast<long long>(random() % 4);
            for (long long f = first; f <= first + length * step; f += step) frames.push_back(f);
            if (random() % 3 == 0) frames.push_back(first - static_cast<long long>(random() % 5));  // steps back
        }
        const std::string text = frames_text(frames);
        EXPECT_EQ(parse_frames(text), frames) << text;
    }
}

TEST(FrameLists, ChunksAreNearEqualContiguousAndTheWholeList)
{
    struct Case {
        Frames frames;
        std::size_t count;
    };
    const Case cases[] = {
        {range(1, 10), 4},
        {range(1, 1000), 7},
        {range(1, 1000), 1000},
        {range(1, 1000), 1},
        {range(1, 3), 5},
        {joined({range(1, 20, 2), {5}, range(-4, 0)}), 3},
        {{7}, 2},
    };
    for (const Case& k : cases) {
        const std::size_t more = k.frames.size() % k.count, base = k.frames.size() / k.count;
        Frames together;
        for (std::size_t i = 1; i <= k.count; ++i) {
            const Frames part = frames_chunk(k.frames, Chunk{i, k.count});
            // The first size % count parts hold the one frame more.
            EXPECT_EQ(part.size(), base + (i <= more ? 1 : 0))
                << i << "/" << k.count << " of " << frames_text(k.frames);
            together.insert(together.end(), part.begin(), part.end());
        }
        EXPECT_EQ(together, k.frames) << k.count << " parts of " << frames_text(k.frames);
    }
    // As --help spells it: 1-10 in 4 parts.
    const char* parts[] = {"1-3", "4-6", "7-8", "9-10"};
    for (std::size_t i = 1; i <= 4; ++i) EXPECT_EQ(frames_text(frames_chunk(range(1, 10), Chunk{i, 4})), parts[i - 1]);
    EXPECT_TRUE(frames_chunk(range(1, 3), Chunk{4, 5}).empty());
}

TEST(FrameLists, ChunkIndexAndCount)
{
    EXPECT_EQ(parse_chunk("3/4").index, 3u);
    EXPECT_EQ(parse_chunk("3/4").count, 4u);
    EXPECT_EQ(parse_chunk("1/1").count, 1u);
    EXPECT_EQ(parse_chunk("10000000/10000000").index, 10000000u);
    struct Case {
        const char* text;
        const char* says;
    };
    const Case bad[] = {
        {"0/4", "there is no part 0 of 4"},
        {"5/4", "there is no part 5 of 4"},
        {"3/0", "0 parts"},
        {"1/10000001", "10000001 parts"},
        {"a/4", "not two whole numbers I/N"},
        {"3/", "not two whole numbers I/N"},
        {"/4", "not two whole numbers I/N"},
        {"3", "not two whole numbers I/N"},
        {"-1/4", "not two whole numbers I/N"},
        {"3/4/5", "not two whole numbers I/N"},
        {" 3/4", "not two whole numbers I/N"},
        {"3/99999999999999999999", "not two whole numbers I/N"},
    };
    for (const Case& k : bad) {
        const std::string message = usage_error([&] { parse_chunk(k.text); });
        EXPECT_NE(message.find(std::string("--chunk '") + k.text + "': " + k.says), std::string::npos)
            << k.text << ": " << message;
        EXPECT_NE(message.find("1 <= I <= N"), std::string::npos) << message;
    }
}
