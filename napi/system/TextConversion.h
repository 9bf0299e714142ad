// UTF-8 <-> UTF-16 for the addon: JavaScript speaks UTF-8, the registry and
// user names are UTF-16. Both end at the input's first NUL and give an empty
// text on failure.
#pragma once

#include <string>

std::string WideToUtf8(const std::wstring& text);
std::wstring Utf8ToWide(const std::string& text);
