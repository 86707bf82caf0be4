#include <algorithm>
#include <string_view>
#include <vector>

#include <gmock/gmock.h>

#include "cdn/flv/flv_script_data.h"
#include "cdn/flv/flv_tag_reader.h"
#include "foundation/aac.h"
#include "support/flv_builder.h"

namespace VXMediaTrans {
namespace {

using namespace std::string_literals;
using testing::ElementsAre;

enum class Giving { kCopied, kBorrowed };

/// Gives each block from a buffer that is spoilt and freed once the block's tags are read, so a
/// tag read from a block that has gone comes out wrong, or fails under AddressSanitizer.
std::vector<std::string> readTags(const std::vector<std::string_view>& blocks, Giving giving) {
    FlvTagReader reader;
    std::vector<std::string> tags;
    const auto readAll = [&] {
        while (const auto tag = reader.nextTag()) {
            tags.push_back(flv::tag(tag->m_type, tag->m_stamp, tag->m_data));
            EXPECT_EQ(tag->m_whole, tags.back());
        }
    };
    for (const std::string_view block : blocks) {
        std::string buffer(block);
        if (giving == Giving::kBorrowed) {
            const FlvTagReader::BorrowedBlock borrowed = reader.borrow(buffer);
            readAll();
        } else {
            reader.append(buffer);
            readAll();
        }
        std::ranges::fill(buffer, 'x');
    }
    return tags;
}

std::vector<std::string_view> cutInto(std::string_view stream, std::size_t pieceSize) {
    std::vector<std::string_view> pieces;
    for (std::size_t at = 0; at < stream.size(); at += pieceSize) {
        pieces.push_back(stream.substr(at, pieceSize));
    }
    return pieces;
}

TEST(FlvTagReader, GivesTheSameTagsWhereverTheStreamIsCut) {
    const std::vector<std::string> tags = {flv::videoConfig("sps"), flv::tag(99, 1, ""),
                                           flv::videoFrame(0x12345678, true, "picture"),
                                           flv::audioFrame(40, "sound")};
    const std::string longHeader = "FLV\x01\x05\0\0\0\x0c"s + "xyz" + "\0\0\0\0"s;
    for (std::string stream : {flv::fileHeader(), longHeader}) {
        for (const std::string& tag : tags) {
            stream += tag;
        }
        for (const Giving giving : {Giving::kCopied, Giving::kBorrowed}) {
            for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
                const std::string_view whole = stream;
                EXPECT_EQ(readTags({whole.substr(0, cut), whole.substr(cut)}, giving), tags) << cut;
            }
        }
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
    std::string stream = flv::fileHeader();
    for (const std::string& tag : tags) {
        stream += tag;
    }
    for (const Giving giving : {Giving::kCopied, Giving::kBorrowed}) {
        for (const std::size_t pieceSize : {1UL, 7UL, 4096UL, 65'536UL, stream.size()}) {
            EXPECT_EQ(readTags(cutInto(stream, pieceSize), giving), tags) << pieceSize;
        }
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

TEST(Adts, DescribesRateChannelsAndLength) {
    EXPECT_THAT(makeAdtsHeader(16000, 1, 2045),
                ElementsAre(0xFF, 0xF1, 0x60, 0x41, 0x00, 0x9F, 0xFC));
    EXPECT_EQ(aacSamplingIndex(11025), 10U);
    EXPECT_EQ(aacSamplingIndex(47100), 3U);
    EXPECT_EQ(aacSamplingIndex(0), 12U);
}

}  // namespace
}  // namespace VXMediaTrans
