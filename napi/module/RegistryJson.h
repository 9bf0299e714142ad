// The text of the registry functions' JSON, in this process and on the wire.
#pragma once

#include <nlohmann/json.hpp>

#include <string>

namespace TzOffice {

// Compact, members sorted; never throws (JavaScript texts are valid UTF-8 anyway).
inline std::string RegistryJsonText(const nlohmann::json& object)
{
    return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace TzOffice
