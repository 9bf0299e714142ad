#include "napi/module/DataReport.h"

#include "napi/module/TzOfficeMessage.h"
#include "napi/system/FileLogger.h"

Napi::Object DataReport::Init(Napi::Env env, Napi::Object exports)
{
    Napi::Function cls = DefineClass(env, "DataReport",
                                     {InstanceMethod("AddInfo", &DataReport::AddInfo),
                                      InstanceMethod("Report", &DataReport::Report)});
    if (cls.IsEmpty()) return exports;
    // Node-API deletes the reference with the environment.
    env.SetInstanceData(new Napi::FunctionReference(Napi::Persistent(cls)));
    exports.Set("DataReport", cls);
    return exports;
}

// The conversions have no type test: a value of another type leaves Node-API's
// error pending (thrown when the call returns) and gives "" or 0.
DataReport::DataReport(const Napi::CallbackInfo& info) : Napi::ObjectWrap<DataReport>(info)
{
    std::string eventId = info[0].As<Napi::String>().Utf8Value();
    LOG_DEBUG("evendId = ", eventId);
    record_ = TzOffice::DataReportRecord(std::move(eventId), TzOffice::LocalReportTime());
}

void DataReport::AddInfo(const Napi::CallbackInfo& info)
{
    int32_t index = 0;
    std::string text;
    if (info.Length() == 1) {
        text = info[0].As<Napi::String>().Utf8Value();
        index = record_.AddInfo(text);
    } else if (info.Length() == 2) {
        // 2147483648 and up become negative indexes.
        index = static_cast<int32_t>(info[0].As<Napi::Number>().Uint32Value());
        text = info[1].As<Napi::String>().Utf8Value();
        record_.AddInfo(index, text);
    } else {
        LOG_ERROR("info.Length error");
        return;
    }
    LOG_DEBUG("index = ", index, ", rptInfo = ", text);
}

void DataReport::Report(const Napi::CallbackInfo&)
{
    const bool posted = TzOffice::TzOfficeMessage::GetInstance().WithClient([this](IPCMessageClient* client) {
        if (!client) {
            LOG_ERROR("Get ipcClient fail.");
            return false;
        }
        // What the post makes of it shows only in the pipe client's own log.
        return TzOffice::PostDataReport(record_, [client](const TagIPCMessageItem& item) {
            client->PostIPCMessage(item);
        });
    });
    if (posted) LOG_DEBUG("Report succ.");
}
