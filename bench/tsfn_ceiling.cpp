// The ceiling of the notification benchmark: a bare thread-safe function fed
// by one native thread with 64-byte strings, each becoming a JavaScript
// String for the callback, as the addon's text deliveries do.
//   feed(count, callback, done)
#include <napi.h>

#include <string>
#include <thread>

namespace {

void CallText(Napi::Env env, Napi::Function callback, std::nullptr_t*, std::string* text)
{
    std::unique_ptr<std::string> owned(text);
    if (env == nullptr || !owned) return;
    callback.Call(env.Undefined(), {Napi::String::New(env, owned->data(), owned->size())});
}
using TextTsfn = Napi::TypedThreadSafeFunction<std::nullptr_t, std::string, CallText>;

void Feed(const Napi::CallbackInfo& info)
{
    const uint32_t count = info[0].As<Napi::Number>().Uint32Value();
    TextTsfn tsfn = TextTsfn::New(info.Env(), info[1].As<Napi::Function>(), "ceiling", 0, 1);
    std::thread([tsfn, count]() mutable {
        const std::string text(64, 'x');
        for (uint32_t i = 0; i < count; ++i) tsfn.BlockingCall(new std::string(text));
        tsfn.Release();
    }).detach();
}

Napi::Object Init(Napi::Env env, Napi::Object exports)
{
    exports.Set("feed", Napi::Function::New(env, Feed));
    return exports;
}

}  // namespace

NODE_API_MODULE(tsfn_ceiling, Init)
