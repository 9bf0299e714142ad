/*
 * Collects the texts of one usage event and turns them into a single block of bytes for the
 * service. AddInfo fills a map by index, Size works out the exact length, and WriteTo reserves
 * that length before it writes the fields in their fixed order. PostDataReport runs these steps
 * over a stream of its own and passes the finished bytes to the callback. Size and WriteTo
 * describe the same layout, so a field added to one must be added to the other.
 */
#include "napi/module/DataReportRecord.h"

#include <ctime>

#include "napi/system/FileLogger.h"

namespace TzOffice {

namespace {

// Only counts up to 0x7FFFFFFF are followed by their bytes on the wire, and
// no stream holds a longer string anyway: it does not fit.
bool WriteString(ReportStream& stream, const std::string& text)
{
    // Tested before the cast below, which would otherwise drop the high bits of a longer size.
    if (text.size() > 0x7FFFFFFF) return false;
    const auto count = static_cast<uint32_t>(text.size());
    // The text "abc" takes 7 bytes: 03 00 00 00, then the three characters. An empty text is its
    // four count bytes alone.
    return stream.WriteUInt32(count) == 4 && (count == 0 || stream.Write(text.data(), count) == count);
}

bool WriteList(ReportStream& stream, const std::vector<std::string>& list)
{
    if (stream.WriteUInt32(static_cast<uint32_t>(list.size())) != 4) return false;
    for (const std::string& text : list) {
        if (!WriteString(stream, text)) return false;
    }
    return true;
}

}  // namespace

uint32_t ReportTypeOf(const std::string& eventId)
{
    // Only the first byte counts: "812" gives 8, while "18" and an empty id give 6.
    if (eventId.empty()) return 6;
    switch (eventId[0]) {
        case '9': return 9;
        case '8': return 8;
        case '7': return 7;
        default: return 6;
    }
}

std::string LocalReportTime()
{
    const std::time_t now = std::time(nullptr);
    if (now == static_cast<std::time_t>(-1)) return {};
    // Each worker thread of Node has a JavaScript thread of its own.
    std::tm local{};
    // A four-digit year makes 14 characters, such as 20240305090703, and strftime adds the
    // terminating null that the return relies on.
    char text[100];
    if (localtime_r(&now, &local) == nullptr || std::strftime(text, sizeof text, "%Y%m%d%H%M%S", &local) == 0)
        return {};
    return text;
}

// Members are initialised in the order of their declaration, so reportType_ is worked out while
// eventId is still intact. Declaring eventId_ before it would leave ReportTypeOf a moved-from
// string.
DataReportRecord::DataReportRecord(std::string eventId, std::string reportTime)
    : reportType_(ReportTypeOf(eventId)), eventId_(std::move(eventId)), reportTime_(std::move(reportTime))
{
}

int32_t DataReportRecord::AddInfo(std::string info)
{
    // The counter advances on each automatic call and takes no notice of indexes given explicitly.
    const int32_t index = nextIndex_++;
    AddInfo(index, std::move(info));
    return index;
}

void DataReportRecord::AddInfo(int32_t index, std::string info)
{
    rptInfos_.try_emplace(index, std::move(info));
}

int64_t DataReportRecord::Size() const
{
    // With a 3-byte event id, a 14-byte time and one 2-byte info, the sum is 53 bytes for the
    // fixed part and 10 for the info, so 63.
    const auto text = [](const std::string& t) { return 4 + static_cast<int64_t>(t.size()); };
    int64_t size = 4 + 4 + text(eventId_) + text(reportTime_) + text(reservedText1_) + 4 + text(reservedText2_);
    for (const auto* list : {&reservedList1_, &reservedList2_}) {
        size += 4;
        for (const std::string& t : *list) size += text(t);
    }
    for (const auto& [index, t] : rptInfos_) size += 4 + text(t);
    return size;
}

bool DataReportRecord::WriteTo(ReportStream& stream) const
{
    // One growth for the whole record rather than one per 64-byte block.
    const int64_t size = Size();
    // Reserve takes 32 bits; without this test a larger size would be cut to a small number and
    // seem to fit.
    if (size > UINT32_MAX) return false;
    const auto room = static_cast<uint32_t>(size);
    if (stream.Reserve(room) != room) return false;
    if (stream.WriteUInt32(1) != 4 || stream.WriteUInt32(reportType_) != 4 || !WriteString(stream, eventId_) ||
        !WriteList(stream, reservedList1_) || !WriteList(stream, reservedList2_) ||
        !WriteString(stream, reportTime_) || !WriteString(stream, reservedText1_) ||
        stream.WriteUInt32(static_cast<uint32_t>(rptInfos_.size())) != 4) {
        return false;
    }
    // The map yields ascending signed indexes, so negative ones come first; -1 is written as FF FF
    // FF FF.
    for (const auto& [index, text] : rptInfos_) {
        if (stream.WriteUInt32(static_cast<uint32_t>(index)) != 4 || !WriteString(stream, text)) return false;
    }
    return WriteString(stream, reservedText2_);
}

bool PostDataReport(const DataReportRecord& record, const std::function<void(const TagIPCMessageItem&)>& post,
                    int64_t maxBytes)
{
    // Declared before the stream, so that it outlives the stream, whose destructor frees the bytes
    // through it.
    ReportBuffer buffer;
    ReportStream stream(&buffer, REPORT_BLOCK_SIZE, false, false, maxBytes);
    if (!record.WriteTo(stream)) {
        LOG_ERROR("Report does not fit the stream, not posted. eventId = ", record.EventId(),
                  ", infos = ", record.Infos().size());
        return false;
    }
    TagIPCMessageItem item = PreparedItem();
    item.toModuleId = DATA_REPORT_MODULE_ID;
    item.msgId = MSG_DATA_REPORT;
    // The bytes written, not the capacity, which is rounded up to whole blocks. The stream's limit
    // keeps the number within int32_t.
    item.msgDataLen = static_cast<int32_t>(stream.Position());
    item.msgData = stream.Data();
    post(item);
    return true;
}

}  // namespace TzOffice
