// Conversions between the encodings the inspector meets: UTF-16 (Win32 W
// functions), UTF-8 (the test's stdin lines) and raw bytes shown as hex.
#pragma once
#include <string>

std::wstring utf8_to_wide(const std::string& utf8);
std::string hex_of(const void* data, size_t size);
