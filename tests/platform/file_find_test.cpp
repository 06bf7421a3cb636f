// CFileFind over a real folder: MFC's FindNextFile protocol, full paths,
// attributes, searches that find nothing, and the search handle's lifetime.
#include "platform/mfc/afx_subset.h"

#include <map>
#include <string>
#include <vector>
#include <gtest/gtest.h>

#include "tests/support/graph_helpers.h"

namespace {

struct Entry {
    std::wstring name;
    std::wstring path;
    bool directory;
    bool hidden;
    bool dots;
};

// Walks a search the way MFC callers do, recording every entry visited.
std::vector<Entry> ListAll(CFileFind &finder, LPCWSTR pattern)
{
    std::vector<Entry> entries;
    BOOL more = finder.FindFile(pattern);
    while (more) {
        more = finder.FindNextFile();
        entries.push_back(Entry{finder.GetFileName().GetString(), finder.GetFilePath().GetString(),
                                finder.IsDirectory() != FALSE, finder.IsHidden() != FALSE, finder.IsDots() != FALSE});
    }
    return entries;
}

// Kernel handles now open in this process. GetProcessHandleCount answers 0
// under Wine, so probe the small values handles take instead.
int LiveHandleCount()
{
    return static_cast<int>(ProbeOpenHandles());
}

class FileFindTest : public testing::Test {
protected:
    void SetUp() override
    {
        wchar_t temp[MAX_PATH];
        ASSERT_NE(GetTempPathW(MAX_PATH, temp), 0u);
        wchar_t name[64];
        wsprintfW(name, L"bps_find_%lu_%lu", GetCurrentProcessId(), GetTickCount());
        m_folder = std::wstring(temp) + name;
        if (!m_folder.empty() && m_folder.back() == L'\\')
            m_folder.pop_back();
        ASSERT_TRUE(CreateDirectoryW(m_folder.c_str(), nullptr));
        for (LPCWSTR file : {L"a.bmp", L"B.BMP", L"c.txt", L"d.bmp", L"\u00fc\u65e5.bmp"})
            ASSERT_TRUE(MakeFile(m_folder + L"\\" + file));
        ASSERT_TRUE(SetFileAttributesW((m_folder + L"\\d.bmp").c_str(), FILE_ATTRIBUTE_HIDDEN));
        ASSERT_TRUE(CreateDirectoryW((m_folder + L"\\e").c_str(), nullptr));
        ASSERT_TRUE(MakeFile(m_folder + L"\\e\\f.bmp"));
    }
    void TearDown() override
    {
        DeleteFileW((m_folder + L"\\e\\f.bmp").c_str());
        RemoveDirectoryW((m_folder + L"\\e").c_str());
        SetFileAttributesW((m_folder + L"\\d.bmp").c_str(), FILE_ATTRIBUTE_NORMAL);
        for (LPCWSTR file : {L"a.bmp", L"B.BMP", L"c.txt", L"d.bmp", L"\u00fc\u65e5.bmp"})
            DeleteFileW((m_folder + L"\\" + file).c_str());
        RemoveDirectoryW(m_folder.c_str());
    }
    static bool MakeFile(const std::wstring &path)
    {
        HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE)
            return false;
        CloseHandle(file);
        return true;
    }

    std::wstring m_folder;
};

}  // namespace

TEST_F(FileFindTest, ListsEveryEntryWithFullPathAndAttributes)
{
    CFileFind finder;
    const std::vector<Entry> visited = ListAll(finder, (m_folder + L"\\*.*").c_str());
    EXPECT_EQ(finder.GetRoot().GetString(), m_folder);
    std::map<std::wstring, Entry> entries;
    for (const Entry &e : visited)
        entries[e.name] = e;
    EXPECT_EQ(entries.size(), visited.size()) << "an entry was visited twice";

    struct Expected {
        LPCWSTR name;
        bool directory, hidden, dots;
    };
    const Expected expected[] = {
        {L".", true, false, true},       {L"..", true, false, true},     {L"a.bmp", false, false, false},
        {L"B.BMP", false, false, false}, {L"c.txt", false, false, false}, {L"d.bmp", false, true, false},
        {L"e", true, false, false},      {L"\u00fc\u65e5.bmp", false, false, false},
    };
    ASSERT_EQ(entries.size(), sizeof(expected) / sizeof(expected[0]));
    for (const Expected &e : expected) {
        const auto found = entries.find(e.name);
        ASSERT_NE(found, entries.end()) << testing::PrintToString(e.name);
        EXPECT_EQ(found->second.path, m_folder + L"\\" + e.name);
        EXPECT_EQ(found->second.directory, e.directory) << testing::PrintToString(e.name);
        EXPECT_EQ(found->second.hidden, e.hidden) << testing::PrintToString(e.name);
        EXPECT_EQ(found->second.dots, e.dots) << testing::PrintToString(e.name);
    }

    // Past the end the last entry stays current.
    const CString last = finder.GetFileName();
    EXPECT_FALSE(finder.FindNextFile());
    EXPECT_TRUE(finder.GetFileName() == last);
    EXPECT_TRUE(finder.MatchesMask(FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NORMAL));
    EXPECT_FALSE(finder.MatchesMask(0));
}

TEST_F(FileFindTest, NothingIsCurrentBeforeTheFirstFindNextFile)
{
    CFileFind finder;
    ASSERT_TRUE(finder.FindFile((m_folder + L"\\a.bmp").c_str()));
    EXPECT_TRUE(finder.GetFileName().IsEmpty());
    EXPECT_TRUE(finder.GetFilePath().IsEmpty());
    EXPECT_FALSE(finder.IsDirectory());
    EXPECT_FALSE(finder.FindNextFile());  // the one match is also the last
    EXPECT_STREQ(finder.GetFileName().GetString(), L"a.bmp");
    EXPECT_EQ(finder.GetFilePath().GetString(), m_folder + L"\\a.bmp");
    finder.Close();
    EXPECT_TRUE(finder.GetFileName().IsEmpty());
    EXPECT_FALSE(finder.FindNextFile());
}

TEST_F(FileFindTest, RootsAndRelativePatterns)
{
    wchar_t saved[MAX_PATH];
    ASSERT_NE(GetCurrentDirectoryW(MAX_PATH, saved), 0u);
    ASSERT_TRUE(SetCurrentDirectoryW(m_folder.c_str()));
    struct Case {
        std::wstring pattern, root, firstPath;
    };
    const std::wstring drive = m_folder.substr(0, 3);  // "C:\"
    const Case cases[] = {
        {L"a.bmp", m_folder, m_folder + L"\\a.bmp"},
        {L"e\\f.bmp", m_folder + L"\\e", m_folder + L"\\e\\f.bmp"},
        {m_folder + L"/e/*.bmp", m_folder + L"\\e", m_folder + L"\\e\\f.bmp"},
        {drive + L"*", drive, L""},
    };
    for (const Case &c : cases) {
        CFileFind finder;
        ASSERT_TRUE(finder.FindFile(c.pattern.c_str())) << testing::PrintToString(c.pattern);
        finder.FindNextFile();
        EXPECT_EQ(finder.GetRoot().GetString(), c.root) << testing::PrintToString(c.pattern);
        const std::wstring path = finder.GetFilePath().GetString();
        if (!c.firstPath.empty())
            EXPECT_EQ(path, c.firstPath);
        else
            EXPECT_EQ(path, drive + finder.GetFileName().GetString());  // one separator at a root
    }
    SetCurrentDirectoryW(saved);
}

TEST_F(FileFindTest, SearchesThatFindNothing)
{
    const std::wstring patterns[] = {
        m_folder + L"\\*.png",
        m_folder + L"\\a.bmp\\*.*",  // a file taken as a folder
        m_folder + L"\\missing\\*.*",
        L"",
    };
    for (const std::wstring &pattern : patterns) {
        CFileFind finder;
        EXPECT_FALSE(finder.FindFile(pattern.c_str())) << testing::PrintToString(pattern);
        EXPECT_FALSE(finder.FindNextFile());
        EXPECT_TRUE(finder.GetFilePath().IsEmpty());
        EXPECT_FALSE(finder.IsDots());
    }
}

TEST_F(FileFindTest, ClosesItsSearchHandle)
{
    const int before = LiveHandleCount();
    {
        CFileFind finder;
        ASSERT_TRUE(finder.FindFile((m_folder + L"\\*.*").c_str()));
        EXPECT_GT(LiveHandleCount(), before);  // else this test could not see a leak
        finder.FindNextFile();
        ASSERT_TRUE(finder.FindFile((m_folder + L"\\*.bmp").c_str()));  // a new search closes the old
        finder.FindNextFile();
        // left open: the destructor closes it
    }
    {
        CFileFind finder;
        ListAll(finder, (m_folder + L"\\*.*").c_str());
        finder.Close();
        finder.Close();
        EXPECT_FALSE(finder.FindFile((m_folder + L"\\*.none").c_str()));
    }
    EXPECT_EQ(LiveHandleCount(), before);
}
