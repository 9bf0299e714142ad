/*
 * Checks the binary form of a data report and the way it is posted. Small helpers build the
 * expected bytes from little-endian 32-bit numbers and length-prefixed texts, and Serialize runs a
 * record through a size-limited stream to get the real ones. Most record tests compare the two
 * byte for byte, so field order and widths are fixed here. The posting tests pass a callback in
 * place of the client and look at the message it is given, or at its absence when the record is
 * too big.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "napi/module/DataReportRecord.h"

namespace {

using Bytes = std::vector<uint8_t>;
using TzOffice::DataReportRecord;
using TzOffice::ReportBuffer;
using TzOffice::ReportStream;

// Fourteen digits, the same length as LocalReportTime gives. A fixed time keeps the record sizes
// below constant.
const char kTime[] = "20261227190512";

Bytes Le32(uint32_t v)
{
    return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 24)};
}

// The length comes first and no terminator follows: "123" is 03 00 00 00 31 32 33. An empty text
// is just four zero bytes, so Le32(0) stands for one in the expected records.
Bytes Text(const std::string& s)
{
    Bytes out = Le32(static_cast<uint32_t>(s.size()));
    out.insert(out.end(), s.begin(), s.end());
    return out;
}

Bytes Cat(std::initializer_list<Bytes> pieces)
{
    Bytes out;
    for (const Bytes& p : pieces) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The record as posted, or nothing when it did not fit.
std::optional<Bytes> Serialize(const DataReportRecord& record, int64_t maxBytes = INT64_MAX)
{
    ReportBuffer buffer;
    ReportStream stream(&buffer, TzOffice::REPORT_BLOCK_SIZE, false, false, maxBytes);
    if (!record.WriteTo(stream)) return std::nullopt;
    // Copies the bytes out, since the buffer and the stream end with this function.
    return Bytes(stream.Data(), stream.Data() + stream.Position());
}

// Everything after the report time and reservedText1: the infos and reservedText2.
Bytes InfosPart(const DataReportRecord& record)
{
    const Bytes all = *Serialize(record);
    // Adds up the fields in front of the infos, texts with their 4-byte lengths. For event id "e"
    // and kTime that is 12 + 1 + 12 + 14 + 4 = 43 bytes. A change to the leading fields must be
    // repeated here.
    const size_t head = 4 + 4 + 4 + record.EventId().size() + 4 + 4 + 4 + record.ReportTime().size() + 4;
    return Bytes(all.begin() + static_cast<std::ptrdiff_t>(head), all.end());
}

TEST(DataReportRecord, EventWithoutInfosIsTheFiftyThreeByteRecord)
{
    const DataReportRecord record("123", kTime);
    // 4 + 4 + 7 + 8 + 18 + 12 = 53 bytes. The last three zeros are the empty reservedText1, the
    // info count and the empty reservedText2.
    const Bytes expected = Cat({Le32(1), Le32(6), Text("123"), Le32(0), Le32(0), Text(kTime), Le32(0), Le32(0),
                                Le32(0)});
    ASSERT_EQ(expected.size(), 53u);
    EXPECT_EQ(Serialize(record), expected);
}

TEST(DataReportRecord, WithoutATimeTheTimeIsAnEmptyString)
{
    const DataReportRecord record("", "");
    EXPECT_EQ(Serialize(record), Cat({Le32(1), Le32(6), Le32(0), Le32(0), Le32(0), Le32(0), Le32(0), Le32(0),
                                      Le32(0)}));
}

TEST(DataReportRecord, InfosGoInSignedIndexOrder)
{
    DataReportRecord record("e", kTime);
    record.AddInfo(1, "x");
    record.AddInfo(0, "yz");
    EXPECT_EQ(InfosPart(record), Cat({Le32(2), Le32(0), Text("yz"), Le32(1), Text("x"), Le32(0)}));

    // 4294967295 is stored as -1 and goes before every other index.
    DataReportRecord wide("e", kTime);
    // As signed numbers 2147483648 is the lowest index and comes first, followed by -1, 0 and
    // 2147483647, whatever the order of the calls.
    wide.AddInfo(0x7FFFFFFF, "max");
    wide.AddInfo(0, "zero");
    wide.AddInfo(static_cast<int32_t>(UINT32_C(4294967295)), "minus one");
    wide.AddInfo(static_cast<int32_t>(UINT32_C(2147483648)), "min");
    EXPECT_EQ(InfosPart(wide), Cat({Le32(4), Le32(0x80000000), Text("min"), Le32(0xFFFFFFFF), Text("minus one"),
                                    Le32(0), Text("zero"), Le32(0x7FFFFFFF), Text("max"), Le32(0)}));
}

TEST(DataReportRecord, AnIndexKeepsItsFirstText)
{
    // A later text for a taken index is dropped. The automatic overload returns its index even
    // then, so the return value does not tell whether the text was stored.
    DataReportRecord record("e", kTime);
    record.AddInfo(0, "a");
    record.AddInfo(0, "b");
    EXPECT_EQ(record.AddInfo("c"), 0);  // the automatic index 0 is taken too
    EXPECT_EQ(record.Infos(), (std::map<int32_t, std::string>{{0, "a"}}));
}

TEST(DataReportRecord, AutomaticIndexesCountOnlyTheirOwnCalls)
{
    // The counter moves only in calls without an index: after 0 and 1, the explicit 5 leaves it
    // alone and "r" gets 2, not 6.
    DataReportRecord record("e", kTime);
    EXPECT_EQ(record.AddInfo("p"), 0);
    EXPECT_EQ(record.AddInfo("q"), 1);
    record.AddInfo(5, "five");
    EXPECT_EQ(record.AddInfo("r"), 2);
    EXPECT_EQ(record.Infos(), (std::map<int32_t, std::string>{{0, "p"}, {1, "q"}, {2, "r"}, {5, "five"}}));
}

TEST(DataReportRecord, TheEventIdsFirstByteChoosesTheType)
{
    // Only a first byte of '7', '8' or '9' gives its own digit; everything else, the empty id
    // included, falls back to 6. "a9" and " 9" show that later bytes are not searched.
    const std::pair<const char*, uint32_t> cases[] = {
        {"9001", 9}, {"8", 8}, {"7x", 7}, {"6", 6}, {"1", 6}, {"a9", 6}, {"", 6}, {" 9", 6},
    };
    for (const auto& [eventId, type] : cases) {
        const DataReportRecord record(eventId, kTime);
        EXPECT_EQ(record.ReportType(), type) << '"' << eventId << '"';
        const Bytes bytes = *Serialize(record);
        EXPECT_EQ(Bytes(bytes.begin() + 4, bytes.begin() + 8), Le32(type)) << eventId;
    }
}

TEST(DataReportRecord, ARecordFitsUpToTheStreamLimitAndNotBeyond)
{
    DataReportRecord record("123", kTime);  // 53 bytes
    record.AddInfo(std::string(11, 'i'));   // + 8 + 11 = 72 bytes
    const struct {
        int64_t maxBytes;
        bool fits;
    } cases[] = {{72, true}, {71, false}, {53, false}, {8, false}};
    for (const auto& c : cases) {
        const auto bytes = Serialize(record, c.maxBytes);
        EXPECT_EQ(bytes.has_value(), c.fits) << c.maxBytes;
        if (bytes) {
            EXPECT_EQ(bytes->size(), 72u);
        }
    }
}

TEST(PostDataReport, HandsOverTheWholeRecordAsOneDataReportMessage)
{
    DataReportRecord record("7-open", kTime);
    record.AddInfo("calendar");
    std::vector<TagIPCMessageItem> items;
    Bytes payload;
    EXPECT_TRUE(TzOffice::PostDataReport(record, [&](const TagIPCMessageItem& item) {
        // The item holds a bare pointer, so the payload is copied while the callback runs. After
        // that only the item's plain fields are read.
        items.push_back(item);
        payload.assign(item.msgData, item.msgData + item.msgDataLen);
    }));
    ASSERT_EQ(items.size(), 1u);
    const TagIPCMessageItem& item = items[0];
    EXPECT_EQ(item.toModuleId, 0x30000);
    EXPECT_EQ(item.fromModuleId, -1);
    EXPECT_EQ(item.msgId, 0x3000E);
    EXPECT_EQ(item.reserved, -1);
    EXPECT_EQ(item.msgType, -1);
    EXPECT_EQ(item.uniqId, 0);
    EXPECT_FALSE(item.encrypt);
    EXPECT_EQ(payload, Serialize(record));
}

TEST(PostDataReport, ARecordThatDoesNotFitIsNotPostedAtAll)
{
    DataReportRecord record("123", kTime);
    // One info costs 4 bytes of index, 4 of length and its text, so the record is 53 + 8 + 100 =
    // 161 bytes: a limit of 160 refuses it and 161 takes it.
    record.AddInfo(std::string(100, 'i'));
    int posts = 0;
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(TzOffice::PostDataReport(record, [&](const TagIPCMessageItem&) { ++posts; }, 160));
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(posts, 0);
    EXPECT_THAT(out, ::testing::HasSubstr("[ERROR] - [TzOfficeSdk] Report does not fit the stream, not posted. "
                                          "eventId = 123, infos = 1 (TzOffice::PostDataReport["));
    // One byte more room and it goes.
    EXPECT_TRUE(TzOffice::PostDataReport(record, [&](const TagIPCMessageItem&) { ++posts; }, 161));
    EXPECT_EQ(posts, 1);
}

TEST(DataReportRecord, LocalTimeIsFourteenDigits)
{
    const std::string time = TzOffice::LocalReportTime();
    ASSERT_EQ(time.size(), 14u);
    for (char c : time) EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(c))) << time;
    // Comparing as text works because both sides are four digits long.
    EXPECT_GE(time.substr(0, 4), "2024");
}

}  // namespace
