// The save's steps on a disk that fails where each case says: the file holds
// its old bytes or the new ones, a file that cannot be read is never written
// over, and no copy of the user's bytes is removed while it may be the only
// one.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "settings/settings_save.h"

using namespace tkr::settings;

namespace {

// Files by name, and the failures a case asks for. A replace behaves as
// ReplaceFileW with a backup name: the old file goes to the backup, then the
// replacement takes its name; either step may fail.
class FakeDisk : public SaveDisk {
public:
    std::map<std::wstring, std::string> files;
    int readFailures = 0;  // reads that fail (access denied) before they work
    bool readAlwaysFails = false;
    int replaceFailures = 0;    // replaces refused outright, the file left in place
    int movesOutThenFails = 0;  // replaces that move the old file to the backup, then stop
    int moveFailures = 0;       // renames refused
    bool writeFails = false;    // no temporary can be written
    std::vector<unsigned> pauses;
    int created = 0;

    Read ReadAll(const std::wstring& path, std::string& bytes) override
    {
        if (readAlwaysFails || readFailures > 0) {
            --readFailures;
            return Read::Failed;
        }
        auto f = files.find(path);
        if (f == files.end())
            return Read::Missing;
        bytes = f->second;
        return Read::Ok;
    }
    std::optional<std::wstring> WriteBeside(const std::wstring& path, const std::string& bytes) override
    {
        if (writeFails)
            return std::nullopt;
        std::wstring name = path + L"." + std::to_wstring(created++) + L".tmp";
        files[name] = bytes;
        return name;
    }
    bool Replace(const std::wstring& path, const std::wstring& replacement,
                 const std::wstring& backup) override
    {
        if (!files.count(path) || !files.count(replacement))
            return false;
        if (replaceFailures > 0) {
            --replaceFailures;
            return false;
        }
        files[backup] = files[path];
        files.erase(path);
        if (movesOutThenFails > 0) {
            --movesOutThenFails;
            return false;
        }
        files[path] = files[replacement];
        files.erase(replacement);
        return true;
    }
    bool Move(const std::wstring& from, const std::wstring& to) override
    {
        if (moveFailures > 0) {
            --moveFailures;
            return false;
        }
        if (!files.count(from) || files.count(to))
            return false;
        files[to] = files[from];
        files.erase(from);
        return true;
    }
    bool Exists(const std::wstring& path) override { return files.count(path) > 0; }
    void Remove(const std::wstring& path) override { files.erase(path); }
    void Pause(unsigned ms) override { pauses.push_back(ms); }

    // The bytes of every file but the one at path.
    std::vector<std::string> Beside(const std::wstring& path) const
    {
        std::vector<std::string> out;
        for (const auto& [name, bytes] : files)
            if (name != path)
                out.push_back(bytes);
        return out;
    }
};

const std::wstring kIni = L"C:\\tkr\\tkr.ini";
const std::string kOld = "; mine\r\n[Sound]\r\n0min=1\r\nDUT1=-3\r\n[Other]\r\nx=1\r\n";
const std::string kNew =
    "; mine\r\n[Sound]\r\n0min=0\r\nDUT1=-3\r\n1khz=1\r\nSecond=1\r\nMoreJJY=1\r\n[Other]\r\nx=1\r\n";

SettingsValues Saved()
{
    SettingsValues v;
    v.minuteNotice = 0;
    return v;
}

}  // namespace

TEST(SettingsSaveOnDisk, EveryFailureKeepsTheUsersBytes)
{
    struct Case {
        const char* what;
        void (*setUp)(FakeDisk&);
        SaveOutcome outcome;
        std::optional<std::string> file;  // what the file then holds; nullopt: missing
        std::vector<std::string> beside;  // the files left beside it
    };
    const Case cases[] = {
        {"all well", [](FakeDisk&) {}, SaveOutcome::Saved, kNew, {}},
        {"the file held for a moment: the replace tried again",
         [](FakeDisk& d) { d.replaceFailures = 3; },
         SaveOutcome::Saved,
         kNew,
         {}},
        {"the file held for longer than the tries",
         [](FakeDisk& d) { d.replaceFailures = 1000; },
         SaveOutcome::RolledBack,
         kOld,
         {}},
        {"a read refused for a moment",
         [](FakeDisk& d) { d.readFailures = 2; },
         SaveOutcome::Saved,
         kNew,
         {}},
        // Access denied, a share gone: not a missing file, so no new one over it.
        {"a file that cannot be read or checked",
         [](FakeDisk& d) { d.readAlwaysFails = true; },
         SaveOutcome::RolledBack,
         kOld,
         {}},
        {"no temporary (a full disk, a read-only folder)",
         [](FakeDisk& d) { d.writeFails = true; },
         SaveOutcome::RolledBack,
         kOld,
         {}},
        {"the replace moved the file away and stopped: the new bytes put in its place",
         [](FakeDisk& d) { d.movesOutThenFails = 1; },
         SaveOutcome::Saved,
         kNew,
         {}},
        {"moved away, and the renames refused for a moment",
         [](FakeDisk& d) {
             d.movesOutThenFails = 1;
             d.moveFailures = 4;
         },
         SaveOutcome::Saved,
         kNew,
         {}},
        // The old file's bytes kept beside it, under the backup's name, and
        // the new ones under the temporary's: nothing deleted.
        {"moved away and every rename refused",
         [](FakeDisk& d) {
             d.movesOutThenFails = 1;
             d.moveFailures = 1000;
         },
         SaveOutcome::NotInPlace,
         std::nullopt,
         {kNew, kOld}},
    };
    for (const Case& c : cases) {
        FakeDisk disk;
        disk.files[kIni] = kOld;
        c.setUp(disk);
        EXPECT_EQ(SaveSettingsOn(disk, kIni, Saved(), {}), c.outcome) << c.what;
        if (c.file) {
            ASSERT_TRUE(disk.files.count(kIni)) << c.what;
            EXPECT_EQ(disk.files[kIni], *c.file) << c.what;
        } else {
            EXPECT_FALSE(disk.files.count(kIni)) << c.what;
        }
        EXPECT_EQ(disk.Beside(kIni), c.beside) << c.what;
        unsigned paused = 0;
        for (unsigned p : disk.pauses)
            paused += p;
        EXPECT_LE(paused, 2 * kDiskTries * kDiskPauseMs) << c.what;
    }
}

TEST(SettingsSaveOnDisk, ANewFileIsWrittenAndNeverOverAnother)
{
    FakeDisk disk;
    EXPECT_EQ(SaveSettingsOn(disk, kIni, Saved(), {}), SaveOutcome::Saved);
    EXPECT_EQ(disk.files[kIni], "[Sound]\r\n0min=0\r\n1khz=1\r\nSecond=1\r\nMoreJJY=1\r\n");
    EXPECT_EQ(disk.files.size(), 1u);

    // A file that appears between the read and the rename is not replaced.
    struct Appearing : FakeDisk {
        std::optional<std::wstring> WriteBeside(const std::wstring& path, const std::string& bytes) override
        {
            files[path] = "theirs";
            return FakeDisk::WriteBeside(path, bytes);
        }
    } other;
    EXPECT_EQ(SaveSettingsOn(other, kIni, Saved(), {}), SaveOutcome::RolledBack);
    EXPECT_EQ(other.files[kIni], "theirs");
    EXPECT_EQ(other.files.size(), 1u);
}

// A replace that reports success but leaves other bytes: the old ones go
// back, the same way.
TEST(SettingsSaveOnDisk, BytesReadBackWrongAreUndone)
{
    struct Garbling : FakeDisk {
        bool garbled = false;
        bool Replace(const std::wstring& path, const std::wstring& replacement,
                     const std::wstring& backup) override
        {
            const bool ok = FakeDisk::Replace(path, replacement, backup);
            if (ok && !garbled) {
                garbled = true;
                files[path] = files[path].substr(0, 5);
            }
            return ok;
        }
    } disk;
    disk.files[kIni] = kOld;
    EXPECT_EQ(SaveSettingsOn(disk, kIni, Saved(), {}), SaveOutcome::RolledBack);
    EXPECT_EQ(disk.files[kIni], kOld);
    EXPECT_EQ(disk.files.size(), 1u);
}
