#pragma once
// The settings file's decisions, free of the platform: where the file lies,
// how a value text turns into a switch or a DUT1 window, and in which order
// the keys are read and written. The platform's profile service sits behind
// ProfileStore, so the same algorithms run against a real file on Windows
// and against an in-memory store in the tests.
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tkr::settings {

inline constexpr const wchar_t* kSection = L"Sound";
inline constexpr const wchar_t* kFileName = L"tkr.ini";

// Values are read into a buffer of this many characters, terminator
// included, so only the first two characters of a value ever count.
inline constexpr std::size_t kValueBufferChars = 3;

// The profile service as the algorithms use it. GetString behaves like
// GetPrivateProfileString: it copies the value (or the default when the key,
// the section or the file is missing; an empty text for a null default) into
// buf, cut to size - 1 characters plus a terminator, and returns the number of
// characters copied. SetString replaces or adds one key, leaving the others.
class ProfileStore {
public:
    virtual ~ProfileStore() = default;
    virtual std::size_t GetString(const wchar_t* section, const wchar_t* key,
                                  const wchar_t* defaultText, wchar_t* buf,
                                  std::size_t size) = 0;
    virtual bool SetString(const wchar_t* section, const wchar_t* key,
                           const wchar_t* value) = 0;
};

// The state the file feeds, named after the dialog members it lands in.
struct SettingsValues {
    int minuteNotice = 1;   // "0min"
    int oneKHz = 1;         // "1khz"
    int second = 1;         // "Second"
    int dut1Emphasis = 1;   // "MoreJJY"
    int dut1Active = 0;     // "DUT1" read as non-zero
    int dut1First = 1;
    int dut1Last = 9;
};

// "tkr.ini" in the folder of the executable: the path up to and including its
// last backslash. A wide path cannot hide a backslash inside a double-byte
// character, so a plain search from the end is exact. A path without any
// backslash gives the bare file name.
std::wstring SettingsPathBeside(std::wstring_view exePath);

// A switch is on only when its text is exactly "1".
int SwitchFromText(std::wstring_view text);

// Leading white space, an optional sign, then decimal digits up to the first
// other character; no digit gives 0. Saturates instead of overflowing, which
// no two-character value can reach.
int Dut1FromText(std::wstring_view text);

// n = 0 leaves the window inactive with its bounds as they were; n < 0 marks
// the |n| seconds ending at second 9; n > 0 the n seconds from second 1.
void ApplyDut1(int n, SettingsValues& values);

// Reads "0min", "1khz", "Second", "MoreJJY", then "DUT1", in this order.
void LoadSettingsFrom(ProfileStore& store, SettingsValues& values);

// Writes "0min", "1khz", "Second", "MoreJJY", in this order, each tried
// whatever became of the others; "DUT1" is never written. Returns whether
// every write reported success.
bool SaveSettingsTo(ProfileStore& store, const SettingsValues& values);

// A settings file as the profile service reads it back: its sections in
// order, each with its lines ("key=value", or the bare line) in order.
using ProfileSnapshot = std::vector<std::pair<std::wstring, std::vector<std::wstring>>>;

// After SaveSettingsTo: does the file still hold everything it held before,
// with only the four switch keys of "Sound" changed (or added) to the values
// written? The profile service rewrites the whole file and, on a full disk,
// can cut it short while still reporting success; this is how such a cut is
// told from a good save. Section and key names compare without case, as the
// profile service treats them.
bool SaveKeptEverything(const ProfileSnapshot& before, const ProfileSnapshot& after,
                        const SettingsValues& values);

}  // namespace tkr::settings
