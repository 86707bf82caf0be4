#include <algorithm>
#include <functional>
#include <ostream>
#include <string_view>
#include <vector>

#include <gmock/gmock.h>

#include "cdn/flv/flv_script_data.h"
#include "cdn/flv/flv_stream_handler.h"
#include "cdn/flv/flv_tag_reader.h"
#include "foundation/aac.h"
#include "support/flv_builder.h"

namespace VXMediaTrans {
namespace {

using namespace std::string_literals;
using testing::ElementsAre;

enum class Giving { kCopied, kBorrowed };

struct ReadTags {
    std::vector<std::string> m_tags;
    std::vector<bool> m_inPlace;  ///< Read where it lies in the block given, not from a copy.

    bool operator==(const ReadTags&) const = default;

    /// The size of each tag, and a star for each read in place.
    friend void PrintTo(const ReadTags& read, std::ostream* out) {
        for (std::size_t i = 0; i < read.m_tags.size(); ++i) {
            *out << read.m_tags[i].size()
                 << (i < read.m_inPlace.size() && read.m_inPlace[i] ? "* " : " ");
        }
    }
};

bool liesIn(std::string_view part, std::string_view whole) {
    return std::greater_equal<>{}(part.data(), whole.data()) &&
           std::less_equal<>{}(part.data() + part.size(), whole.data() + whole.size());
}

/// Gives each block from a buffer that is spoilt and freed once the block's tags are read, so a
/// tag read from a block that has gone comes out wrong, or fails under AddressSanitizer. The tags
/// of a block are all read before any is looked at, as a caller may hold them until the next block.
ReadTags readTags(const std::vector<std::string_view>& blocks, Giving giving) {
    FlvTagReader reader;
    ReadTags read;
    const auto readAll = [&](std::string_view buffer) {
        std::vector<FlvTag> tags;
        while (const auto tag = reader.nextTag()) {
            tags.push_back(*tag);
        }
        for (const FlvTag& tag : tags) {
            read.m_tags.push_back(flv::tag(tag.m_type, tag.m_stamp, tag.m_data));
            EXPECT_EQ(tag.m_whole, read.m_tags.back());
            read.m_inPlace.push_back(liesIn(tag.m_whole, buffer));
        }
    };
    for (const std::string_view block : blocks) {
        std::string buffer(block);
        if (giving == Giving::kBorrowed) {
            const FlvTagReader::BorrowedBlock borrowed = reader.borrow(buffer);
            readAll(buffer);
        } else {
            reader.append(buffer);
            readAll(buffer);
        }
        std::ranges::fill(buffer, 'x');
    }
    return read;
}

/// What a reader that borrows the blocks must give: the tags, each read in place unless it
/// straddles two blocks.
ReadTags readInPlace(const std::vector<std::string>& tags, std::size_t headerSize,
                     const std::vector<std::string_view>& blocks) {
    ReadTags read{tags, {}};
    std::size_t start = headerSize;
    for (const std::string& tag : tags) {
        const std::size_t end = start + tag.size();
        std::size_t blockStart = 0;
        for (const std::string_view block : blocks) {
            const std::size_t blockEnd = blockStart + block.size();
            if (blockStart < end && start < blockEnd) {
                read.m_inPlace.push_back(blockStart <= start && end <= blockEnd);
                break;
            }
            blockStart = blockEnd;
        }
        start = end;
    }
    return read;
}

std::vector<std::string_view> cutInto(std::string_view stream, std::size_t pieceSize) {
    std::vector<std::string_view> pieces;
    for (std::size_t at = 0; at < stream.size(); at += pieceSize) {
        pieces.push_back(stream.substr(at, pieceSize));
    }
    return pieces;
}

std::vector<std::string_view> cutAt(std::string_view stream, const std::vector<std::size_t>& cuts) {
    std::vector<std::string_view> pieces;
    std::size_t at = 0;
    for (const std::size_t cut : cuts) {
        pieces.push_back(stream.substr(at, cut - at));
        at = cut;
    }
    pieces.push_back(stream.substr(at));
    return pieces;
}

std::string streamOf(const std::string& header, const std::vector<std::string>& tags) {
    std::string stream = header;
    for (const std::string& tag : tags) {
        stream += tag;
    }
    return stream;
}

TEST(FlvTagReader, GivesTheSameTagsWhereverTheStreamIsCut) {
    const std::vector<std::string> tags = {flv::videoConfig("sps"), flv::tag(99, 1, ""),
                                           flv::videoFrame(0x12345678, true, "picture"),
                                           flv::audioFrame(40, "sound")};
    const std::string longHeader = "FLV\x01\x05\0\0\0\x0c"s + "xyz" + "\0\0\0\0"s;
    for (const std::string& header : {flv::fileHeader(), longHeader}) {
        const std::string stream = streamOf(header, tags);
        for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
            const std::vector<std::string_view> blocks = cutAt(stream, {cut});
            EXPECT_EQ(readTags(blocks, Giving::kCopied).m_tags, tags) << cut;
            EXPECT_EQ(readTags(blocks, Giving::kBorrowed), readInPlace(tags, header.size(), blocks))
                << cut;
        }
    }
}

TEST(FlvTagReader, CompletesATagThatStraddlesTwoBlocksAndReadsTheRestInPlace) {
    // The file header at 0-12, then tags at 13-35, 36-255, 256-277, 278-304 and 305-325.
    const std::vector<std::string> tags = {
        flv::videoConfig("sps"), flv::videoFrame(1, true, std::string(200, 'p')),
        flv::audioFrame(2, "sound"), flv::videoFrame(3, false, "picture"),
        flv::audioFrame(4, "more")};
    const std::string stream = streamOf(flv::fileHeader(), tags);
    const struct {
        const char* where;
        std::vector<std::size_t> cuts;
    } cases[] = {
        {"in the signature, then in the first previous-tag-size", {2, 11}},
        {"in the file header's data offset", {6}},
        {"in a tag's data size, with too few bytes after it to tell the size", {14, 15}},
        {"in a tag's stamp, then in the next tag's stream id", {17, 45}},
        {"twice in one body", {100, 150}},
        {"in a body, then in the next tag's header", {120, 260}},
        {"in two previous-tag-sizes", {254, 277}},
        {"on the edges of tags", {36, 256}},
    };
    for (const auto& [where, cuts] : cases) {
        const std::vector<std::string_view> blocks = cutAt(stream, cuts);
        EXPECT_EQ(readTags(blocks, Giving::kBorrowed),
                  readInPlace(tags, flv::fileHeader().size(), blocks))
            << where;
    }
}

TEST(FlvTagReader, ALargeTagComesWholeInPiecesOfAnySize) {
    std::string picture(300'000, '\0');
    for (std::size_t i = 0; i < picture.size(); ++i) {
        picture[i] = static_cast<char>(i * 7 + i / 251);
    }
    const std::vector<std::string> tags = {
        flv::videoFrame(40, true, picture), flv::audioFrame(41, "sound"),
        flv::videoFrame(73, false, picture.substr(0, 20'000)), flv::audioFrame(74, "more")};
    const std::string stream = streamOf(flv::fileHeader(), tags);
    for (const std::size_t pieceSize : {1UL, 7UL, 4096UL, 65'536UL, stream.size()}) {
        const std::vector<std::string_view> blocks = cutInto(stream, pieceSize);
        EXPECT_EQ(readTags(blocks, Giving::kCopied).m_tags, tags) << pieceSize;
        EXPECT_EQ(readTags(blocks, Giving::kBorrowed),
                  readInPlace(tags, flv::fileHeader().size(), blocks))
            << pieceSize;
    }
}

TEST(FlvTagReader, SkipsToTheSignatureWhenToldTo) {
    FlvTagReader reader;
    reader.setNeedAlign(true);
    reader.append("noise");
    EXPECT_FALSE(reader.alignStream());
    reader.append("more" + flv::fileHeader() + flv::audioFrame(7, "a"));
    EXPECT_TRUE(reader.alignStream());
    EXPECT_EQ(reader.nextTag().value().m_stamp, 7U);
}

TEST(FlvScriptData, KeepsThePropertiesBeforeOneThatCannotBeRead) {
    const std::string start = "\x08\0\0\0\x03"s + "\0\x01n\0"s + "12345678" + "\0\x09"s +
                              "codecname" + "\x02\0\x04"s + "avc1";
    const std::string later = "\0\x01z\x01\x01"s;
    const struct {
        std::string rest;
        std::size_t count;
    } cases[] = {
        {later + "\0\0\x09"s + "\0\x01y\x01\x01"s, 3},
        {"\0\x01o\x03"s + later, 2},                  // a nested object
        {"\0\x01l\x0c\xff\xff\xff\xfc"s + later, 2},  // a length that wraps in 32 bits
        {"\0\x01s\x02\0\x09short"s, 2},
    };
    for (const auto& [rest, count] : cases) {
        const std::string bytes = start + rest;
        const ScriptProperties properties = parseScriptObjectData(bytes, 0);
        EXPECT_EQ(properties.size(), count);
        EXPECT_EQ(findScriptString(properties, "codecname"), "avc1");
        EXPECT_EQ(findScriptString(properties, "n"), std::nullopt);
    }
}

/// A stamp of 0 follows the last by 1 ms and one behind it by 10 ms, as before; after a step back
/// the source's stamps keep their spacing from there, so that a looped file plays at its pace.
TEST(FlvTrackStamps, GoOnFromWhereTheyWereWhenTheSourceStepsBack) {
    using Fix = FlvTrackStamps::Fix;
    const struct {
        const char* m_name;
        std::vector<u32> m_source;
        std::vector<u32> m_handedOn;
        std::size_t m_behind;  ///< Stamps counted as behind the last.
    } cases[] = {
        {"a zero", {1000, 0}, {1000, 1001}, 0},
        {"one behind", {1000, 900}, {1000, 1010}, 1},
        {"one behind after others", {960, 1000, 900}, {960, 1000, 1010}, 1},
        {"an equal one", {1000, 1000, 1040}, {1000, 1000, 1040}, 0},
        {"a loop", {4920, 4960, 0, 40, 80, 120}, {4920, 4960, 4961, 4971, 5011, 5051}, 1},
        {"two steps", {1000, 1040, 500, 540, 100, 140}, {1000, 1040, 1050, 1090, 1100, 1140}, 2},
        {"a leap, then back", {1000, 90000, 1040, 1080}, {1000, 90000, 90010, 90050}, 1},
        {"across the wrap",
         {0xFFFFFFF0, 0xFFFFFFE0, 0xFFFFFFF0, 16},
         {0xFFFFFFF0, 0xFFFFFFFA, 10, 42},
         1},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.m_name);
        FlvTrackStamps stamps;
        std::vector<u32> handedOn;
        std::size_t behind = 0;
        for (const u32 stamp : test.m_source) {
            const FlvTrackStamps::Followed followed = stamps.follow(stamp);
            handedOn.push_back(followed.m_stamp);
            behind += followed.m_fix == Fix::kBehind ? 1 : 0;
        }
        EXPECT_EQ(handedOn, test.m_handedOn);
        EXPECT_EQ(behind, test.m_behind);
    }
}

/// Each tag is due at the time its stamp gives from the first, however early it comes; one that
/// comes late is due at once and the pace goes on from it, counted as behind. A tag a little behind
/// the one before is due with it, and a step back or a leap of stamps goes on from the last time.
TEST(FlvPace, GivesEachTagTheTimeItsStampSays) {
    struct Tag {
        u32 m_stamp;
        u32 m_cameAt;
        u32 m_dueAt;
    };
    const struct {
        const char* m_name;
        std::vector<Tag> m_tags;
        u32 m_behindMs;
    } cases[] = {
        {"all at once", {{0, 100, 100}, {40, 100, 140}, {1000, 100, 1100}}, 0},
        {"at their pace", {{500, 100, 100}, {540, 140, 140}, {580, 180, 180}}, 0},
        {"one late", {{0, 100, 100}, {40, 300, 300}, {80, 300, 340}, {120, 310, 380}}, 160},
        {"the other track a little behind", {{0, 100, 100}, {80, 100, 180}, {60, 100, 180}}, 0},
        {"a loop", {{60000, 100, 100}, {60040, 100, 140}, {0, 100, 140}, {40, 100, 180}}, 0},
        {"a leap", {{0, 100, 100}, {40, 100, 140}, {90000, 100, 140}, {90040, 100, 180}}, 0},
        {"across the wrap", {{0xFFFFFFF0, 100, 100}, {16, 100, 132}}, 0},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.m_name);
        FlvPace pace;
        for (const Tag& tag : test.m_tags) {
            EXPECT_EQ(pace.schedule(tag.m_stamp, tag.m_cameAt), tag.m_dueAt) << tag.m_stamp;
        }
        EXPECT_EQ(pace.behindMs(), test.m_behindMs);
    }
}

TEST(Adts, DescribesRateChannelsAndLength) {
    EXPECT_THAT(makeAdtsHeader(16000, 1, 2045),
                ElementsAre(0xFF, 0xF1, 0x60, 0x41, 0x00, 0x9F, 0xFC));
    EXPECT_EQ(aacSamplingIndex(11025), 10U);
    EXPECT_EQ(aacSamplingIndex(47100), 3U);
    EXPECT_EQ(aacSamplingIndex(0), 12U);
}

}  // namespace
}  // namespace VXMediaTrans
