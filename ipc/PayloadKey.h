// The payload cipher's AES-256 key: a setting, never part of the code.
#pragma once

// TZ6_PAYLOAD_KEY holds the key as 64 hex digits.
constexpr const char* PAYLOAD_KEY_VARIABLE = "TZ6_PAYLOAD_KEY";

struct PayloadKey {
    unsigned char bytes[32];
};

// Read once, when first needed; null when the setting is missing or malformed,
// and then every encryption and decryption fails.
const PayloadKey* GetPayloadKey();
