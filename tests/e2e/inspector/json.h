// A small JSON writer. Everything it emits is ASCII: text outside printable
// ASCII goes out as \u escapes of its UTF-16 units, so the output survives any
// console code page between Wine and the test.
#pragma once
#include <string>
#include <vector>

class Json {
public:
    Json& begin_object();
    Json& end_object();
    Json& begin_array();
    Json& end_array();
    Json& key(const char* name);
    Json& value(const std::wstring& text);
    Json& value(const char* ascii);
    Json& value(long long number);
    Json& value(unsigned long long number);
    Json& value(int number) { return value(static_cast<long long>(number)); }
    Json& value(unsigned number) { return value(static_cast<unsigned long long>(number)); }
    Json& value(long number) { return value(static_cast<long long>(number)); }
    Json& value(unsigned long number) { return value(static_cast<unsigned long long>(number)); }
    Json& value(bool flag);
    Json& null();
    // Shorthand for key(name).value(v).
    template <typename T>
    Json& field(const char* name, const T& v)
    {
        key(name);
        return value(v);
    }

    const std::string& str() const { return out_; }

private:
    void before_value();
    void write_string(const std::wstring& text);
    std::string out_;
    std::vector<bool> first_;  // per open container: no element written yet
    bool after_key_ = false;
};
