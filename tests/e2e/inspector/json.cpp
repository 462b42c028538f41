#include "json.h"

#include <cstdio>

void Json::before_value()
{
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (!first_.empty()) {
        if (!first_.back())
            out_ += ',';
        first_.back() = false;
    }
}

Json& Json::begin_object()
{
    before_value();
    out_ += '{';
    first_.push_back(true);
    return *this;
}
Json& Json::end_object()
{
    out_ += '}';
    first_.pop_back();
    return *this;
}
Json& Json::begin_array()
{
    before_value();
    out_ += '[';
    first_.push_back(true);
    return *this;
}
Json& Json::end_array()
{
    out_ += ']';
    first_.pop_back();
    return *this;
}

Json& Json::key(const char* name)
{
    before_value();
    std::wstring w;
    for (const char* p = name; *p; ++p)
        w += static_cast<wchar_t>(static_cast<unsigned char>(*p));
    write_string(w);
    out_ += ':';
    after_key_ = true;
    return *this;
}

Json& Json::value(const std::wstring& text)
{
    before_value();
    write_string(text);
    return *this;
}

void Json::write_string(const std::wstring& text)
{
    out_ += '"';
    for (wchar_t c : text) {
        unsigned u = static_cast<unsigned>(c) & 0xFFFF;
        if (u == '"')
            out_ += "\\\"";
        else if (u == '\\')
            out_ += "\\\\";
        else if (u >= 0x20 && u < 0x7F)
            out_ += static_cast<char>(u);
        else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", u);
            out_ += buf;
        }
    }
    out_ += '"';
}

Json& Json::value(const char* ascii)
{
    std::wstring w;
    for (const char* p = ascii; *p; ++p)
        w += static_cast<wchar_t>(static_cast<unsigned char>(*p));
    return value(w);
}

Json& Json::value(long long number)
{
    before_value();
    out_ += std::to_string(number);
    return *this;
}
Json& Json::value(unsigned long long number)
{
    before_value();
    out_ += std::to_string(number);
    return *this;
}
Json& Json::value(bool flag)
{
    before_value();
    out_ += flag ? "true" : "false";
    return *this;
}
Json& Json::null()
{
    before_value();
    out_ += "null";
    return *this;
}
