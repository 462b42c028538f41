#pragma once
// Settings files made of known kinds of lines, each with the bytes a save of
// given switches must leave: every line kept byte for byte except the first
// line of each switch key in the first real [Sound] section, whose value is
// replaced, and the switch keys that section lacks, added after its last
// line that is not blank, ending as that line ends (a section added at the
// end when there is none). The generator knows which header is real and
// which key is a switch by the kind it chose, not by parsing.
#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "settings/settings_file.h"

namespace ini_generator {

struct Generated {
    std::string before;
    std::string after;  // what the save of `values` must give
};

inline const char* const kSwitchKeys[] = {"0min", "1khz", "Second", "MoreJJY"};
inline const char kBlanks[] = " \t\x1a\v\f";

class Generator {
public:
    Generator(uint32_t seed, const tkr::settings::LeadBytes& lead) : m_rng(seed), m_lead(lead)
    {
        for (int b = 0x80; b < 256; ++b)
            if (lead[b])
                m_leads.push_back(static_cast<char>(b));
    }

    Generated Make(const tkr::settings::SettingsValues& values)
    {
        const int written[4] = {values.minuteNotice, values.oneKHz, values.second, values.dut1};
        const bool utf8Bom = Pick(6) == 0;
        std::vector<Line> lines;
        const int count = static_cast<int>(Pick(14));
        bool inRealSound = false, seenRealSound = false;
        std::array<bool, 4> seenKey{};
        int lastFilledInSound = -1;
        for (int i = 0; i < count; ++i) {
            Line l;
            l.eol = Eol();
            switch (Pick(9)) {
            case 0:  // a real [Sound] header
                l.text = Blanks() + Pick({"[Sound]", "[sound]", "[ SOUND ]", "[\tSound]"}) + Blanks();
                l.header = true;
                l.realSound = true;
                break;
            case 1:  // a header that names another section
                l.text = Blanks() + Pick({"[Sound] ; see [DUT1]", "[Sound]]", "[Sounds]", "[So und]",
                                          "[Other]", "[]", "[x] [Sound", "[" + Text() + "]"});
                l.header = true;
                break;
            case 2:  // a line that looks like a header and is a key line
                l.text = Pick({"[Sound", "[Sound=1", "[x=1", "[" + Blanks()});
                break;
            case 3: {  // a switch key, in some spelling, with some value
                const int k = static_cast<int>(Pick(4));
                std::string key = kSwitchKeys[k];
                if (Pick(3) == 0)
                    for (char& c : key)
                        c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
                l.switchKey = k;
                l.prefix = Blanks() + key + Blanks();
                if (Pick(5) == 0) {
                    l.bare = true;  // no '=': read as the default
                } else {
                    l.prefix += "=" + Blanks();
                    l.value = Pick({"0", "1", "", "1 ; note", "\"10\"", "'0'", "01", "yes", Text(false)});
                    l.suffix = l.value.empty() ? "" : Blanks();
                }
                break;
            }
            case 4:  // a key that is no switch
                l.text = Pick({"0minx", "x0min", ";0min", "0 min", "DUT1", "MoreJJY2", "k"}) + Blanks() +
                         "=" + Blanks() + Pick({"1", "-3", "x9", "", Text()});
                break;
            case 5:  // a comment
                l.text = Blanks() + Pick({";", "#", "//"}) + " " + Text();
                break;
            case 6:  // blank
                l.text = Blanks();
                l.blank = true;
                break;
            case 7:  // text of the code page, its trail bytes ']' and '\' among them
                l.text = Text() + "=" + Text();
                break;
            default:
                l.text = "DUT1=" + Pick({"3", "-3", "+3", " 5", "99", "x"});
                break;
            }
            // A lone CR then an empty line ending in LF would be one CR LF:
            // not the lines meant.
            if (!lines.empty() && lines.back().eol == "\r" && l.Bytes().empty() && l.eol[0] == '\n')
                l.eol = "\r";
            if (l.header) {
                inRealSound = l.realSound && !seenRealSound;
                if (inRealSound)
                    seenRealSound = true;
                l.realSound = inRealSound;
            }
            if (l.switchKey >= 0) {
                if (inRealSound && !seenKey[l.switchKey]) {
                    seenKey[l.switchKey] = true;
                    l.edited = true;
                }
            }
            if (inRealSound && !l.blank)
                lastFilledInSound = static_cast<int>(lines.size());
            lines.push_back(l);
        }
        if (!lines.empty() && Pick(3) == 0)
            lines.back().eol.clear();  // the last line without a line end

        Generated g;
        if (utf8Bom) {
            g.before = g.after = "\xEF\xBB\xBF";
        }
        std::string firstEol = "\r\n";
        for (const Line& l : lines)
            if (!l.eol.empty()) {
                firstEol = l.eol;
                break;
            }
        for (std::size_t i = 0; i < lines.size(); ++i) {
            const Line& l = lines[i];
            g.before += l.Bytes() + l.eol;
            if (l.edited) {
                const std::string v = written[l.switchKey] ? "1" : "0";
                const std::size_t keyEnd = l.prefix.find_last_not_of(kBlanks) + 1;
                g.after += l.bare ? l.prefix.substr(0, keyEnd) + "=" + v + l.prefix.substr(keyEnd)
                                  : l.prefix + v + l.suffix;
            } else {
                g.after += l.Bytes();
            }
            g.after += l.eol;
            if (static_cast<int>(i) == lastFilledInSound) {
                std::string eol = l.eol;
                if (eol.empty()) {
                    g.after += firstEol;
                    eol = firstEol;
                }
                for (int k = 0; k < 4; ++k)
                    if (!seenKey[k])
                        g.after += std::string(kSwitchKeys[k]) + "=" + (written[k] ? "1" : "0") + eol;
            }
        }
        if (!seenRealSound) {
            const std::size_t body = utf8Bom ? 3 : 0;
            if (g.after.size() > body && g.after.back() != '\r' && g.after.back() != '\n')
                g.after += firstEol;
            g.after += "[Sound]" + firstEol;
            for (int k = 0; k < 4; ++k)
                g.after += std::string(kSwitchKeys[k]) + "=" + (written[k] ? "1" : "0") + firstEol;
        }
        return g;
    }

private:
    struct Line {
        std::string text;  // the whole line, unless it is a switch line
        std::string prefix, value, suffix;
        std::string eol;
        int switchKey = -1;
        bool bare = false, header = false, realSound = false, blank = false, edited = false;
        std::string Bytes() const { return switchKey >= 0 ? prefix + value + suffix : text; }
    };

    uint32_t Pick(uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(m_rng); }
    std::string Pick(std::initializer_list<std::string> options)
    {
        return options.begin()[Pick(static_cast<uint32_t>(options.size()))];
    }
    std::string Eol() { return Pick({"\r\n", "\n", "\r"}); }
    std::string Blanks()
    {
        std::string s;
        for (uint32_t n = Pick(4) == 0 ? Pick(3) + 1 : 0; n > 0; --n)
            s += Pick({" ", "\t", "\x1a", "\v", "\f"});
        return s;
    }
    // A few characters: ASCII, a UTF-8 character, and where the code page
    // has them, two-byte characters whose trail byte is ']' or '\'.
    std::string Text(bool withBlanks = true)
    {
        std::string s;
        for (uint32_t n = Pick(4) + 1; n > 0; --n) {
            switch (Pick(4)) {
            case 0:
                s += Pick({"a", "Z", "9", "_", ".", "]", "=", withBlanks ? " " : "-"});
                break;
            case 1:
                s += "\xE8\xA1\xA8";
                break;
            default:
                if (!m_leads.empty())
                    s += std::string(1, m_leads[Pick(static_cast<uint32_t>(m_leads.size()))]) +
                         Pick({"]", "\\", "\x40", "\x9F"});
                else
                    s += "\xA9";
                break;
            }
        }
        return s;
    }

    std::mt19937 m_rng;
    tkr::settings::LeadBytes m_lead;
    std::vector<char> m_leads;
};

}  // namespace ini_generator
