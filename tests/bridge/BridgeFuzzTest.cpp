// Random and mutated JSON texts through SendIPCMessage: no crash (run it under
// ASan), and each status, payload and line count as an independent oracle
// built on the JSON library's own accept/parse/contains predicts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/bridge/BridgeFixture.h"

namespace {

// The bounds at the end of the test derive from this: more than 3000 texts must be accepted and
// more than 3000 refused.
constexpr int kCases = 30000;
// Has to match the bridge's own limit. The msgData object counts as level 1, so 1000 nested
// objects pass and 1001 are refused.
constexpr size_t kMaxPayloadDepth = 1000;

// Levels of nested objects and arrays, the value itself included.
size_t DepthOf(const nlohmann::json& value)
{
    // Walks with its own stack instead of recursing, so a deeply nested text cannot exhaust the
    // call stack. {"a":{"b":[]}} gives 3; scalars add no level, so {"p":5} gives 1.
    size_t deepest = 0;
    std::vector<std::pair<const nlohmann::json*, size_t>> pending{{&value, 1}};
    while (!pending.empty()) {
        auto [node, depth] = pending.back();
        pending.pop_back();
        deepest = std::max(deepest, depth);
        for (const auto& child : *node)
            if (child.is_structured()) pending.emplace_back(&child, depth + 1);
    }
    return deepest;
}

// Status 0 or 2 (the fake client accepts every post) and, for 0, the payload.
int Expected(const std::string& text, std::string& payload)
{
    // Stays empty when msgData is present but no object: such a message is still posted, with
    // status 0 and no payload.
    payload.clear();
    // accept() reports bad text without throwing, so the parse() after it only gets text that is
    // known to parse.
    if (!nlohmann::json::accept(text)) return 2;
    const nlohmann::json doc = nlohmann::json::parse(text);
    // contains() is false for anything but an object, so a top-level array or number ends here
    // too.
    for (const char* key : {"msgId", "toModuleId", "fromModuleId", "msgData"})
        if (!doc.contains(key)) return 2;
    const nlohmann::json& data = doc["msgData"];
    if (data.is_object()) {
        // Measured before dump(), which recurses once per level.
        if (DepthOf(data) > kMaxPayloadDepth) return 2;
        payload = data.dump();
    }
    return 0;
}

// Of ten texts about one is raw bytes, three are messages left as built and six carry one to four
// mutations. Every choice draws from the one engine, so a seed repeats its sequence within a
// build.
class Generator {
public:
    explicit Generator(uint32_t seed) : m_rng(seed) {}

    std::string Next()
    {
        const int kind = Below(10);
        if (kind == 0) return RandomBytes(Below(64));
        std::string text = Message();
        if (kind <= 3) return text;  // well-formed
        for (int n = 1 + Below(4); n > 0; --n) Mutate(text);
        return text;
    }

private:
    // Uniform in 0 to n - 1; n must be at least 1.
    int Below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(m_rng); }

    std::string RandomBytes(int n)
    {
        std::string s;
        for (int i = 0; i < n; ++i) s += static_cast<char>(Below(256));
        return s;
    }

    std::string Id()
    {
        // Integers on both sides of the 32-bit and 64-bit limits, then other types. 1e999999 fits
        // the grammar but overflows a double, so the parser refuses even an unmutated message that
        // holds it.
        static const char* const ids[] = {"0", "1", "-7", "1000", "4294967295", "4294967296", "-2147483649",
                                          "18446744073709551615", "18446744073709551616", "1e999999", "-0",
                                          "5.0", "\"5\"", "true", "null", "[5]", "{\"v\":5}",
                                          "123456789012345678901234567890123456789"};
        return ids[Below(sizeof ids / sizeof *ids)];
    }

    std::string Value(int depth)
    {
        // Past depth 6 only cases 0 to 4 remain, none of which calls Value again; this bounds the
        // recursion.
        switch (depth > 6 ? Below(5) : Below(8)) {
        case 0: return Id();
        case 1: return "\"\\u00e9\xe4\xb8\xad\\n\"";
        case 2: return "\"" + std::string(Below(40), 'x') + "\"";
        case 3: return "false";
        case 4: return "-1.5e-3";
        case 5: {
            std::string s = "[";
            for (int n = Below(4); n > 0; --n) s += Value(depth + 1) + (n > 1 ? "," : "");
            return s + "]";
        }
        default: {
            std::string s = "{";
            // Up to three members share nine possible keys, so duplicate keys occur as well.
            for (int n = Below(4); n > 0; --n) s += "\"k" + std::to_string(Below(9)) + "\":" + Value(depth + 1) + (n > 1 ? "," : "");
            return s + "}";
        }
        }
    }

    std::string Message()
    {
        std::vector<std::string> members = {"\"msgId\":" + Id(), "\"toModuleId\":" + Id(), "\"fromModuleId\":" + Id(),
                                            "\"msgData\":" + (Below(4) ? "{\"p\":" + Value(1) + "}" : Value(1))};
        // Runs while the list holds just the four required members, so it removes one of those and
        // the oracle expects status 2.
        if (Below(8) == 0) members.erase(members.begin() + Below(4));
        if (Below(4) == 0) members.push_back("\"extra\":" + Value(3));
        std::shuffle(members.begin(), members.end(), m_rng);
        std::string s = "{";
        for (size_t i = 0; i < members.size(); ++i) s += (i ? "," : "") + members[i];
        return s + "}";
    }

    std::string Token()
    {
        static const char* const tokens[] = {"{", "}", "[", "]", "\"", ":", ",", "\\", "\\u", "\\ud800", "\\udc00",
                                             "null", "1e999999", "-", "0x1", "/*", "*/", "//", "\n", " ",
                                             "\xff", "\xc0\x80", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xe2\x82",
                                             "\"msgData\":", "\"msgId\":1,", "NaN", "Infinity"};
        // The three extra picks are the tokens built below; the table starts at pick 3, hence the
        // index pick - 3.
        const int pick = Below(sizeof tokens / sizeof *tokens + 3);
        // Built with a length, because a "\0" literal would convert to an empty string.
        if (pick == 0) return std::string(1, '\0');
        if (pick == 1) return std::string(Below(3000), '[');
        if (pick == 2) {
            std::string s;
            for (int n = Below(1500); n > 0; --n) s += "{\"a\":";
            return s;
        }
        return tokens[pick - 3];
    }

    void Mutate(std::string& s)
    {
        // Never beyond the end, which insert, erase and substr would answer with an exception; an
        // empty text gives 0.
        const size_t at = s.empty() ? 0 : static_cast<size_t>(Below(static_cast<int>(s.size())));
        switch (Below(6)) {
        case 0: if (!s.empty()) s[at] = static_cast<char>(Below(256)); break;
        case 1: s.insert(at, Token()); break;
        case 2: s.erase(at, 1 + Below(8)); break;
        case 3: s.resize(at); break;
        case 4: s.insert(at, s.substr(at, Below(32))); break;
        default: {
            // Balanced deep nesting, valid if placed at a value.
            const int depth = 900 + Below(200);
            std::string deep;
            for (int i = 0; i < depth; ++i) deep += "{\"d\":";
            deep += "0" + std::string(depth, '}');
            // Becomes the value of "p" inside msgData, one level further down: a depth of 999
            // makes 1000 levels and passes, 1000 makes 1001 and is refused. The old value lives on
            // under "q".
            const size_t p = s.find("\"p\":");
            if (p != std::string::npos) s.insert(p + 4, deep + ",\"q\":"); else s.insert(at, deep);
        }
        }
    }

    std::mt19937 m_rng;
};

std::string Printable(const std::string& s)
{
    std::string out;
    // Read as unsigned char: a negative char would be widened and print as \xffffffe4 instead of
    // \xe4.
    for (unsigned char c : s.substr(0, 200)) {
        char buf[8];
        if (c >= 0x20 && c < 0x7f) out += static_cast<char>(c);
        else { std::snprintf(buf, sizeof buf, "\\x%02x", c); out += buf; }
    }
    return out;
}

TEST_F(BridgeTest, FuzzedTextsGetThePredictedStatus)
{
    StartClient();
    Generator gen(20240115);
    int counts[4] = {};
    int mismatches = 0;
    for (int i = 0; i < kCases; ++i) {
        const std::string raw = gen.Next();
        const std::string text = raw.substr(0, raw.find('\0'));  // what the bridge sees
        std::string payload;
        const int expected = Expected(text, payload);

        LoggedLines().clear();
        Fakes().posts.clear();
        const int status = SendIPCMessage(raw.c_str());
        // A status outside 0 to 3 is tallied under 0 to keep the index in range; the comparison
        // below still counts it as a mismatch.
        counts[status >= 0 && status <= 3 ? status : 0]++;

        // The entry line with the text always comes; a refusal adds its reason as a second line.
        const size_t lines = expected == 0 ? 1 : 2;
        const bool postedRight = expected == 0 ? Fakes().posts.size() == 1 && Fakes().posts[0].payload == payload
                                               : Fakes().posts.empty();
        if (status != expected || LoggedLines().size() != lines || !postedRight) {
            if (++mismatches <= 5)
                ADD_FAILURE() << "case " << i << ": status " << status << ", expected " << expected << ", "
                              << LoggedLines().size() << " lines, text " << Printable(raw);
        }
    }
    EXPECT_EQ(mismatches, 0);
    // A generator that only produced refusals (or only valid texts) would prove little.
    EXPECT_GT(counts[0], kCases / 10);
    EXPECT_GT(counts[2], kCases / 10);
    // Status 1 needs a missing client or text and 3 a refused post; neither occurs here.
    EXPECT_EQ(counts[1] + counts[3], 0);
}

}  // namespace
