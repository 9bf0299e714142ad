/*
 * Parses the key from the environment and keeps the outcome for the life of the process.
 */
#include "ipc/PayloadKey.h"

#include <cstdlib>
#include <cstring>
#include <optional>

namespace {

int HexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::optional<PayloadKey> ParseKey(const char* text)
{
    // The exact length check keeps each index in the loop inside the text.
    if (text == nullptr || std::strlen(text) != 2 * sizeof(PayloadKey::bytes)) return std::nullopt;
    PayloadKey key{};
    for (size_t i = 0; i < sizeof key.bytes; ++i) {
        const int high = HexDigit(text[2 * i]);
        const int low = HexDigit(text[2 * i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        key.bytes[i] = static_cast<unsigned char>(high << 4 | low);
    }
    return key;
}

}  // namespace

const PayloadKey* GetPayloadKey()
{
    // Initialised once, even with several threads calling; a failed parse is kept too, so setting
    // the variable later changes nothing.
    static const std::optional<PayloadKey> key = ParseKey(std::getenv(PAYLOAD_KEY_VARIABLE));
    return key ? &*key : nullptr;
}
