#include "args.h"

#include <cwchar>

long long parse_number(const std::wstring& s)
{
    return static_cast<long long>(std::wcstoull(s.c_str(), nullptr, 0));
}

Args Args::parse(const std::vector<std::wstring>& argv)
{
    Args a;
    for (size_t i = 0; i < argv.size(); ++i) {
        const std::wstring& w = argv[i];
        if (w.size() > 2 && w[0] == L'-' && w[1] == L'-') {
            std::wstring name = w.substr(2);
            // An option without a value (the next word is another option or
            // missing) is a flag.
            if (i + 1 < argv.size() && argv[i + 1].rfind(L"--", 0) != 0)
                a.options[name] = argv[++i];
            else
                a.options[name] = L"1";
        } else {
            a.words.push_back(w);
        }
    }
    return a;
}

std::vector<std::wstring> Args::split_line(const std::wstring& line)
{
    std::vector<std::wstring> out;
    std::wstring cur;
    bool in_quotes = false, have = false;
    for (wchar_t c : line) {
        if (c == L'"') {
            in_quotes = !in_quotes;
            have = true;
        } else if (!in_quotes && (c == L' ' || c == L'\t' || c == L'\r' || c == L'\n')) {
            if (have)
                out.push_back(cur);
            cur.clear();
            have = false;
        } else {
            cur += c;
            have = true;
        }
    }
    if (have)
        out.push_back(cur);
    return out;
}

std::wstring Args::text(const wchar_t* name, const std::wstring& fallback) const
{
    auto it = options.find(name);
    return it == options.end() ? fallback : it->second;
}

long long Args::number(const wchar_t* name, long long fallback) const
{
    auto it = options.find(name);
    return it == options.end() ? fallback : parse_number(it->second);
}

double Args::real(const wchar_t* name, double fallback) const
{
    auto it = options.find(name);
    return it == options.end() ? fallback : std::wcstod(it->second.c_str(), nullptr);
}
