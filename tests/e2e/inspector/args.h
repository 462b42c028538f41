// Command arguments: positional words and "--name value" options. A number
// may be decimal or 0x-prefixed hex, so window handles and message values can
// be passed as the test prints them.
#pragma once
#include <map>
#include <string>
#include <vector>

struct Args {
    std::vector<std::wstring> words;
    std::map<std::wstring, std::wstring> options;

    static Args parse(const std::vector<std::wstring>& argv);
    // Splits one line of the serve mode: blanks separate words, double
    // quotes group a word that holds blanks.
    static std::vector<std::wstring> split_line(const std::wstring& line);

    bool has(const wchar_t* name) const { return options.count(name) != 0; }
    std::wstring text(const wchar_t* name, const std::wstring& fallback = L"") const;
    long long number(const wchar_t* name, long long fallback = 0) const;
    double real(const wchar_t* name, double fallback = 0) const;
};

long long parse_number(const std::wstring& s);
