// What a DataReport holds and the byte record it is posted as: little-endian
// integers, strings as a uint32 byte count and their bytes, lists as a count
// and their strings.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "ipc/TagIPCMessageItem.h"
#include "napi/module/ReportStream.h"

namespace TzOffice {

constexpr int32_t DATA_REPORT_MODULE_ID = 0x30000;
constexpr int32_t MSG_DATA_REPORT = 0x3000E;
// The stream's growth step when a report is posted.
constexpr int32_t REPORT_BLOCK_SIZE = 64;

// The report type an event id's first byte selects: '7', '8' or '9', else 6.
uint32_t ReportTypeOf(const std::string& eventId);

// The local time as YYYYMMDDhhmmss, or empty when it is unavailable.
std::string LocalReportTime();

class DataReportRecord {
public:
    DataReportRecord() : DataReportRecord({}, {}) {}
    DataReportRecord(std::string eventId, std::string reportTime);

    // Under the next automatic index (0, 1, ...); returns that index.
    int32_t AddInfo(std::string info);
    // An index already present keeps its first text.
    void AddInfo(int32_t index, std::string info);

    // The record's length in bytes.
    int64_t Size() const;
    // Writes the whole record, reserving its room first; false when it does
    // not fit the stream (nothing is written then).
    bool WriteTo(ReportStream& stream) const;

    uint32_t ReportType() const { return reportType_; }
    const std::string& EventId() const { return eventId_; }
    const std::string& ReportTime() const { return reportTime_; }
    const std::map<int32_t, std::string>& Infos() const { return rptInfos_; }

private:
    int32_t nextIndex_ = 0;
    uint32_t reportType_;
    std::string eventId_;
    std::vector<std::string> reservedList1_;
    std::vector<std::string> reservedList2_;
    std::string reportTime_;
    std::string reservedText1_;
    std::map<int32_t, std::string> rptInfos_;
    std::string reservedText2_;
};

// Writes `record` and hands it to `post` as one MSG_DATA_REPORT item, whose
// bytes live until `post` returns. A record that does not fit a stream of
// `maxBytes` is not handed over at all (a cut record would corrupt the
// service's data): ERROR line, false.
bool PostDataReport(const DataReportRecord& record, const std::function<void(const TagIPCMessageItem&)>& post,
                    int64_t maxBytes = ReportStreamLimit(REPORT_BLOCK_SIZE));

}  // namespace TzOffice
