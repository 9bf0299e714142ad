// The JavaScript class DataReport: a usage event with numbered texts, posted
// through the addon's client to the service's data-report module.
#pragma once

#include <napi.h>

#include "napi/module/DataReportRecord.h"

class DataReport : public Napi::ObjectWrap<DataReport> {
public:
    // Defines the class and sets it on `exports` as "DataReport".
    static Napi::Object Init(Napi::Env env, Napi::Object exports);

    // new DataReport(eventId): a value that is not a string throws and makes no object.
    explicit DataReport(const Napi::CallbackInfo& info);

private:
    // AddInfo(text) or AddInfo(index, text); the first text of an index stays.
    void AddInfo(const Napi::CallbackInfo& info);
    // Posts the record; the report keeps its contents for another Report.
    void Report(const Napi::CallbackInfo& info);

    TzOffice::DataReportRecord record_;
};
